#pragma once

#include "Platform/IClipboardAccess.h"

#include <QAbstractNativeEventFilter>

struct xcb_connection_t;

/**
 * @brief The CLIPBOARD selection: owned through QClipboard, read by a connection of its own, plus a native event
 * filter that sees the SelectionRequests other clients send to the app while it owns the clipboard (Qt still
 * answers them).
 *
 * The snapshot reads another owner's clipboard directly over X, skipping the meta targets (TARGETS, MULTIPLE,
 * TIMESTAMP, SAVE_TARGETS, DELETE, INCR, and XID targets such as PIXMAP), and gives up on the whole read after
 * kSnapshotDeadlineMs: an owner that never answers a format (as XWayland does for some Wayland clipboards) costs at
 * most that, and whatever arrived in time is kept. When the app owns the clipboard itself, the copy is taken in
 * process.
 *
 * After pasteStarting(), a request counts as the paste target's when it comes from the client of the window that
 * has the input focus, or is stamped at or after the server time taken just before the paste keys: a clipboard
 * manager's immediate read of the new clipboard is neither.
 *
 * Needs a QGuiApplication. On a platform other than xcb the snapshot is Qt's own and dataFetched() never fires.
 */
class ClipboardX11 : public IClipboardAccess, private QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static constexpr int kSnapshotDeadlineMs = 300;

    explicit ClipboardX11(QObject *parent = nullptr);
    ~ClipboardX11() override;

    [[nodiscard]] std::unique_ptr<QMimeData> snapshot() override;
    void setText(const QString &text) override;
    void pasteStarting() override;
    void restore(std::unique_ptr<QMimeData> data) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    [[nodiscard]] std::unique_ptr<QMimeData> snapshotOverX();
    [[nodiscard]] quint32 serverTime();

    struct Reader;
    std::unique_ptr<Reader> m_reader;

    quint32 m_clipboardAtom = 0;
    quint32 m_targetsAtom = 0;
    quint32 m_timestampAtom = 0;

    bool m_pasteArmed = false;
    quint32 m_pasteTime = 0;
    quint32 m_targetClient = 0; // client part of the focused window's id at the paste; 0 when unknown
};
