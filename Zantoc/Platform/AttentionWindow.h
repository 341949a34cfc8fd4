#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QWindow;

/**
 * @brief What the app asks of the desktop to get the user's attention: the urgency hint on its windows, activation
 * and raising.
 *
 * requestUserAttention() returns a request number, 0 when no request was made (the app is already active, or no
 * window was there to alert).
 * On X11 withdrawing a request only forgets it: the window manager clears the urgency hint when the user comes to
 * the window.
 */
class AttentionWindow : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AttentionWindow() override = default;

    virtual int requestUserAttention() = 0;
    virtual void cancelUserAttentionRequest(int request) = 0;
    /** Raises the main window and asks the window manager to activate it (which it may refuse). */
    virtual void activate() = 0;
    /** Raises every visible window of the app; hidden windows stay hidden. */
    virtual void raiseVisibleWindows() = 0;
};

/** Attention through the app's Qt windows; mainWindow names the main one (null while there is none). */
std::unique_ptr<AttentionWindow> makeAttentionWindow(std::function<QWindow *()> mainWindow);
