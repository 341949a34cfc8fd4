#include "Shell/AppDelegate.h"

#include "Account/AnalyticsTracker.h"
#include "Account/AuthManager.h"
#include "Core/SettingsSuites.h"
#include "Platform/SafeLogFile.h"
#include "Shell/AttentionManager.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
AppDelegate *s_shared = nullptr;

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}
} // namespace

AppDelegate::AppDelegate(AttentionManager *attention, AuthManager *signIn, QObject *parent)
    : QObject(parent)
    , m_attention(attention)
    , m_signIn(signIn)
{
}

AppDelegate::~AppDelegate()
{
    if (s_shared == this)
        s_shared = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return s_shared;
}

void AppDelegate::setShared(AppDelegate *delegate)
{
    s_shared = delegate;
}

void AppDelegate::applicationDidFinishLaunching()
{
    setShared(this);
    AnalyticsTracker::setup();

    SettingsSuite *standard = SettingsSuites::standard();
    const QVariant marker = standard->value(u"analytics.hasLaunchedBefore"_s);
    const bool launchedBefore = marker.typeId() == QMetaType::Bool && marker.toBool();
    AnalyticsTracker::trackLaunched(!launchedBefore);
    if (!launchedBefore) {
        standard->setValue(u"analytics.hasLaunchedBefore"_s, true);
        standard->sync();
    }
    if (m_attention)
        m_attention->start();
    if (m_signIn)
        m_signIn->start();
    if (AuthManager *auth = signIn(); auth && auth->userId())
        AnalyticsTracker::identify(*auth->userId());
}

AuthManager *AppDelegate::signIn() const
{
    return m_signIn ? m_signIn : AuthManager::shared();
}

void AppDelegate::setAuthCallbackHandler(std::function<void(const QUrl &)> handler)
{
    m_authCallback = std::move(handler);
}

void AppDelegate::setMainWindow(QWindow *window)
{
    m_mainWindow = window;
}

QString AppDelegate::redactedUrl(const QString &urlText)
{
    qsizetype cut = urlText.size();
    for (const QChar c : {u'?', u'#'}) {
        const qsizetype at = urlText.indexOf(c);
        if (at >= 0 && at < cut)
            cut = at;
    }
    return urlText.left(cut);
}

void AppDelegate::handleGetURL(const QString &urlText)
{
    log(u"AppDelegate.handleGetURL — raw urlString="_s + (urlText.isNull() ? u"<nil>"_s : redactedUrl(urlText)));
    const QUrl url(urlText, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so "Zantoc-Mac" passes the prefix test as the system's URL routing would.
    if (urlText.isEmpty() || !url.isValid() || url.scheme().isEmpty() || !url.scheme().startsWith(u"zantoc"_s)) {
        log(u"AppDelegate.handleGetURL — IGNORED (not zantoc scheme)"_s);
        return;
    }
    log(u"AppDelegate.handleGetURL — forwarding to AuthManager"_s);
    if (m_authCallback)
        m_authCallback(url);
    else if (AuthManager *auth = signIn())
        auth->handleAuthCallback(url);
    openMainWindow();
}

void AppDelegate::handleReopen()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (w->isVisible() && w->type() != Qt::ToolTip && w->type() != Qt::Popup && w->type() != Qt::Tool)
            return;
    }
    openMainWindow();
}

void AppDelegate::openMainWindow()
{
    QWindow *window = m_mainWindow;
    // The activation policy is always "regular" (0) on Linux: the app always has its window entry.
    log(u"openMainWindow — window="_s + boolText(window) + u" visible="_s + boolText(window && window->isVisible())
        + u" policy=0"_s);
    if (!window) {
        log(u"openMainWindow — mainWindow is nil, cannot open"_s);
        return;
    }
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
    log(u"openMainWindow — done, isVisible="_s + boolText(window->isVisible()) + u" isActive="_s
        + boolText(QGuiApplication::applicationState() == Qt::ApplicationActive));
}

void AppDelegate::log(const QString &message)
{
    const QByteArray line = (u"["_s + SafeLogFile::timestampNow() + u"] "_s + message + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    SafeLogFile::append(SafeLogFile::folder() + u"zantoc-auth.log"_s, line, false);
}
