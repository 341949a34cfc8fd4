/*
 * Reads SVG text from the app's Qt resources and paints it in a single colour. setName() loads the
 * bytes once and keeps them, so paint() works from memory, and an empty array stands for "nothing
 * to draw". The static loading and tinting functions hold no state, and TemplateImage draws
 * through them too.
 */
#include "Shell/SymbolIcon.h"

#include <QFile>
#include <QPainter>
#include <QQmlInfo>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

SymbolIcon::SymbolIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

QByteArray SymbolIcon::symbolSource(const QString &name)
{
    return svgSource(u"symbols"_s, name);
}

QByteArray SymbolIcon::svgSource(const QString &folder, const QString &name)
{
    // Names are the symbol or image names ("house.fill"); anything that could leave the folder is none.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return {};
    QFile file(u":/qt/qml/Zantoc/Resources/"_s + folder + u'/' + name + u".svg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void SymbolIcon::paintTinted(QPainter *painter, const QByteArray &svg, const QColor &color, const QRectF &target)
{
    QByteArray source = svg;
    // The colour goes into the SVG text as plain #rrggbb, which drops its alpha; the painter's
    // opacity below brings it back. Half-transparent red becomes "#ff0000" drawn at about 0.5.
    source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(source);
    if (!renderer.isValid())
        return;
    painter->setOpacity(color.alphaF());
    renderer.render(painter, target);
}

void SymbolIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_svg = symbolSource(name);
    if (!name.isEmpty() && m_svg.isEmpty())
        qmlWarning(this) << "no symbol named " << name;
    Q_EMIT nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolIcon::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    Q_EMIT sizeChanged();
}

void SymbolIcon::paint(QPainter *painter)
{
    if (m_svg.isEmpty())
        return;
    // Keeps the symbol square and centred: a 30 × 20 item gives side 20 and a target starting at
    // (5, 0).
    const qreal side = std::min(width(), height());
    paintTinted(painter, m_svg, m_color, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}
