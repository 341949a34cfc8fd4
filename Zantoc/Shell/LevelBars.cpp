#include "LevelBars.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

double LevelBars::easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

LevelBars::LevelBars(QQuickItem *parent)
    : LevelBars(Clock::shared(), parent)
{
}

LevelBars::LevelBars(Clock *clock, QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_clock(clock)
    , m_bars(WaveformEngine::barCount)
{
    setAntialiasing(true);
    for (Bar &bar : m_bars)
        bar.from = bar.to = WaveformEngine::flatHeight;
    updateSize();
}

LevelBars::~LevelBars()
{
    if (m_clock && m_frameTimer)
        m_clock->cancel(m_frameTimer);
}

qint64 LevelBars::nowMs() const
{
    return m_clock ? m_clock->monotonicMs() : 0;
}

void LevelBars::setEngine(WaveformEngine *engine)
{
    if (engine == m_engine)
        return;
    disconnect(m_heightsConnection);
    m_engine = engine;
    if (engine) {
        m_heightsConnection = connect(engine, &WaveformEngine::barHeightsChanged, this, &LevelBars::retarget);
        // The first heights are shown as they are, without easing in from nothing.
        const QList<qreal> heights = engine->barHeights();
        for (qsizetype i = 0; i < m_bars.size() && i < heights.size(); ++i)
            m_bars[i] = {heights[i], heights[i], nowMs()};
        update();
    }
    Q_EMIT engineChanged();
}

void LevelBars::setBarScale(qreal s)
{
    if (qFuzzyCompare(s, m_scale))
        return;
    m_scale = s;
    updateSize();
    update();
    Q_EMIT barScaleChanged();
}

void LevelBars::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void LevelBars::updateSize()
{
    setImplicitWidth(WaveformEngine::barCount * 3 * m_scale + (WaveformEngine::barCount - 1) * 3 * m_scale);
    setImplicitHeight(tallestBar);
}

double LevelBars::heightOf(const Bar &bar, qint64 now) const
{
    const double progress = double(now - bar.startMs) / double(easeMs);
    // A settled bar stands exactly at its height.
    return progress >= 1 ? bar.to : bar.from + (bar.to - bar.from) * easeInOut(progress);
}

QList<qreal> LevelBars::shownHeights() const
{
    QList<qreal> heights;
    const qint64 now = nowMs();
    for (const Bar &bar : m_bars)
        heights.append(heightOf(bar, now));
    return heights;
}

bool LevelBars::isAnimating() const
{
    const qint64 now = nowMs();
    return std::any_of(m_bars.cbegin(), m_bars.cend(),
                       [now](const Bar &bar) { return bar.from != bar.to && now - bar.startMs < easeMs; });
}

void LevelBars::retarget()
{
    if (!m_engine)
        return;
    const QList<qreal> heights = m_engine->barHeights();
    const qint64 now = nowMs();
    for (qsizetype i = 0; i < m_bars.size() && i < heights.size(); ++i) {
        Bar &bar = m_bars[i];
        if (heights[i] == bar.to)
            continue;
        // From where the bar is now, so an interrupted change never jumps.
        bar = {heightOf(bar, now), heights[i], now};
    }
    requestFrame();
}

qint64 LevelBars::frameIntervalMs(QSGRendererInterface::GraphicsApi api)
{
    return api == QSGRendererInterface::Software ? 1000 / 15 : 1000 / 30;
}

qint64 LevelBars::frameIntervalMs() const
{
    const QQuickWindow *shownIn = window();
    return frameIntervalMs(shownIn ? shownIn->rendererInterface()->graphicsApi() : QSGRendererInterface::Unknown);
}

void LevelBars::requestFrame()
{
    if (!m_clock) {
        update();
        return;
    }
    // The engine's ticks come 33 or 34 ms apart, give or take a few: a tick about one frame interval after the last
    // frame draws, one sooner leaves its change to the next.
    const qint64 now = nowMs();
    const qint64 interval = frameIntervalMs();
    if (!m_lastFrameMs || now - *m_lastFrameMs >= interval - tickLeewayMs)
        drawFrame(now);
    // The meter's own frames draw what no tick did: a change left for later, or one still easing after the last
    // tick. Each tick pushes them back, so while the engine ticks they never come.
    if (m_frameTimer)
        m_clock->cancel(m_frameTimer);
    m_frameTimer = m_clock->schedule(interval, this, [this] { onFrame(); });
}

void LevelBars::onFrame()
{
    m_frameTimer = 0;
    drawFrame(nowMs());
    // The frame after the last change's end draws the bars settled.
    if (isAnimating())
        m_frameTimer = m_clock->schedule(frameIntervalMs(), this, [this] { onFrame(); });
}

void LevelBars::drawFrame(qint64 now)
{
    m_lastFrameMs = now;
    ++m_frames;
    update();
}

void LevelBars::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    const qreal width = 3 * m_scale;
    const qreal radius = 1.5 * m_scale;
    const qreal middle = height() / 2;
    const QList<qreal> heights = shownHeights();
    for (qsizetype i = 0; i < heights.size(); ++i) {
        const QRectF bar(i * 2 * width, middle - heights[i] / 2, width, heights[i]);
        painter->drawRoundedRect(bar, radius, radius);
    }
}
