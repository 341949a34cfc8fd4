#include "Pages/Settings/WebhookSectionModel.h"

#include "Core/ConfigStore.h"
#include "Platform/SettingsSuite.h"
#include "Speech/WebhookService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

WebhookSectionModel::WebhookSectionModel(QObject *parent)
    : QObject(parent)
    , m_defaults(ConfigStore::shared()->defaults())
{
}

QString WebhookSectionModel::stringSetting(const QString &key, const QString &fallback) const
{
    const QVariant value = m_defaults->value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

bool WebhookSectionModel::enabled() const
{
    const QVariant value = m_defaults->value(WebhookService::enabledKey);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString WebhookSectionModel::url() const
{
    return stringSetting(WebhookService::urlKey, QString());
}

QString WebhookSectionModel::method() const
{
    return stringSetting(WebhookService::methodKey, WebhookService::defaultMethod);
}

QString WebhookSectionModel::bodyTemplate() const
{
    return stringSetting(WebhookService::bodyTemplateKey, WebhookService::defaultBodyTemplate);
}

void WebhookSectionModel::store(const QString &key, const QVariant &value)
{
    if (m_defaults->contains(key) && m_defaults->value(key) == value
        && m_defaults->value(key).typeId() == value.typeId())
        return;
    m_defaults->setValue(key, value);
    m_defaults->sync();
    Q_EMIT settingsChanged();
    // The test button follows the URL field.
    Q_EMIT testChanged();
}

void WebhookSectionModel::setEnabled(bool value)
{
    store(WebhookService::enabledKey, value);
}

void WebhookSectionModel::setUrl(const QString &value)
{
    store(WebhookService::urlKey, value);
}

void WebhookSectionModel::setMethod(const QString &value)
{
    store(WebhookService::methodKey, value);
}

void WebhookSectionModel::setBodyTemplate(const QString &value)
{
    store(WebhookService::bodyTemplateKey, value);
}

void WebhookSectionModel::finishTest(const QString &status, bool succeeded)
{
    m_testStatus = status;
    m_testSucceeded = succeeded;
    m_isTesting = false;
    Q_EMIT testChanged();
}

void WebhookSectionModel::sendTest()
{
    if (!canSendTest())
        return;
    if (!WebhookService::urlProblem(url()).isEmpty()) {
        finishTest(tr("Invalid URL"), false);
        return;
    }
    m_isTesting = true;
    m_testStatus.reset();
    m_testSucceeded = false;
    Q_EMIT testChanged();
    runTest(url(), method(), bodyTemplate());
}

QCoro::Task<> WebhookSectionModel::runTest(QString url, QString method, QString bodyTemplate)
{
    QPointer<WebhookSectionModel> self(this);
    WebhookService *service = WebhookService::shared();
    if (!service) {
        finishTest(tr("Error: %1").arg(tr("Webhook sending is not available")), false);
        co_return;
    }
    const WebhookService::TestResult result =
        co_await service->sendTest(url, method, bodyTemplate, tr("Test transcription"));
    if (!self)
        co_return;
    switch (result.kind) {
    case WebhookService::TestResult::Kind::Status:
        if (result.status >= 200 && result.status <= 299)
            finishTest(u"\u2713 %1 "_s.arg(result.status) + tr("OK"), true);
        else
            finishTest(u"\u2717 %1"_s.arg(result.status), false);
        break;
    case WebhookService::TestResult::Kind::InvalidUrl:
        finishTest(tr("Invalid URL"), false);
        break;
    case WebhookService::TestResult::Kind::InvalidMethod:
        finishTest(tr("Invalid method"), false);
        break;
    case WebhookService::TestResult::Kind::TransportFailure:
        finishTest(tr("Error: %1").arg(result.description), false);
        break;
    }
}
