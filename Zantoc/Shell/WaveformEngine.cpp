/*
 * Animates the bars of a level meter from the latest input level. The static functions hold the
 * arithmetic and depend only on their arguments; the members add the clock and the change signals.
 * start() schedules a first timer, and each firing computes one step and schedules the next. A
 * non-zero m_timer doubles as the running flag, so it keeps its value while a tick is being
 * handled.
 */
#include "Shell/WaveformEngine.h"

#include <algorithm>
#include <cmath>

namespace {

struct Wave {
    float amplitude;
    float period;
    float phase;
};

constexpr std::array<Wave, WaveformEngine::barCount> waves{{
    {0.22f, 0.82f, 0.16f},
    {0.30f, 0.68f, 0.11f},
    {0.38f, 0.90f, 0.07f},
    {0.44f, 0.72f, 0.03f},
    {0.45f, 0.78f, 0.00f},
    {0.40f, 0.65f, 0.03f},
    {0.50f, 0.85f, 0.07f},
    {0.35f, 0.72f, 0.12f},
    {0.28f, 0.80f, 0.17f},
}};

constexpr float timeStep = 1.0f / 30.0f;
constexpr float noiseGate = 0.032f;
constexpr float shapingExponent = 0.35f;
constexpr float attack = 0.70f;
constexpr float release = 0.15f;
constexpr float silence = 0.02f;
constexpr float minimumSwing = 0.024f;

} // namespace

WaveformEngine::Heights WaveformEngine::tick(float level, Step &step)
{
    step.elapsed += timeStep;
    // An exponent below 1 lifts quiet input: a level of 0.25 becomes about 0.62. A NaN level fails
    // both comparisons and counts as silence.
    const float target = level > noiseGate && level > 0.0f ? std::pow(level, shapingExponent) : 0.0f;
    const float k = target > step.smoothedVolume ? attack : release;
    // From 0 towards 0.62 the first tick reaches about 0.43; if the input then falls silent, the
    // next one gives about 0.37.
    step.smoothedVolume += (target - step.smoothedVolume) * k;
    return heightsFor(step.smoothedVolume, step.elapsed);
}

WaveformEngine::Heights WaveformEngine::heightsFor(float smoothedVolume, float elapsed)
{
    Heights heights;
    if (smoothedVolume < silence) {
        heights.fill(flatHeight);
        return heights;
    }
    const float amp = smoothedVolume * 0.75f + 0.024f;
    for (int i = 0; i < barCount; ++i) {
        const Wave &wave = waves[size_t(i)];
        const float w = std::fmod(wave.phase + elapsed, wave.period);
        // The sine swings around 1 before scaling. With a smoothed value of 0.5, amp is 0.399, and
        // the first bar, of amplitude 0.22, moves between about 8.2 and 11.7. Values above 1 are
        // capped at 22; the lower limit of 0.024 gives 2.48, the same as flatHeight.
        const float v = (std::sin(w / wave.period * 6.283185f) * wave.amplitude + 1.0f) * amp;
        heights[size_t(i)] = v > 1.0f ? 22.0 : 2.0 + 20.0 * double(std::max(v, minimumSwing));
    }
    return heights;
}

WaveformEngine::WaveformEngine(QObject *parent)
    : WaveformEngine(Clock::shared(), parent)
{
}

WaveformEngine::WaveformEngine(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

WaveformEngine::~WaveformEngine()
{
    if (m_timer && m_clock)
        m_clock->cancel(m_timer);
}

void WaveformEngine::setCurrentLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT currentLevelChanged();
}

void WaveformEngine::start()
{
    m_step = {};
    setBarHeights(QList<qreal>(barCount, flatHeight));
    // Read before m_timer is cleared, so that restarting a running meter does not report a change.
    const bool wasRunning = isRunning();
    if (m_timer && m_clock)
        m_clock->cancel(m_timer);
    m_timer = 0;
    if (!m_clock)
        return;
    m_startedMs = m_clock->monotonicMs();
    m_ticks = 0;
    // The first tick comes at once, as a timer whose first deadline is now.
    m_timer = m_clock->schedule(0, this, [this] { onTimer(); });
    if (!wasRunning)
        Q_EMIT runningChanged();
}

void WaveformEngine::stop()
{
    const bool wasRunning = isRunning();
    if (m_timer && m_clock)
        m_clock->cancel(m_timer);
    m_timer = 0;
    setBarHeights(QList<qreal>(barCount, flatHeight));
    if (wasRunning)
        Q_EMIT runningChanged();
}

void WaveformEngine::tick()
{
    const Heights heights = tick(m_level, m_step);
    setBarHeights(QList<qreal>(heights.begin(), heights.end()));
}

void WaveformEngine::onTimer()
{
    tick();
    // A slot connected to barHeightsChanged may have called stop() during the tick; the cleared id
    // then ends the chain here.
    if (m_timer)
        scheduleNext();
}

void WaveformEngine::scheduleNext()
{
    // Deadlines sit on the 30 Hz grid from the start, so the rate does not drift with the rounding to milliseconds.
    ++m_ticks;
    // Rounds up to whole milliseconds: ticks 1, 2 and 3 fall due 34, 67 and 100 ms after the
    // start. A tick already overdue gets a delay of 0.
    const qint64 due = m_startedMs + (m_ticks * 1000 + 29) / 30;
    m_timer = m_clock->schedule(std::max<qint64>(0, due - m_clock->monotonicMs()), this, [this] { onTimer(); });
}

void WaveformEngine::setBarHeights(const QList<qreal> &heights)
{
    // Once the bars are flat, further silent ticks emit nothing.
    if (heights == m_barHeights)
        return;
    m_barHeights = heights;
    Q_EMIT barHeightsChanged();
}
