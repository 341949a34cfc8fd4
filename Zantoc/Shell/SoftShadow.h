#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

/**
 * @brief The soft shadow of a rounded rectangle, painted: the shape blurred with a Gaussian whose standard
 * deviation is half of `blur` (a shadow's radius), in `color` (its alpha included).
 *
 * The item covers the shape plus margin() on every side, where the blur fades out. For the software renderer, which
 * has no shader effects: the blur is worked out once for the corner radius, blur and colour, as one small tile
 * whose corners, edges and middle are stretched over the item, so a size change costs no new blur.
 */
class SoftShadow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal margin READ margin NOTIFY shapeChanged)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);

    [[nodiscard]] qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    [[nodiscard]] qreal blur() const { return m_blur; }
    void setBlur(qreal blur);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    /** How far the shadow reaches beyond the shape: three standard deviations, in whole pixels. */
    [[nodiscard]] qreal margin() const { return marginFor(m_blur); }
    [[nodiscard]] static int marginFor(qreal blur);

    /**
     * The shadow of a `shape` sized rounded rectangle, as an image of the shape plus marginFor(blur) on every side:
     * the tile stretched to that size.
     */
    [[nodiscard]] static QImage render(QSizeF shape, qreal cornerRadius, qreal blur, const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    /** The blurred corner tile for the current corner radius, blur and colour; *corner receives the corner size. */
    static QImage tile(qreal cornerRadius, qreal blur, const QColor &color, int *corner);
    static void paintStretched(QPainter *painter, const QImage &tile, int corner, const QRectF &target);
    void shapeChange();

    qreal m_cornerRadius = 0;
    qreal m_blur = 0;
    QColor m_color = Qt::transparent;
    QImage m_tile;
    int m_corner = 0;
};
