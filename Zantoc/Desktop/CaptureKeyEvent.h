#pragma once

#include <QMetaType>
#include <QString>

/** @brief One key going down or up while the settings page's shortcut recorder has the key stream. */
struct CaptureKeyEvent {
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key CONSTANT)
    Q_PROPERTY(EventType type MEMBER type CONSTANT)

public:
    enum class EventType { Down, Up };
    Q_ENUM(EventType)

    /** A key name as the keyboard monitor reports it ("FN", "LeftShift", "A"). */
    QString key;
    EventType type = EventType::Down;

    friend bool operator==(const CaptureKeyEvent &, const CaptureKeyEvent &) = default;
};

Q_DECLARE_METATYPE(CaptureKeyEvent)
