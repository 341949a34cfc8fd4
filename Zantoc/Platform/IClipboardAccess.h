#pragma once

#include <QObject>

#include <memory>

#include <QMimeData>

/**
 * @brief The system clipboard as the paste needs it: copy it, own it with a text, put a copy back, and learn
 * when another client has fetched the data the app offers.
 */
class IClipboardAccess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IClipboardAccess() override = default;

    /** A deep copy of every format on the clipboard; nullptr when the clipboard offers nothing. */
    [[nodiscard]] virtual std::unique_ptr<QMimeData> snapshot() = 0;
    /** Owns the clipboard with text as its only content. */
    virtual void setText(const QString &text) = 0;
    /** Puts a snapshot back; nullptr gives up ownership so the clipboard is empty rather than owned and blank. */
    virtual void restore(std::unique_ptr<QMimeData> data) = 0;

    /** The clipboard installed by the composition root (or a test); nullptr before that. */
    static IClipboardAccess *shared();
    static void install(IClipboardAccess *clipboard);

Q_SIGNALS:
    /** Another client asked for the clipboard's data (not merely for its list of formats). */
    void dataFetched();
};
