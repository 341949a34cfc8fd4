/*
 * Logs timer events through an event filter on the application object, which Qt consults before
 * the receiver sees the event. start() hands an opened file to the filter, each timer event
 * becomes one line built by describe(), and stop() destroys the filter, which detaches it and
 * closes the file. The filter pointer is the only state, so active() just tests it.
 */
#include "Platform/TimerTrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

class TimerEventFilter : public QObject
{
public:
    explicit TimerEventFilter(std::unique_ptr<QFile> file)
        : m_file(std::move(file))
    {
        m_elapsed.start();
    }

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            m_file->write(QByteArray::number(m_elapsed.elapsed()) + ' ' + TimerTrace::describe(receiver).toUtf8()
                          + '\n');
            // Flushed per line, so the trace can be followed live and survives the app being
            // killed.
            m_file->flush();
        }
        // False passes the event on to its receiver; true would swallow the timer.
        return false;
    }

private:
    std::unique_ptr<QFile> m_file;
    QElapsedTimer m_elapsed;
};

std::unique_ptr<TimerEventFilter> s_filter;

} // namespace

bool TimerTrace::start(const QString &path)
{
    // Comes first, so a failed start leaves tracing off even if it was on before.
    stop();
    auto file = std::make_unique<QFile>(path);
    if (!QCoreApplication::instance() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    s_filter = std::make_unique<TimerEventFilter>(std::move(file));
    QCoreApplication::instance()->installEventFilter(s_filter.get());
    return true;
}

void TimerTrace::stop()
{
    s_filter.reset();
}

bool TimerTrace::active()
{
    return s_filter != nullptr;
}

QString TimerTrace::describe(const QObject *receiver)
{
    const QObject *parent = receiver->parent();
    QString line = QString::fromLatin1(receiver->metaObject()->className()) + u" \""_s + receiver->objectName()
        + u"\" parent "_s + (parent ? QString::fromLatin1(parent->metaObject()->className()) : u"-"_s);
    if (const auto *timer = qobject_cast<const QTimer *>(receiver)) {
        line += u" interval "_s + QString::number(timer->interval())
            + (timer->isSingleShot() ? u" single"_s : u" repeat"_s);
    } else {
        line += u" interval - -"_s;
    }
    return line;
}
