#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

/**
 * @brief One of the app's symbols (an SVG under Resources/symbols/<name>.svg, drawn in "currentColor"), painted in
 * `color` at the item's size. Its implicit size is `size` × `size`; an unknown name paints nothing and is reported
 * as a QML warning.
 */
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal size() const { return m_size; }
    void setSize(qreal size);
    [[nodiscard]] bool valid() const { return !m_svg.isEmpty(); }

    /** The SVG text of a symbol, or an empty array when the app has no symbol of that name. */
    [[nodiscard]] static QByteArray symbolSource(const QString &name);
    /** The SVG text of resource image `folder`/<name>.svg, or an empty array when there is none. */
    [[nodiscard]] static QByteArray svgSource(const QString &folder, const QString &name);
    /** Paints an SVG drawn in "currentColor" in `color` (its alpha included) into `target`. */
    static void paintTinted(QPainter *painter, const QByteArray &svg, const QColor &color, const QRectF &target);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QByteArray m_svg;
    QColor m_color = Qt::black;
    qreal m_size = 16;
};
