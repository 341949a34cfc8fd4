#pragma once

#include <QString>

#include <memory>
#include <optional>

/** @brief The window that has the user's attention and the client behind it. */
struct ActiveWindowInfo {
    quint64 windowId = 0;
    /** Class part of WM_CLASS ("firefox", "Google-chrome"); stands in for an application identifier. */
    QString wmClass;
    /** _NET_WM_NAME, else WM_NAME; absent when the window has neither. */
    std::optional<QString> title;
    /** _NET_WM_PID; 0 when unknown. */
    qint64 pid = 0;
    /** The process's executable name from /proc; empty when unknown. */
    QString processName;
};

/** @brief Reads the frontmost window from the window manager (or the input focus when there is none). */
class IActiveWindowSource
{
public:
    virtual ~IActiveWindowSource() = default;

    /** nullopt when no window has the focus or the display cannot be reached. */
    [[nodiscard]] virtual std::optional<ActiveWindowInfo> activeWindow() = 0;
};

/** The focused X11 window and its program. */
std::unique_ptr<IActiveWindowSource> makeActiveWindowSource();
