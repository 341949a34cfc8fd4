#pragma once

#include <QString>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <utility>
#include <vector>

/**
 * @brief One connection to the sound server, served by its own event thread (a libpulse threaded main loop), shared
 * by every thread of the app that talks to the server.
 *
 * Every libpulse callback runs on that event thread with the loop lock held. The blocking helpers may be called from
 * any other thread while a Locker is held; calling them on the event thread deadlocks. A connection that failed or
 * was lost (server gone) is opened again by the next context() or readyContext() call, so a server that appears
 * later is picked up. The server is never spawned on demand.
 *
 * One connection attempt runs at a time and ends by itself (ready, refused, or no answer within kTimeoutMs); a caller
 * that comes while it runs waits for its outcome instead of starting another. A context that is replaced stays
 * allocated until no thread holds a Locker any more, since a thread waiting with the lock released may still hold
 * its pointer.
 */
class PulseConnection
{
public:
    /** Longest a blocking helper, or a connection attempt, waits for the server before giving up. */
    static constexpr int kTimeoutMs = 3000;

    /** Starts the event thread; isRunning() is false when that failed (nothing else then works). */
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    [[nodiscard]] bool isRunning() const { return m_loop != nullptr; }

    /** Holds the loop lock for its scope (recursive on the calling thread). */
    class Locker
    {
    public:
        explicit Locker(PulseConnection &connection);
        ~Locker();
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        PulseConnection &m_connection;
    };

    /**
     * The ready context, connecting first when needed and waiting for that attempt's outcome (at most kTimeoutMs);
     * nullptr when the server cannot be reached. Lock held.
     */
    pa_context *context();
    /** The ready context, or nullptr at once while there is none (an attempt is then started). Lock held. */
    pa_context *readyContext();
    /** Why the last connection attempt or operation failed, for unavailableReason() texts. Lock held. */
    [[nodiscard]] QString lastError() const { return m_lastError; }
    /** libpulse error code of the context (0 without one). Lock held. */
    [[nodiscard]] int contextErrno() const;

    /** Waits until done() holds, the context fails or the time-out passes; returns done(). Lock held. */
    bool waitUntil(const std::function<bool()> &done, int timeoutMs = kTimeoutMs);
    /** Waits for an operation (taking ownership; nullptr counts as failed); false when it did not finish. Lock held. */
    bool waitFor(pa_operation *operation, int timeoutMs = kTimeoutMs);
    /** Wakes the blocking helpers; for callbacks on the event thread. */
    void signal();

    /** Called on the event thread, lock held, for each subscribed event (facility | type, index). */
    using EventHandler = std::function<void(pa_context *context, unsigned eventType, unsigned index)>;
    /** Called on the event thread, lock held, after every successful (re)connection. */
    using ReadyHandler = std::function<void(pa_context *context)>;
    /** Installs the handlers; call before the first context(). Lock held. */
    void setHandlers(EventHandler onEvent, ReadyHandler onReady);
    /** Adds a handler for the subscribed events (sources, sinks, server) besides onEvent, under owner. Lock held. */
    void addEventListener(const void *owner, EventHandler handler);
    /** Removes owner's event handlers. Lock held. */
    void removeEventListeners(const void *owner);

    /** Called on the event thread, lock held, when a connection attempt ends: the ready context, or nullptr. */
    using AttemptHandler = std::function<void(pa_context *readyOrNull)>;
    /** Adds a handler for the ends of attempts, under owner. Lock held. */
    void addAttemptListener(const void *owner, AttemptHandler handler);
    /** Removes owner's handlers. Lock held. */
    void removeAttemptListeners(const void *owner);

private:
    [[nodiscard]] bool isReady() const;
    void startAttempt();
    void finishAttempt(bool ready, const QString &error);
    void dropContext();
    void freeRetired();
    static void contextStateCallback(pa_context *context, void *userdata);
    static void subscribeCallback(pa_context *context, pa_subscription_event_type_t eventType, uint32_t index,
                                  void *userdata);

    pa_threaded_mainloop *m_loop = nullptr;
    // Everything below is guarded by the loop lock.
    pa_context *m_context = nullptr;
    bool m_attempting = false;
    pa_time_event *m_attemptDeadline = nullptr;
    // Threads inside a Locker, and the contexts replaced meanwhile, freed when the last one leaves.
    int m_users = 0;
    std::vector<pa_context *> m_retired;
    QString m_lastError;
    EventHandler m_onEvent;
    ReadyHandler m_onReady;
    std::vector<std::pair<const void *, AttemptHandler>> m_attemptListeners;
    std::vector<std::pair<const void *, EventHandler>> m_eventListeners;
};
