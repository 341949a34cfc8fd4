#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVersionNumber>

#include <QCoroTask>

#include <optional>

class Clock;
class QNetworkAccessManager;
class UpdatePromptPresenter;
class UpdateUserDriverDelegate;

/**
 * @brief Looks for a newer version and tells the user; it never downloads or runs anything. On this platform the
 * package manager installs updates, so a found update is only announced.
 *
 * The feed address is set at build time. Without one, "Check for Updates…" says that updates come from the
 * package manager and scheduled checks do nothing. With one, the feed is a JSON object whose "version" names the
 * newest release; scheduled checks run every automaticCheckInterval seconds.
 */
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int automaticCheckInterval READ automaticCheckInterval WRITE setAutomaticCheckInterval NOTIFY
                   automaticCheckIntervalChanged)

public:
    struct Dependencies {
        QUrl feed; ///< empty: no feed
        QVersionNumber currentVersion;
        QNetworkAccessManager *network = nullptr;
        Clock *clock = nullptr;
        UpdatePromptPresenter *presenter = nullptr;
        UpdateUserDriverDelegate *delegate = nullptr;
    };

    explicit UpdateChecker(Dependencies deps, QObject *parent = nullptr);
    ~UpdateChecker() override;

    static UpdateChecker *shared();
    static void install(UpdateChecker *checker);

    [[nodiscard]] int automaticCheckInterval() const { return m_intervalSeconds; }
    /** Seconds between scheduled checks; re-plans the next one. */
    void setAutomaticCheckInterval(int seconds);

    /** The user's "Check for Updates…": always answers with a prompt. */
    Q_INVOKABLE void checkForUpdates();
    /** One scheduled check: a prompt only when a newer version exists. */
    QCoro::Task<> checkInBackground();

    /** The newest version a feed body names; none for anything that is not such an object. */
    [[nodiscard]] static std::optional<QVersionNumber> feedVersion(const QByteArray &body);

Q_SIGNALS:
    void automaticCheckIntervalChanged();
    /** A check ended (tests wait for it). */
    void checkFinished();

private:
    QCoro::Task<> check(bool userInitiated);
    QCoro::Task<std::optional<QVersionNumber>> fetchFeedVersion();
    void announce(const QVersionNumber &version, bool userInitiated);
    void alert(const QString &text);
    void planNext();

    Dependencies m_deps;
    int m_intervalSeconds = 0;
    quint64 m_timer = 0;
};
