#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariantAnimation>

/**
 * @brief Animation time that moves only when the test moves it: while this lives, every Qt animation of the thread
 * (QML Behaviors and transitions included) advances by step() alone, so a test sees each stage of a 0.2 s
 * transition whatever the load of the machine. Other waits of the test then see the animations stand still.
 *
 *     SteppedAnimationTime time;
 *     view.click(toggle);
 *     for (int i = 0; i < 20; ++i) { time.step(16); view.waitForFrame(); sample(); }
 */
class SteppedAnimationTime : public QAnimationDriver
{
public:
    SteppedAnimationTime()
    {
        m_stopped.start();
        install();
        // Qt runs its animation time on the wall clock whenever no animation runs, and starts it afresh with the
        // next one: an animation that never ends keeps this driver running, so that time stands still between
        // the test's steps.
        m_keepRunning.setStartValue(0.0);
        m_keepRunning.setEndValue(1.0);
        m_keepRunning.setDuration(1000);
        m_keepRunning.setLoopCount(-1);
        m_keepRunning.start();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    ~SteppedAnimationTime() override
    {
        m_keepRunning.stop();
        uninstall();
    }
    SteppedAnimationTime(const SteppedAnimationTime &) = delete;
    SteppedAnimationTime &operator=(const SteppedAnimationTime &) = delete;

    // Qt adds this time to the moment the animations (re)started: should they stop and start again all the same,
    // start behind by the wall-clock time that passed meanwhile.
    void start() override
    {
        m_elapsed = -m_stopped.elapsed();
        QAnimationDriver::start();
    }
    void stop() override
    {
        m_stopped.start();
        QAnimationDriver::stop();
    }
    [[nodiscard]] qint64 elapsed() const override { return m_elapsed; }
    /** Moves every running animation on by `ms`. */
    void step(int ms)
    {
        m_elapsed += ms;
        advance();
    }

private:
    qint64 m_elapsed = 0;
    QElapsedTimer m_stopped;
    QVariantAnimation m_keepRunning;
};
