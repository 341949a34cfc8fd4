#pragma once

#include <QObject>

#include <memory>

#include <QMimeData>

/**
 * @brief The system clipboard as the paste needs it: copy it, own it with a text, put a copy back, and learn
 * when the paste target has fetched the data the app offers.
 */
class IClipboardAccess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IClipboardAccess() override = default;

    /**
     * A deep copy of every data format on the clipboard (never the owner's format list or time stamp); nullptr when
     * the clipboard offers nothing. Bounded in time: formats the owner does not answer in time are left out.
     */
    [[nodiscard]] virtual std::unique_ptr<QMimeData> snapshot() = 0;
    /** Owns the clipboard with text as its only content. */
    virtual void setText(const QString &text) = 0;
    /** Called just before the paste keys go out: from now on dataFetched() tells when the paste target has read. */
    virtual void pasteStarting() = 0;
    /** Puts a snapshot back; nullptr gives up ownership so the clipboard is empty rather than owned and blank. */
    virtual void restore(std::unique_ptr<QMimeData> data) = 0;

    /** The clipboard installed by the composition root (or a test); nullptr before that. */
    static IClipboardAccess *shared();
    static void install(IClipboardAccess *clipboard);

Q_SIGNALS:
    /**
     * The paste target asked for the clipboard's data (not merely for its list of formats). Reads by other clients,
     * such as a clipboard manager that copies every new clipboard at once, do not count.
     */
    void dataFetched();
};

/** The X11 clipboard of the running app. */
std::unique_ptr<IClipboardAccess> makeClipboardAccess();
