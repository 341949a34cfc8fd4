#pragma once

#include "HelperProcess.h"

#include <QImage>
#include <QSize>
#include <QObject>
#include <QStringList>

/**
 * @brief A small Qt window in a separate process (the test binary run again with --zantoc-target-window) that
 * other applications paste into and read from: a focused text field that reports every change on stdout.
 *
 * Options: "--title=<text>", "--line-edit" (instead of a multi-line editor), "--select=<text>" (field holds the text,
 * all selected), "--password" (a password field), "--no-field" (nothing accepts a paste), "--paste-delay=<ms>" (the
 * field reads the clipboard that long after the paste keys, as a slow application does), "--own-clipboard" (the window
 * owns the clipboard with text/plain "before", text/html "<b>before</b>" and application/x-zantoc-test), "--own-image"
 * (the window owns the clipboard with ownedImage() and the text "before", which Qt encodes only when asked),
 * "--own-photo" (the same with ownedPhoto()), "--own-smaller-photo" (the same with ownedPhoto(kSmallerPhoto)). It runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so its tree is on the
 * accessibility bus when one runs.
 */
class TestTargetWindow : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kArgument = "--zantoc-target-window";

    /** In main() before anything else: true when this process is to be the window. */
    static bool requested(int argc, char **argv);
    /** The window process's main. */
    static int run(int argc, char **argv);
    /** The picture an "--own-image" window puts on the clipboard: 3840 x 2160, with detail in every row. */
    static QImage ownedImage();
    static constexpr QSize kSmallerPhoto{3000, 2000};
    /** The picture an "--own-photo" window puts on the clipboard: 6000 x 4000 with a grain, seconds to encode. */
    static QImage ownedPhoto(QSize size = {6000, 4000});

    TestTargetWindow();
    ~TestTargetWindow() override;

    /**
     * How long start() gives the window by default: a bound for a window that never gets there, not a measure. The
     * window is this test binary, built with the sanitizers, and a picture owner draws its picture first: on a
     * machine busy with other builds that alone can take many seconds.
     */
    static constexpr int kStartWaitMs = 60000;

    /** Starts the window and waits (running the event loop) until it is shown and focused. */
    bool start(const QStringList &options = {}, int timeoutMs = kStartWaitMs);
    /** Waits, running the event loop, until the field's text equals expected (a bound as generous as start()'s). */
    bool waitForText(const QString &expected, int timeoutMs = kStartWaitMs);
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] qint64 pid() const { return m_process.pid(); }
    [[nodiscard]] quint64 windowId() const { return m_windowId; }
    void stop();

private:
    void handleLine(const QByteArray &line);

    HelperProcess m_process;
    QString m_text;
    bool m_ready = false;
    quint64 m_windowId = 0;
};
