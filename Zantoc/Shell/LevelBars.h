#pragma once

#include "Platform/Clock.h"
#include "Shell/WaveformEngine.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

/**
 * @brief The level meter's nine bars drawn as one item: bar i is a rounded rectangle of width 3 × s, corner radius
 * 1.5 × s and the height the engine gives it, centred vertically, 3 × s apart.
 *
 * A change of a bar's height is eased in and out over 0.06 s from the height shown at that moment. The bars are
 * drawn at the engine's 30 Hz: with each tick that changed a height, and on frames of the same rate while the last
 * change still eases; nothing is drawn while nothing moves. A meter on screen so costs one small repaint per tick
 * instead of a display-rate animation of nine items.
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
    static constexpr qint64 frameMs = 1000 / 30;
    static constexpr double tallestBar = 22;

    /** Quadratic ease-in-out of progress t (0 to 1). */
    [[nodiscard]] static double easeInOut(double t);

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
    /** Frames drawn so far. */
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
    void updateSize();

    QPointer<Clock> m_clock;
    QPointer<WaveformEngine> m_engine;
    QMetaObject::Connection m_heightsConnection;
    QList<Bar> m_bars;
    qreal m_scale = 1;
    QColor m_color = Qt::black;
    Clock::TimerId m_frameTimer = 0;
    int m_frames = 0;
};
