#pragma once

#include "Platform/Clock.h"
#include "Shell/WaveformEngine.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSGRendererInterface>
#include <QtQml/qqmlregistration.h>

#include <optional>

/**
 * @brief The level meter's nine bars drawn as one item: bar i is a rounded rectangle of width 3 × s, corner radius
 * 1.5 × s and the height the engine gives it, centred vertically, 3 × s apart.
 *
 * A change of a bar's height is eased in and out over 0.06 s from the height shown at that moment. A change is
 * drawn with the engine tick that brought it, and while it still eases after the last tick the meter draws frames
 * of its own; nothing is drawn while nothing moves. A meter on screen so costs one small repaint per tick instead of
 * a display-rate animation of nine items.
 *
 * Drawn by Qt Quick's software renderer (an X server without direct rendering, such as Xvfb or a VNC server) only
 * every second tick draws, 15 frames a second. There every frame is a trip through the window's backing store and
 * the X server that costs far more than the bars themselves, whatever is drawn; the engine still ticks at 30 Hz and
 * each frame shows the bars eased to its moment.
 */
class LevelBars : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(WaveformEngine *engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(qreal s READ barScale WRITE setBarScale NOTIFY barScaleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    static constexpr qint64 easeMs = 60;
    /** How far a tick may come before its place on the frame grid and still draw. */
    static constexpr qint64 tickLeewayMs = 4;
    static constexpr double tallestBar = 22;

    /** Quadratic ease-in-out of progress t (0 to 1). */
    [[nodiscard]] static double easeInOut(double t);
    /** The shortest time between two frames of a meter drawn through `api`. */
    [[nodiscard]] static qint64 frameIntervalMs(QSGRendererInterface::GraphicsApi api);

    explicit LevelBars(QQuickItem *parent = nullptr);
    LevelBars(Clock *clock, QQuickItem *parent);
    ~LevelBars() override;

    [[nodiscard]] WaveformEngine *engine() const { return m_engine; }
    void setEngine(WaveformEngine *engine);
    [[nodiscard]] qreal barScale() const { return m_scale; }
    void setBarScale(qreal s);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);

    /** The heights drawn now, left to right. */
    [[nodiscard]] QList<qreal> shownHeights() const;
    /** Whether a change is still easing (frames are due). */
    [[nodiscard]] bool isAnimating() const;
    /** The shortest time between two frames of this meter, for the renderer of its window (none: 30 a second). */
    [[nodiscard]] qint64 frameIntervalMs() const;
    /** Frames asked of the window so far. */
    [[nodiscard]] int frameCount() const { return m_frames; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void engineChanged();
    void barScaleChanged();
    void colorChanged();

private:
    struct Bar {
        double from = 0;
        double to = 0;
        qint64 startMs = 0;
    };
    [[nodiscard]] double heightOf(const Bar &bar, qint64 nowMs) const;
    [[nodiscard]] qint64 nowMs() const;
    void retarget();
    void requestFrame();
    void onFrame();
    void drawFrame(qint64 now);
    void updateSize();

    QPointer<Clock> m_clock;
    QPointer<WaveformEngine> m_engine;
    QMetaObject::Connection m_heightsConnection;
    QList<Bar> m_bars;
    qreal m_scale = 1;
    QColor m_color = Qt::black;
    Clock::TimerId m_frameTimer = 0;
    std::optional<qint64> m_lastFrameMs;
    int m_frames = 0;
};
