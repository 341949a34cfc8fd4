#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

/**
 * @brief In-app notifications by plain name ("navigateToPermissions", "zantoc.sessionExpired", ...).
 *
 * post() may be called from any thread; observers connected with a context object receive posted() on that
 * object's thread (queued when the poster is another thread).
 */
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotificationCenter() override;

    /** The center the composition root (or a test) installed; stops the program when there is none. */
    static NotificationCenter *shared();
    /** Installs a center; ownership stays with the caller. nullptr uninstalls. */
    static void install(NotificationCenter *center);

    // The in-app notifications, all posted and handled on the main thread.
    /** The main window shows the sign-in screen. */
    static QString navigateToAuth() { return QStringLiteral("navigateToAuth"); }
    /** The main window re-checks the permissions and shows the permissions screen when one is missing. */
    static QString navigateToPermissions() { return QStringLiteral("navigateToPermissions"); }
    /** The main view shows its banner: a recording stopped after 180 s without voice. */
    static QString recordingStoppedDueToSilence() { return QStringLiteral("recordingStoppedDueToSilence"); }
    /** The main view selects a section; info "section" holds the section's name. */
    static QString navigateToSection() { return QStringLiteral("navigateToSection"); }
    /** The audio settings reload their list of microphones. */
    static QString audioDeviceListChanged() { return QStringLiteral("audioDeviceListChanged"); }

    Q_INVOKABLE void post(const QString &name, const QVariantMap &info = {});

    /** Calls handler on context's thread for every post of name, for as long as context lives. */
    template<typename Handler>
    QMetaObject::Connection observe(const QString &name, const QObject *context, Handler handler)
    {
        return connect(this, &NotificationCenter::posted, context,
                       [name, handler](const QString &posted, const QVariantMap &info) {
                           if (posted == name) {
                               if constexpr (std::is_invocable_v<Handler, const QVariantMap &>)
                                   handler(info);
                               else
                                   handler();
                           }
                       });
    }

Q_SIGNALS:
    void posted(const QString &name, const QVariantMap &info);
};
