#pragma once

#include "Platform/IClipboardAccess.h"

class ClipboardOwnerX11;

/**
 * @brief The CLIPBOARD selection at the X level. The app's own owner (ClipboardOwnerX11) serves both the pasted text
 * (as UTF8_STRING, text/plain;charset=utf-8, text/plain, STRING and TEXT) and a restored clipboard, which it serves
 * exactly as it was read. The snapshot reads the owner's formats byte for byte (ClipboardReaderX11) on a thread of its
 * own while this thread goes on; a clipboard the app serves itself is copied in process.
 *
 * Read limits: an owner gets kAnswerWaitMs to list its formats and to answer each one before the next is asked for,
 * and kReadLimitMs in all (see ClipboardReaderX11).
 *
 * The paste is still on the clipboard (holdsPaste()) while the app owns it, or while its owner serves exactly the
 * pasted text as UTF8_STRING within kAnswerWaitMs.
 *
 * After pasteStarting(), a request for data counts as the paste target's when it comes from the client of the window
 * that has the input focus, or is stamped at or after the server time taken just before the paste keys: a clipboard
 * manager's immediate read of the new clipboard is neither.
 *
 * On a platform other than xcb the text goes through QClipboard, there is nothing to copy (the snapshot finds no
 * owner), and dataFetched() never fires.
 */
class ClipboardX11 : public IClipboardAccess
{
    Q_OBJECT
public:
    static constexpr int kAnswerWaitMs = 300;
    static constexpr int kReadLimitMs = 3000;

    explicit ClipboardX11(QObject *parent = nullptr);
    ~ClipboardX11() override;

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    void setText(const QString &text) override;
    void pasteStarting() override;
    QCoro::Task<bool> holdsPaste(QString text) override;
    void restore(const ClipboardSnapshot &snapshot) override;

private:
    void noteRequest(quint32 requestor, quint32 time);

    std::unique_ptr<ClipboardOwnerX11> m_owner; // nullptr without X

    bool m_pasteArmed = false;
    quint32 m_pasteTime = 0;
    quint32 m_targetClient = 0; // client part of the focused window's id at the paste; 0 when unknown
};
