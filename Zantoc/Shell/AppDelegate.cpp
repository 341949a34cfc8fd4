/*
 * Steers the app's life from launch to exit: it runs the launch steps in a fixed order, shows the
 * main window and brings it forward, passes sign-in links on, and turns a request to quit into an
 * orderly end. applicationDidFinishLaunching comes first and runs before there is a window;
 * showMainWindowAtLaunch then stores the window that openMainWindow uses from then on. quit() and
 * a Quit event caught by eventFilter meet in endApp, which waits for dictation and recognitions
 * before it ends the event loop. What happens on the way is written by log() to stdout and to a
 * log file.
 */
#include "Shell/AppDelegate.h"

#include "Account/AnalyticsTracker.h"
#include "Account/AuthManager.h"
#include "Core/LanguageManager.h"
#include "Core/SettingsSuites.h"
#include "Desktop/SoundEffects.h"
#include "Dictation/RecordingCoordinator.h"
#include "Platform/OneShot.h"
#include "Platform/SafeLogFile.h"
#include "Platform/SharedInstance.h"
#include "Platform/WindowForward.h"
#include "Shell/AttentionManager.h"
#include "Shell/Theme.h"
#include "Shell/UpdateChecker.h"
#include "Speech/Retranscription.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// constinit has the compiler check that this is initialised at compile time, so it is ready before
// any constructor of another static object runs.
constinit SharedInstance<AppDelegate> s_shared{"AppDelegate::shared()"};

// A pointer converts to bool as well: openMainWindow passes the window itself to log whether there
// is one.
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
    s_shared.uninstall(this);
}

AppDelegate *AppDelegate::shared()
{
    return s_shared.find();
}

void AppDelegate::setShared(AppDelegate *delegate)
{
    s_shared.install(delegate);
}

// m_launchSteps records what really ran, in order. Steps whose service is absent leave no entry,
// so the list can be shorter than the code suggests. The main window is not loaded yet at this
// point: an openMainWindow called meanwhile logs that and returns.
void AppDelegate::applicationDidFinishLaunching()
{
    m_launchSteps.clear();
    setShared(this);
    m_launchSteps << u"shared"_s;
    AnalyticsTracker::setup();
    m_launchSteps << u"analytics"_s;

    SettingsSuite *standard = SettingsSuites::standard();
    const QVariant marker = standard->value(u"analytics.hasLaunchedBefore"_s);
    // Only a value stored as a real bool counts. A missing marker, or one of another type such as
    // the text "true", makes this a first launch.
    const bool launchedBefore = marker.typeId() == QMetaType::Bool && marker.toBool();
    AnalyticsTracker::trackLaunched(!launchedBefore);
    if (!launchedBefore) {
        // Written after the event has been reported and synced at once, so that a process ending
        // soon afterwards does not count as a first launch again.
        standard->setValue(u"analytics.hasLaunchedBefore"_s, true);
        standard->sync();
    }
    m_launchSteps << u"launchEvent"_s;
    // The attention manager listens before the sign-in manager restores the session: a session rejected at launch
    // still brings the app forward.
    if (m_attention) {
        m_attention->start();
        m_launchSteps << u"attention"_s;
    }
    if (m_signIn) {
        m_signIn->start();
        m_launchSteps << u"signIn"_s;
    }
    // Asked after start(), which restores the session, so that a user already signed in is known
    // here. Without a user id the step is left out.
    if (AuthManager *auth = signIn(); auth && auth->userId()) {
        AnalyticsTracker::identify(*auth->userId());
        m_launchSteps << u"identify"_s;
    }
    LanguageManager::shared()->installBundleOverride();
    m_launchSteps << u"language"_s;
    if (UpdateChecker *updates = UpdateChecker::shared()) {
        updates->setAutomaticCheckInterval(7200);
        m_launchSteps << u"updater"_s;
    }
    // The activation policy has no counterpart here: the app always has its window entry.
    applyAppearance();
    m_launchSteps << u"appearance"_s;
    if (SoundEffects *sounds = SoundEffects::shared()) {
        sounds->preload();
        m_launchSteps << u"sounds"_s;
    }
    Q_EMIT liveFeedbackSetUp();
    m_launchSteps << u"liveFeedback"_s;
}

// Only the exact texts "Dark" and "Light" are passed on. A missing value, another type or another
// spelling such as "dark" reaches the theme as a null string, which names no fixed style.
void AppDelegate::applyAppearance()
{
    Theme *theme = Theme::shared();
    if (!theme)
        return;
    const QVariant stored = SettingsSuites::standard()->value(u"AppleInterfaceStyle"_s);
    const QString style = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    theme->setAppearance(style == u"Dark"_s || style == u"Light"_s ? style : QString());
}

// Half of the space left over goes on each side. For an area of 1920 x 1040 at (0, 0) and a window
// of 1200 x 800 that gives x = 720 / 2 = 360 and y = 240 / 2 = 120. The area's own origin is
// added, so a panel at the top or a second screen shifts the result.
QPoint AppDelegate::centredOrigin(const QRect &available, const QSize &size)
{
    // Window positions are whole pixels: halves round towards the top-left.
    return {available.x() + (available.width() - size.width()) / 2,
            available.y() + (available.height() - size.height()) / 2};
}

// A null window is stored too, and nothing is shown. Otherwise size and position are set before
// show(), so the window does not appear elsewhere first and then jump.
void AppDelegate::showMainWindowAtLaunch(QWindow *window)
{
    setMainWindow(window);
    if (!window)
        return;
    const QSize size(1200, 800);
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    window->resize(size);
    window->setPosition(centredOrigin(available, size));
    window->show();
    window->raise();
    window->requestActivate();
    m_launchSteps << u"mainWindow"_s;
    // The report waits for a later turn of the event loop, when show() and the move have had a
    // chance to take effect. The window may be gone by then: the QPointer turns null, and
    // windowDiagnostics accepts that.
    QPointer<QWindow> guarded(window);
    QMetaObject::invokeMethod(
        this, [guarded] { dumpWindowDiagnostics(guarded); }, Qt::QueuedConnection);
}

// Builds the text without changing the window. Without a window it reports a content frame of
// zeros and leaves out the flags and the visibility.
QString AppDelegate::windowDiagnostics(QWindow *window)
{
    QString text = u"\n=== Window Diagnostics ===\n"_s;
    if (window) {
        const QRect frame = window->frameGeometry();
        const QRect content = window->geometry();
        text += u"Window frame: x=%1, y=%2, width=%3, height=%4\n"_s.arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height());
        text += u"Window content frame: x=%1, y=%2, width=%3, height=%4\n"_s.arg(content.x())
                    .arg(content.y())
                    .arg(content.width())
                    .arg(content.height());
        QStringList flags;
        const Qt::WindowFlags f = window->flags();
        const std::pair<Qt::WindowType, const char *> named[] = {
            {Qt::WindowTitleHint, "title"},
            {Qt::WindowSystemMenuHint, "systemMenu"},
            {Qt::WindowMinimizeButtonHint, "minimize"},
            {Qt::WindowMaximizeButtonHint, "maximize"},
            {Qt::WindowCloseButtonHint, "close"},
            {Qt::WindowStaysOnTopHint, "⚠️ staysOnTop"},
            {Qt::FramelessWindowHint, "⚠️ frameless"},
            {Qt::WindowDoesNotAcceptFocus, "⚠️ doesNotAcceptFocus"},
        };
        for (const auto &[flag, name] : named) {
            if (f.testFlag(flag))
                flags << QString::fromUtf8(name);
        }
        text += u"Window flags raw: 0x%1\n"_s.arg(quint32(f), 0, 16);
        text += u"Window flags: ["_s + flags.join(u", "_s) + u"]\n"_s;
        text += u"Window visible: %1, states raw: %2\n"_s.arg(boolText(window->isVisible()))
                    .arg(int(window->windowStates()));
    } else {
        text += u"Window content frame: x=0, y=0, width=0, height=0\n"_s;
    }
    text += u"Activation policy: 0  (regular=0, accessory=1, prohibited=2)\n"_s;
    text += QString(38, u'=');
    return text;
}

void AppDelegate::dumpWindowDiagnostics(QWindow *window)
{
    const QString text = windowDiagnostics(window);
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    log(text);
}

// A manager given to the constructor wins; the shared one is looked up anew at each call, so it
// may also be installed later or be gone.
AuthManager *AppDelegate::signIn() const
{
    return m_signIn ? m_signIn : AuthManager::shared();
}

// Once set, the handler receives the links instead of the sign-in manager; an empty function gives
// them back to it.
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

// Takes a link from outside: it logs the shortened form, checks the link and passes it on. The
// scheme only has to begin with "zantoc", so variants with a suffix are accepted; an ignored link
// does not bring the window forward.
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
    // Reached for every accepted link, even when there was neither a handler nor a sign-in manager
    // to take it.
    openMainWindow();
}

void AppDelegate::handleReopen()
{
    // A shown window may still be minimised, buried or on another desktop, where the user cannot see it: starting
    // the app again always brings it forward.
    openMainWindow();
}

// Only the first call has an effect, since m_quitting is not set back. The task returned by endApp
// is dropped on purpose: a QCoro task starts at once and runs on without it.
void AppDelegate::quit()
{
    if (m_quitting) {
        log(u"quit — already under way"_s);
        return;
    }
    m_quitting = true;
    log(u"quit — requested"_s);
    endApp();
}

// Works only once installed on the application object. Returning true keeps the event from Qt,
// which would otherwise leave the event loop before endApp has finished its waits. endApp ends
// with exit(), which sends no Quit event, so it does not come back here.
bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        log(u"quit — quit event received"_s);
        quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The dictation comes first because ending it can start a recognition, which the second step then
// has to catch. The event loop keeps running during the waits.
QCoro::Task<> AppDelegate::endApp()
{
    if (RecordingCoordinator *coordinator = RecordingCoordinator::shared()) {
        QCoro::Task<> ending = coordinator->prepareToQuit();
        co_await ending;
    }
    // Recognitions still under way (the fallback of a dictation the quit has kept, a history record's) end too,
    // and are waited for: one in its upload or its post-processing is a few turns from its end.
    if (Retranscription *retranscription = Retranscription::shared()) {
        // Sessions are told to end before the wait begins. The wait has a limit, and running into
        // it is only logged: the quit goes on either way.
        retranscription->endSessions();
        QCoro::Task<bool> ending = retranscription->waitUntilEnded(retranscriptionQuitLimitMs);
        if (!co_await ending)
            log(u"quit — a re-transcription did not end in time"_s);
    }
    // What the quit has woken (waits for a server that ended) runs out in the next turn: nothing is left waiting
    // when the event loop ends.
    const auto turn = std::make_shared<OneShot<>>();
    // The queued call runs after the events already posted to this thread. The OneShot is shared
    // between the lambda and this coroutine, so it lives as long as either needs it.
    QMetaObject::invokeMethod(
        this, [turn] { turn->resolve(); }, Qt::QueuedConnection);
    co_await *turn;
    QCoreApplication::exit(0);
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
    bringWindowForward(window);
    log(u"openMainWindow — done, isVisible="_s + boolText(window->isVisible()) + u" isActive="_s
        + boolText(QGuiApplication::applicationState() == Qt::ApplicationActive));
}

// Writes the same bytes to stdout and to the file. The length is taken after the conversion to
// UTF-8, where a character can need several bytes, and the flush puts the line out even if the
// process ends abruptly afterwards.
void AppDelegate::log(const QString &message)
{
    const QByteArray line = (u"["_s + SafeLogFile::timestampNow() + u"] "_s + message + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    SafeLogFile::append(SafeLogFile::folder() + u"zantoc-auth.log"_s, line, false);
}
