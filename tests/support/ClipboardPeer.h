#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include "HelperProcess.h"

/**
 * @brief Another X client that uses the clipboard, in a separate process (the test binary run again with
 * --zantoc-clipboard-peer), written on plain Xlib so it behaves exactly as scripted.
 *
 * - Watcher: reads the clipboard's text (UTF8_STRING, CurrentTime) as soon as its owner changes, as clipboard
 *   managers do; every read is reported (reads()).
 * - Owner: owns CLIPBOARD and offers the given formats, plus TARGETS, TIMESTAMP, MULTIPLE and SAVE_TARGETS. The
 *   "silent" formats, MULTIPLE and SAVE_TARGETS are listed but never answered, as some owners (XWayland bridging a
 *   Wayland clipboard) do.
 */
class ClipboardPeer : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kArgument = "--zantoc-clipboard-peer";

    /** In main() before anything else: true when this process is to be the peer. */
    static bool requested(int argc, char **argv);
    /** The peer process's main. */
    static int run(int argc, char **argv);

    ClipboardPeer();
    ~ClipboardPeer() override;

    bool startWatcher(int timeoutMs = 10000);
    bool startOwner(const QList<QPair<QByteArray, QByteArray>> &formats, const QList<QByteArray> &silent = {},
                    int timeoutMs = 10000);
    /** Waits, spinning the event loop, until the watcher has read this text. */
    bool waitForRead(const QByteArray &text, int timeoutMs = 10000);
    [[nodiscard]] QList<QByteArray> reads() const { return m_reads; }
    void stop();

private:
    bool start(const QStringList &arguments, int timeoutMs);
    void handleLine(const QByteArray &line);

    HelperProcess m_process;
    bool m_ready = false;
    QList<QByteArray> m_reads;
};
