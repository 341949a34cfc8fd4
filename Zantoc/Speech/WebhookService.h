#pragma once

#include "Speech/WebhookPayload.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoroTask>

class Clock;
template<typename T>
class OneShot;
class QNetworkAccessManager;
class SettingsSuite;

/**
 * @brief Sends each committed dictation to the user's webhook, best effort.
 *
 * Reads "zantoc.webhook.enabled", ".url", ".method" and ".bodyTemplate" at every send, renders the body in one pass
 * and sends one request (10 s limit) with up to two retries, 2 s and 4 s later. Nothing is logged, stored or
 * returned. Only http and https URLs are used, the method must be an HTTP token, and redirects are not followed:
 * a refused send emits sendRefused() with the reason and sends nothing. When the service goes away, every send still
 * running ends at once: its request is aborted, and one waiting to try again does not.
 */
class WebhookService : public QObject
{
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("zantoc.webhook.enabled");
    static inline const QString urlKey = QStringLiteral("zantoc.webhook.url");
    static inline const QString methodKey = QStringLiteral("zantoc.webhook.method");
    static inline const QString bodyTemplateKey = QStringLiteral("zantoc.webhook.bodyTemplate");
    static inline const QString defaultMethod = QStringLiteral("POST");
    static inline const QString defaultBodyTemplate =
        QStringLiteral(R"({"text":"{{text}}","timestamp":"{{timestamp}}"})");

    static constexpr int maxAttempts = 3;
    static constexpr qint64 requestTimeoutMs = 10000;

    /** network: a session without credentials of its own (not the API session). All three must outlive the service. */
    WebhookService(SettingsSuite *defaults, QNetworkAccessManager *network, Clock *clock, QObject *parent = nullptr);
    ~WebhookService() override;

    static WebhookService *shared();
    static void install(WebhookService *service);

    /** Reads the settings and delivers the payload; completes when the delivery has ended, whatever its outcome. */
    QCoro::Task<> send(WebhookPayload payload);

    /** One attempt and, after a retryable failure, the pause and the next attempt. */
    QCoro::Task<> sendAttempt(QUrl url, QByteArray method, QByteArray body, int attempt);

    /**
     * The template with each placeholder ("{{text}}", "{{rawText}}", "{{timestamp}}", "{{duration}}",
     * "{{recordingMode}}") replaced in one pass: text inserted for one placeholder is never searched again.
     */
    [[nodiscard]] static QString renderBody(const QString &bodyTemplate, const WebhookPayload &payload);
    /**
     * The template with each listed placeholder replaced in one pass: text inserted for one placeholder is never
     * searched again, and placeholders not listed stay as they are.
     */
    [[nodiscard]] static QString renderTemplate(const QString &bodyTemplate,
                                                const QList<std::pair<QString, QString>> &values);

    /** The outcome of one test request: an HTTP status, or why nothing or no answer came. */
    struct TestResult {
        enum class Kind { Status, InvalidUrl, InvalidMethod, TransportFailure };
        Kind kind = Kind::Status;
        int status = 0; ///< Status only; 0 when the answer was not HTTP
        QString description; ///< TransportFailure only: a fixed text, never one holding the URL
    };
    static constexpr qint64 testTimeoutMs = 60000;

    /**
     * The settings page's test: one request with sample values, sent by the same rules as a real delivery (http or
     * https only, a method that is an HTTP token, redirects not followed, values escaped for JSON, one-pass
     * rendering) but with a 60 s limit and no retry. sampleText fills "{{text}}" and "{{rawText}}"; "{{duration}}"
     * is "3.5" and "{{sessionId}}" one new upper-case UUID; "{{recordingMode}}" stays as written.
     */
    QCoro::Task<TestResult> sendTest(QString url, QString method, QString bodyTemplate, QString sampleText);
    /** The body of a test request (see sendTest()). */
    [[nodiscard]] static QString renderTestBody(const QString &bodyTemplate, const QString &sampleText,
                                                const QDateTime &timestamp, const QString &sessionId);

    /** The text as the inside of a JSON string: \\ \" \n \r \t, and \u00XX for every other control character. */
    [[nodiscard]] static QString jsonEscape(const QString &text);
    /** "2026-03-01T08:00:00Z": UTC, whole seconds. */
    [[nodiscard]] static QString isoTimestamp(const QDateTime &timestamp);
    /** "%.2f" with a full stop, whatever the process locale. */
    [[nodiscard]] static QString formatDuration(double seconds);

    /** Why a URL cannot be used for the webhook, or an empty text when it can (http or https with a host). */
    [[nodiscard]] static QString urlProblem(const QString &url);
    /** Why a method cannot be sent, or an empty text when it is an HTTP token. */
    [[nodiscard]] static QString methodProblem(const QString &method);

    /** "Zantoc-Webhook/1.0", or "Zantoc (Beta)-Webhook/1.0" in the beta build. */
    [[nodiscard]] static QByteArray userAgent();

Q_SIGNALS:
    /** A send stopped before anything went out because the stored URL or method is unsafe to use. */
    void sendRefused(const QString &reason);

private:
    /** What one request brought back: the HTTP status when there was one, and the reply's error. */
    struct Exchange {
        std::optional<int> status;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    QCoro::Task<Exchange> exchange(QUrl url, QByteArray method, QByteArray body, qint64 timeoutMs);

    enum class Outcome { Delivered, TransportFailure, NotHttp, ClientError, ServerError };
    QCoro::Task<Outcome> attemptOnce(QUrl url, QByteArray method, QByteArray body);

    SettingsSuite *m_defaults;
    QNetworkAccessManager *m_network;
    Clock *m_clock;
    // Nobody awaits a delivery: what is still in flight when the service goes away is ended here, or its coroutine
    // would wait for ever and never be freed.
    bool m_closing = false;
    QList<QPointer<QNetworkReply>> m_replies;
    struct Pause {
        std::weak_ptr<OneShot<void>> shot;
        quint64 timer = 0;
    };
    std::vector<Pause> m_pauses;
};
