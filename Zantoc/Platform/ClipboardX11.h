#pragma once

#include "Platform/IClipboardAccess.h"

#include <QAbstractNativeEventFilter>

/**
 * @brief The CLIPBOARD selection through QClipboard, plus a native event filter that sees the SelectionRequests
 * other clients send to the app while it owns the clipboard (Qt still answers them).
 *
 * Needs a QGuiApplication. On a platform other than xcb dataFetched() never fires.
 */
class ClipboardX11 : public IClipboardAccess, private QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit ClipboardX11(QObject *parent = nullptr);
    ~ClipboardX11() override;

    [[nodiscard]] std::unique_ptr<QMimeData> snapshot() override;
    void setText(const QString &text) override;
    void restore(std::unique_ptr<QMimeData> data) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    quint32 m_clipboardAtom = 0;
    quint32 m_targetsAtom = 0;
    quint32 m_timestampAtom = 0;
};
