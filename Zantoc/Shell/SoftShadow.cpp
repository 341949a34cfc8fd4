/*
 * Paints the blurred shadow of a rounded rectangle by blurring a small tile once and stretching it
 * to the item's size. paint() builds the tile when m_tile is null and lets paintStretched() draw
 * it in nine parts; an item too small for the tile's corners is blurred directly. The setters drop
 * the tile through shapeChange(), while a mere resize reuses it. render() takes the same route
 * into a QImage, but its size is that of the shape alone, whereas the item's size includes the
 * margin around the shape.
 */
#include "Shell/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Box widths whose three passes add up to a Gaussian of standard deviation sigma.
std::array<int, 3> boxesForGauss(double sigma)
{
    constexpr int n = 3;
    // A box of width w has variance (w * w - 1) / 12, and variances add up over the passes; this
    // is the width at which n equal boxes reach sigma squared.
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // An odd width keeps the box centred on its pixel, so the blur does not shift the shape.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // How many boxes must take the lower width for the variances to match. For sigma 4, ideal is
    // about 8.06, lower 7 and upper 9; m is 1.5, rounded to 2, which gives widths 7, 7 and 9.
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int lowerCount = int(std::lround(m));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i)
        sizes[size_t(i)] = i < lowerCount ? lower : upper;
    return sizes;
}

// One box pass along rows (step 1) or columns (step width) of a w × h alpha buffer; outside counts as 0.
void boxPass(const std::vector<float> &in, std::vector<float> &out, int w, int h, int radius, bool rows)
{
    const int lines = rows ? h : w;
    const int length = rows ? w : h;
    const float scale = 1.0f / float(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) { return rows ? line * w + i : i * w + line; };
        float sum = 0;
        // The window of pixel 0 reaches from -radius to radius; the negative part counts as 0, so
        // the sum starts at index 0.
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            sum += in[size_t(at(i))];
        for (int i = 0; i < length; ++i) {
            out[size_t(at(i))] = sum * scale;
            // Sliding the sum keeps the cost per pixel independent of the radius. With radius 1 at
            // i = 2 the sum covers 1 to 3; then 4 enters and 1 leaves.
            const int enter = i + radius + 1;
            const int leave = i - radius;
            if (enter < length)
                sum += in[size_t(at(enter))];
            if (leave >= 0)
                sum -= in[size_t(at(leave))];
        }
    }
}

// A rounded rectangle of `shape` size, drawn `margin` in from every side, blurred and coloured.
QImage blurredShape(QSize shape, int margin, qreal cornerRadius, qreal blur, const QColor &color)
{
    const QSize full(shape.width() + 2 * margin, shape.height() + 2 * margin);
    if (full.isEmpty())
        return {};
    QImage mask(full, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Capped at half the shorter side: a 20 × 10 shape gets at most 5.
        const qreal radius = std::min({cornerRadius, shape.width() / 2.0, shape.height() / 2.0});
        path.addRoundedRect(QRectF(margin, margin, shape.width(), shape.height()), radius, radius);
        p.fillPath(path, Qt::black);
    }
    const int w = full.width();
    const int h = full.height();
    std::vector<float> a(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            a[size_t(y * w + x)] = float(line[x]) / 255.0f;
    }
    if (blur > 0) {
        std::vector<float> b(a.size());
        // A row pass and a column pass make one square box; b holds only the step between, so the
        // result is back in a after each round.
        for (int box : boxesForGauss(blur / 2)) {
            const int radius = (box - 1) / 2;
            boxPass(a, b, w, h, radius, true);
            boxPass(b, a, w, h, radius, false);
        }
    }
    QImage image(full, QImage::Format_ARGB32_Premultiplied);
    const float alpha = float(color.alphaF());
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The running sums can drift slightly past 0 or 1 through rounding. The clamp keeps
            // each channel in range and no colour above alpha, as the premultiplied format
            // requires: red 200 at k = 0.5 is stored as 100 with alpha 128.
            const float k = std::clamp(a[size_t(y * w + x)], 0.0f, 1.0f) * alpha;
            line[x] = qRgba(int(std::lround(color.red() * k)), int(std::lround(color.green() * k)),
                            int(std::lround(color.blue() * k)), int(std::lround(255 * k)));
        }
    }
    return image;
}

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

int SoftShadow::marginFor(qreal blur)
{
    // Three standard deviations, since blurredShape() blurs with a sigma of blur / 2. For blur 8
    // the margin is 12, while the boxes 7, 7 and 9 spread 3 + 3 + 4 = 10 pixels.
    return blur > 0 ? int(std::ceil(1.5 * blur)) : 0;
}

void SoftShadow::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_cornerRadius))
        return;
    m_cornerRadius = radius;
    shapeChange();
}

void SoftShadow::setBlur(qreal blur)
{
    if (qFuzzyCompare(blur, m_blur))
        return;
    m_blur = blur;
    shapeChange();
}

void SoftShadow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    shapeChange();
}

void SoftShadow::shapeChange()
{
    m_tile = {};
    Q_EMIT shapeChanged();
    update();
}

QImage SoftShadow::tile(qreal cornerRadius, qreal blur, const QColor &color, int *corner)
{
    // Beyond `inner` from a side of the shape, neither its rounding nor the blur of that side reaches: rows and
    // columns there are alike, so one of each in the middle stands for all the rest.
    const int margin = marginFor(blur);
    const int inner = int(std::ceil(cornerRadius + margin));
    *corner = margin + inner;
    // With radius 10 and blur 8, margin is 12, inner 22 and corner 34; the side of 45 plus two
    // margins makes a tile of 69, which is two corners and one middle line.
    const int side = 2 * inner + 1;
    return blurredShape(QSize(side, side), margin, cornerRadius, blur, color);
}

void SoftShadow::paintStretched(QPainter *painter, const QImage &tile, int corner, const QRectF &target)
{
    const qreal c = corner;
    const qreal x0 = target.left();
    const qreal y0 = target.top();
    const qreal x1 = target.right() - c;
    const qreal y1 = target.bottom() - c;
    // Callers make sure that the target exceeds two corners both ways, so the middle parts have a
    // positive size.
    const qreal midW = target.width() - 2 * c;
    const qreal midH = target.height() - 2 * c;
    // Source columns and rows: the corner, the one middle line, the far corner.
    const qreal sx[3] = {0, c, c + 1};
    const qreal sw[3] = {c, 1, c};
    const qreal tx[3] = {x0, x0 + c, x1};
    const qreal tw[3] = {c, midW, c};
    const qreal ty[3] = {y0, y0 + c, y1};
    const qreal th[3] = {c, midH, c};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            painter->drawImage(QRectF(tx[col], ty[row], tw[col], th[row]), tile,
                               QRectF(sx[col], sx[row], sw[col], sw[row]));
    }
}

QImage SoftShadow::render(QSizeF shape, qreal cornerRadius, qreal blur, const QColor &color)
{
    const int margin = marginFor(blur);
    const QSize full(int(std::lround(shape.width())) + 2 * margin, int(std::lround(shape.height())) + 2 * margin);
    int corner = 0;
    const QImage small = tile(cornerRadius, blur, color, &corner);
    // blurredShape() adds the margins itself, so they are taken off again here.
    if (full.width() <= 2 * corner || full.height() <= 2 * corner)
        return blurredShape(full - QSize(2 * margin, 2 * margin), margin, cornerRadius, blur, color);
    QImage image(full, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the tile is blended over them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintStretched(&painter, small, corner, QRectF(QPointF(0, 0), QSizeF(full)));
    return image;
}

void SoftShadow::paint(QPainter *painter)
{
    if (m_color.alpha() == 0 || width() <= 0 || height() <= 0)
        return;
    const QRectF target(0, 0, width(), height());
    // m_corner is set together with the tile and belongs to it, so it is read only after this
    // step.
    if (m_tile.isNull())
        m_tile = tile(m_cornerRadius, m_blur, m_color, &m_corner);
    if (width() > 2 * m_corner && height() > 2 * m_corner) {
        paintStretched(painter, m_tile, m_corner, target);
        return;
    }
    // Too small for the tile's corners: blurred at its own size.
    const int margin = marginFor(m_blur);
    // With blur 8, a 60 wide item leaves a shape of 36, and the margins bring the image back to
    // 60.
    painter->drawImage(QPointF(0, 0),
                       blurredShape(QSize(int(std::lround(width())) - 2 * margin,
                                          int(std::lround(height())) - 2 * margin),
                                    margin, m_cornerRadius, m_blur, m_color));
}
