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

    static NotificationCenter *shared();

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
