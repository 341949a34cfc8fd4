/*
 * Runs a sign-in through AuthManager and turns its end into a loading flag, an error text and an
 * analytics event. startLogin() resets the state and starts the coroutine runLogin() without
 * waiting for it. Whatever the login throws is kept as an exception pointer, sorted by
 * SignInOutcome::from() and worded by describe().
 */
#include "Pages/Settings/AuthViewModel.h"

#include "Account/AnalyticsTracker.h"
#include "Account/AuthError.h"
#include "Account/AuthManager.h"
#include "Account/CancellationError.h"
#include "Account/TransportError.h"
#include "Core/BuildChannel.h"
#include "Platform/UrlOpener.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
const auto kResultEvent = u"zantoc_app_login_result"_s;

void captureResult(const QString &result)
{
    AnalyticsTracker::capture(kResultEvent, {{u"result"_s, result}});
}

void openWebsitePage(const QString &path)
{
    const QString origin = BuildChannel::websiteOrigin();
    // An empty origin would leave only a bare path such as "/terms", so nothing is opened then.
    if (UrlOpener *opener = UrlOpener::shared(); opener && !origin.isEmpty())
        opener->openUrl(QUrl(origin + path));
}
} // namespace

AuthViewModel::AuthViewModel(QObject *parent)
    : QObject(parent)
{
}

void AuthViewModel::startLogin(bool forceRelogin)
{
    setLoading(true);
    setErrorMessage(QString());
    AnalyticsTracker::capture(u"zantoc_app_login_started"_s, {});
    runLogin(forceRelogin); // runs on; its completion only touches this model while it still exists
}

QCoro::Task<> AuthViewModel::runLogin(bool forceRelogin)
{
    // The model can be destroyed while the login is suspended. After the co_await, members may be
    // reached only through this pointer, once it has been checked.
    QPointer<AuthViewModel> self(this);
    AuthManager *auth = AuthManager::shared();
    if (!auth)
        co_return;
    std::exception_ptr failure;
    try {
        co_await auth->login(forceRelogin);
    } catch (...) {
        failure = std::current_exception();
    }
    const SignInOutcome outcome = SignInOutcome::from(failure);
    switch (outcome.kind) {
    case SignInOutcome::Kind::Succeeded:
        break;
    case SignInOutcome::Kind::Cancelled:
        captureResult(u"cancelled"_s);
        break;
    case SignInOutcome::Kind::Failed:
        if (self)
            self->setErrorMessage(outcome.text);
        // The event does not depend on the model, so it is captured even when the model is gone.
        captureResult(u"error"_s);
        break;
    }
    if (self)
        self->setLoading(false);
}

SignInOutcome SignInOutcome::from(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return {Kind::Cancelled, {}};
    } catch (...) {
    }
    return {Kind::Failed, AuthViewModel::describe(error)};
}

QString AuthViewModel::describe(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // Handlers are tried in order, so the specific types come before std::exception. Something
        // thrown outside these types, such as an int, gets the fixed sentence below.
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        return e.message();
    } catch (const TransportError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"The operation couldn't be completed."_s;
}

void AuthViewModel::cancelLogin()
{
    if (AuthManager *auth = AuthManager::shared())
        auth->cancelPendingLogin();
    // The flag drops at once, without waiting for the coroutine to end; its own later
    // setLoading(false) then changes nothing.
    setLoading(false);
}

void AuthViewModel::tryAgain()
{
    // This only clears the error; a new sign-in needs startLogin().
    setErrorMessage(QString());
}

void AuthViewModel::openTerms()
{
    openWebsitePage(u"/terms"_s);
}

void AuthViewModel::openPrivacy()
{
    openWebsitePage(u"/privacy"_s);
}

void AuthViewModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void AuthViewModel::setErrorMessage(const QString &message)
{
    // QString compares null and empty as equal, so nullness is checked as well. Going from no
    // message (null) to an error whose text is empty still counts as a change.
    if (message == m_errorMessage && message.isNull() == m_errorMessage.isNull())
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}
