/*
 * Paints a named SVG image in one colour, fitted into the item. setName() loads the text through
 * SymbolIcon and takes the image's natural size from its view box; that size then drives the
 * implicit size, the aspect ratio and the fitting in paint().
 */
#include "Shell/TemplateImage.h"

#include "Shell/SymbolIcon.h"

#include <QQmlInfo>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

TemplateImage::TemplateImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void TemplateImage::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_svg = SymbolIcon::svgSource(u"images"_s, name);
    m_size = m_svg.isEmpty() ? QSizeF() : QSizeF(QSvgRenderer(m_svg).viewBoxF().size());
    if (!name.isEmpty() && m_svg.isEmpty())
        qmlWarning(this) << "no image named " << name;
    setImplicitSize(m_size.width(), m_size.height());
    Q_EMIT nameChanged();
    update();
}

void TemplateImage::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

qreal TemplateImage::aspectRatio() const
{
    // An empty size covers both no image and a zero side, so the division never meets a zero
    // height.
    return m_size.isEmpty() ? 1.0 : m_size.width() / m_size.height();
}

void TemplateImage::paint(QPainter *painter)
{
    if (m_svg.isEmpty() || m_size.isEmpty())
        return;
    // A 40 × 20 image in a 100 × 100 item is fitted to 100 × 50 and starts at y = 25.
    const QSizeF fitted = m_size.scaled(size(), Qt::KeepAspectRatio);
    SymbolIcon::paintTinted(painter, m_svg, m_color,
                            QRectF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                                   fitted.height()));
}
