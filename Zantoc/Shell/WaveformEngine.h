#pragma once

#include "Platform/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <array>

/**
 * @brief Turns the microphone level into the nine bar heights of the level meter, on a 30 Hz timer.
 *
 * Each bar breathes on a sine of its own period and phase, its swing scaled by the bar's amplitude and the whole set
 * by the smoothed level. A quiet input (at or under the noise gate) decays the smoothed value by 15 % of its remaining
 * distance per tick and falls back to flat bars once it is under 0.02; a loud one rises by 70 % per tick. The level
 * arithmetic is single precision, so the same inputs give the same heights on every machine.
 *
 * One engine per meter: the meter starts it when it comes on screen and stops it when it goes, so every recording
 * starts from a smoothed value and an animation time of 0.
 */
class WaveformEngine : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<qreal> barHeights READ barHeights NOTIFY barHeightsChanged)
    Q_PROPERTY(float currentLevel READ currentLevel WRITE setCurrentLevel NOTIFY currentLevelChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
public:
    static constexpr int barCount = 9;
    static constexpr double flatHeight = 2.48;
    using Heights = std::array<double, barCount>;

    /** The animation state one tick reads and advances. */
    struct Step {
        float smoothedVolume = 0;
        float elapsed = 0;
    };

    /** One animation step: advances `step` by 1/30 s towards `level` and returns the nine heights. */
    [[nodiscard]] static Heights tick(float level, Step &step);
    /** The nine heights for a smoothed value at an animation time. */
    [[nodiscard]] static Heights heightsFor(float smoothedVolume, float elapsed);

    explicit WaveformEngine(QObject *parent = nullptr);
    explicit WaveformEngine(Clock *clock, QObject *parent = nullptr);
    ~WaveformEngine() override;

    [[nodiscard]] QList<qreal> barHeights() const { return m_barHeights; }
    [[nodiscard]] float currentLevel() const { return m_level; }
    void setCurrentLevel(float level);
    [[nodiscard]] bool isRunning() const { return m_timer != 0; }
    [[nodiscard]] Step step() const { return m_step; }

    /** Resets the animation (the level stays), flattens the bars and ticks at 30 Hz from now on. */
    Q_INVOKABLE void start();
    /** Stops ticking and flattens the bars; the smoothed value and animation time stay. */
    Q_INVOKABLE void stop();
    /** One tick of the running meter: advances the animation and publishes the heights when one changed. */
    void tick();

Q_SIGNALS:
    void barHeightsChanged();
    void currentLevelChanged();
    void runningChanged();

private:
    void onTimer();
    void scheduleNext();
    void setBarHeights(const QList<qreal> &heights);

    QPointer<Clock> m_clock;
    QList<qreal> m_barHeights = QList<qreal>(barCount, 0.0);
    float m_level = 0;
    Step m_step;
    Clock::TimerId m_timer = 0;
    qint64 m_startedMs = 0;
    qint64 m_ticks = 0;
};
