#pragma once

#include <QObject>

#include <optional>

class AttentionWindow;
class Clock;
class NotificationCenter;

/**
 * @brief Brings the app forward when something needs the user: on "zantoc.sessionExpired" it emits sessionExpired()
 * (the shell opens the main window on it) and then asks for attention; the update prompts call it directly.
 *
 * At most one attention request is recorded; while it is, further requests do nothing. Only cancelAttention() clears
 * it, even after the user has come to the app. Everything runs on the main thread.
 */
class AttentionManager : public QObject
{
    Q_OBJECT
public:
    /** window and clock must outlive the manager; center defaults to NotificationCenter::shared(). */
    explicit AttentionManager(AttentionWindow *window, Clock *clock = nullptr, NotificationCenter *center = nullptr,
                              QObject *parent = nullptr);
    ~AttentionManager() override;

    /** The manager the composition root installed, or null (callers then do nothing). */
    static AttentionManager *shared();
    static void install(AttentionManager *manager);

    /** Registers the "zantoc.sessionExpired" observer (once; later calls do nothing). */
    void start();
    void requestAttention();
    void cancelAttention();
    /** Activates the app now and raises its visible windows 0.15 s later. */
    void activateApp();

    [[nodiscard]] std::optional<int> attentionRequestNumber() const { return m_attentionRequestNumber; }

    static constexpr qint64 raiseDelayMs = 150;

Q_SIGNALS:
    /** A "zantoc.sessionExpired" arrived; emitted before the attention request. */
    void sessionExpired();

private:
    void handleSessionExpired();

    AttentionWindow *m_window;
    Clock *m_clock;
    NotificationCenter *m_center;
    std::optional<int> m_attentionRequestNumber;
    bool m_started = false;
};
