#pragma once

#include <QObject>
#include <QString>

#include <memory>

/**
 * @brief Tells when the machine woke from sleep or the user's session came back (unlocked, or active again after a
 * switch), so that state kept across the gap (held keys, token timers) can be checked. Signals arrive on the main
 * thread; several may arrive for one wake-up. Without a bus nothing arrives.
 */
class IWakeSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IWakeSource() override = default;

Q_SIGNALS:
    /** The system resumed from sleep. source names the event, e.g. "PrepareForSleep". */
    void woke(const QString &source);
    /** The session was unlocked or became the active session again. source names the event, e.g. "Unlock". */
    void unlocked(const QString &source);
};

/** Listens on the system and session buses of this process. */
std::unique_ptr<IWakeSource> makeWakeSource(QObject *parent = nullptr);
