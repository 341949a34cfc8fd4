#include "Platform/ClipboardX11.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>
#include <xcb/xproto.h>

using namespace Qt::StringLiterals;

ClipboardX11::ClipboardX11(QObject *parent)
    : IClipboardAccess(parent)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        return;
    // Atoms are server-wide, so a short-lived Xlib connection can resolve the ones Qt's xcb connection will report.
    if (Display *display = XOpenDisplay(nullptr)) {
        m_clipboardAtom = quint32(XInternAtom(display, "CLIPBOARD", False));
        m_targetsAtom = quint32(XInternAtom(display, "TARGETS", False));
        m_timestampAtom = quint32(XInternAtom(display, "TIMESTAMP", False));
        XCloseDisplay(display);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

ClipboardX11::~ClipboardX11()
{
    if (m_clipboardAtom && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::unique_ptr<QMimeData> ClipboardX11::snapshot()
{
    const QMimeData *current = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!current)
        return nullptr;
    auto copy = std::make_unique<QMimeData>();
    for (const QString &format : current->formats()) {
        const QByteArray data = current->data(format);
        if (!data.isEmpty())
            copy->setData(format, data);
    }
    if (copy->formats().isEmpty())
        return nullptr;
    return copy;
}

void ClipboardX11::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ClipboardX11::restore(std::unique_ptr<QMimeData> data)
{
    if (data)
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    else
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

bool ClipboardX11::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    // A paste asks for the list of formats first; only the request for the data itself means the text is taken.
    if (request->selection == m_clipboardAtom && request->target != m_targetsAtom
        && request->target != m_timestampAtom)
        Q_EMIT dataFetched();
    return false;
}
