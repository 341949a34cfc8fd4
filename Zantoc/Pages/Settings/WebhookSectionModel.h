#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class SettingsSuite;

/**
 * @brief The webhook part of the integration card: the four webhook settings, written at every edit, and the test
 * request with its one-line outcome.
 *
 * The outcome names the HTTP status first ("✓ 204 OK", "✗ 404") or a fixed description of a failure; it never
 * holds the URL or its user information, and whether it counts as success comes from the outcome itself.
 */
class WebhookSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY settingsChanged)
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY settingsChanged)
    Q_PROPERTY(QString bodyTemplate READ bodyTemplate WRITE setBodyTemplate NOTIFY settingsChanged)
    Q_PROPERTY(QString testStatus READ testStatusText NOTIFY testChanged)
    Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY testChanged)
    Q_PROPERTY(bool isTesting READ isTesting NOTIFY testChanged)
    Q_PROPERTY(bool canSendTest READ canSendTest NOTIFY testChanged)

public:
    explicit WebhookSectionModel(QObject *parent = nullptr);

    [[nodiscard]] bool enabled() const;
    [[nodiscard]] QString url() const;
    [[nodiscard]] QString method() const;
    [[nodiscard]] QString bodyTemplate() const;
    void setEnabled(bool value);
    void setUrl(const QString &value);
    void setMethod(const QString &value);
    void setBodyTemplate(const QString &value);

    [[nodiscard]] const std::optional<QString> &testStatus() const { return m_testStatus; }
    [[nodiscard]] QString testStatusText() const { return m_testStatus.value_or(QString()); }
    [[nodiscard]] bool testSucceeded() const { return m_testSucceeded; }
    [[nodiscard]] bool isTesting() const { return m_isTesting; }
    /** The URL field is not empty (as typed, untrimmed) and no test runs. */
    [[nodiscard]] bool canSendTest() const { return !url().isEmpty() && !m_isTesting; }

    /** "Send Test". */
    Q_INVOKABLE void sendTest();

Q_SIGNALS:
    void settingsChanged();
    void testChanged();

private:
    QCoro::Task<> runTest(QString url, QString method, QString bodyTemplate);
    [[nodiscard]] QString stringSetting(const QString &key, const QString &fallback) const;
    void store(const QString &key, const QVariant &value);
    void finishTest(const QString &status, bool succeeded);

    SettingsSuite *m_defaults;
    std::optional<QString> m_testStatus;
    bool m_testSucceeded = false;
    bool m_isTesting = false;
};
