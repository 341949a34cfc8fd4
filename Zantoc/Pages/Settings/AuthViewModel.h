#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <exception>

/**
 * @brief How one sign-in ended, told apart by the kind of its failure: only the cancellation of a waiting sign-in
 * (by "Cancel" or a newer sign-in) counts as cancelled, whatever numeric code another failure carries.
 */
struct SignInOutcome {
    enum class Kind { Succeeded, Cancelled, Failed };
    Kind kind = Kind::Succeeded;
    /** For a failure: the error's own description, never translated. */
    QString text;

    /** The outcome of a sign-in that threw error (none: it succeeded). */
    [[nodiscard]] static SignInOutcome from(const std::exception_ptr &error);
};

/**
 * @brief The sign-in screen's state: whether a sign-in started here is waiting, and the text of the last failure.
 * Starts the browser sign-in of AuthManager::shared(), cancels it, and opens the terms and privacy pages.
 *
 * The screen never leaves by itself: a successful sign-in turns the sign-in manager's isAuthenticated on and the
 * main window's content switch replaces the screen.
 */
class AuthViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)

public:
    explicit AuthViewModel(QObject *parent = nullptr);

    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool hasError() const { return !m_errorMessage.isNull(); }

    /** "Sign in with Browser" (false) and "Switch Account" (true). Returns at once. */
    Q_INVOKABLE void startLogin(bool forceRelogin);
    /** "Cancel": ends the waiting sign-in and shows the idle block at once. */
    Q_INVOKABLE void cancelLogin();
    /** "Try Again": clears the error; starts nothing. */
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();

    /** The text a failed sign-in shows: the error's own description, never translated. */
    [[nodiscard]] static QString describe(const std::exception_ptr &error);

Q_SIGNALS:
    void isLoadingChanged();
    void errorMessageChanged();

private:
    QCoro::Task<> runLogin(bool forceRelogin);
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);

    bool m_isLoading = false;
    QString m_errorMessage;
};
