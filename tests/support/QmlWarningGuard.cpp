/*
 * Routes Qt's process-wide message handler through a filter that copies QML and JavaScript
 * warnings into one list shared by every guard. The first guard installs the filter and the last
 * one puts the previous handler back. The list outlives the guards, so a collected warning stays
 * until clear().
 */
#include "QmlWarningGuard.h"

#include <QMutex>
#include <QTest>

namespace {
QMutex s_mutex;
QStringList s_warnings;
QtMessageHandler s_previous = nullptr;
int s_guards = 0;

bool isQmlMessage(const QMessageLogContext &context, const QString &message)
{
    const QByteArray category(context.category ? context.category : "");
    return category.startsWith("qml") || category.startsWith("js") || message.contains(QStringLiteral(".qml:"))
        || message.contains(QStringLiteral("qrc:/"));
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context, message)) {
        QMutexLocker lock(&s_mutex);
        s_warnings.append(message);
    }
    if (s_previous)
        s_previous(type, context, message);
}
}

QmlWarningGuard::QmlWarningGuard()
{
    QMutexLocker lock(&s_mutex);
    if (s_guards++ == 0)
        s_previous = qInstallMessageHandler(handler);
}

QmlWarningGuard::~QmlWarningGuard()
{
    QMutexLocker lock(&s_mutex);
    if (--s_guards == 0)
        qInstallMessageHandler(s_previous);
}

QStringList QmlWarningGuard::warnings() const
{
    QMutexLocker lock(&s_mutex);
    return s_warnings;
}

void QmlWarningGuard::clear()
{
    QMutexLocker lock(&s_mutex);
    s_warnings.clear();
}

bool QmlWarningGuard::failOnWarning()
{
    // warnings() and clear() each lock the non-recursive mutex, so it must not be held here.
    // Clearing before qFail keeps these warnings from failing the next test too.
    const QStringList w = warnings();
    if (w.isEmpty())
        return true;
    clear();
    QTest::qFail(qPrintable(QStringLiteral("QML warnings:\n") + w.join(u'\n')), __FILE__, __LINE__);
    return false;
}
