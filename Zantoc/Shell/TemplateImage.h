#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

/**
 * @brief One of the app's images drawn as a template: an SVG under Resources/images/<name>.svg, drawn in
 * "currentColor", painted in `color`, scaled to fit the item with its aspect ratio kept and centred.
 *
 * Its implicit size is the image's own; `aspectRatio` is its width over its height (1 for no image). An unknown name
 * paints nothing and is reported as a QML warning.
 */
class TemplateImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY nameChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)

public:
    explicit TemplateImage(QQuickItem *parent = nullptr);

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal aspectRatio() const;
    [[nodiscard]] bool valid() const { return !m_svg.isEmpty(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QByteArray m_svg;
    QSizeF m_size;
    QColor m_color = Qt::black;
};
