#include "Shell/SoftShadow.h"
#include "Shell/SymbolIcon.h"
#include "Shell/TemplateImage.h"
#include "Shell/Theme.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QStringList s_svgWarnings;

void collectSvgWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && QByteArray(context.category ? context.category : "").startsWith("qt.svg"))
        s_svgWarnings << message;
}

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}
} // namespace

class TestArtwork : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyDrawingLoadsWithoutWarning_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &folder : {u"symbols"_s, u"images"_s}) {
            QDirIterator it(u":/qt/qml/Zantoc/Resources/"_s + folder, {u"*.svg"_s});
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(path.section(u'/', -2))) << path;
            }
        }
    }

    void everyDrawingLoadsWithoutWarning()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray svg = file.readAll();
        // Symbols and the wordmark are drawn in the colour the view gives, not in a colour of their own.
        if (path.contains(u"/symbols/"_s) || path.endsWith(u"ZantocWordmark.svg"_s))
            QVERIFY(svg.contains("currentColor"));
        svg.replace("currentColor", "#000000");
        s_svgWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectSvgWarnings);
        QSvgRenderer renderer(svg);
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        qInstallMessageHandler(previous);
        QVERIFY(renderer.isValid());
        QVERIFY2(s_svgWarnings.isEmpty(), qPrintable(s_svgWarnings.join(u'\n')));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += alphaAt(image, x, y) > 128;
        QVERIFY2(inked > 20, "draws next to nothing");
    }

    void trayAndBubbleSymbolsExist()
    {
        // The tray panel's five commands, the bubble's translate badge and its warning.
        for (const QString &name : {u"arrow.up.forward.app"_s, u"clock"_s, u"gearshape"_s,
                                    u"arrow.triangle.2.circlepath"_s, u"xmark.circle"_s, u"translate"_s,
                                    u"exclamationmark.triangle.fill"_s})
            QVERIFY2(!SymbolIcon::symbolSource(name).isEmpty(), qPrintable(name));
        QVERIFY(SymbolIcon::symbolSource(u"../images/ZantocWordmark"_s).isEmpty());
    }

    void wordmarkIsATemplateInTheGivenColour()
    {
        TemplateImage wordmark;
        wordmark.setName(u"ZantocWordmark"_s);
        QVERIFY(wordmark.valid());
        QVERIFY(wordmark.aspectRatio() > 2);
        const QColor accent = Theme::tokenValue(u"accent"_s, false);
        wordmark.setColor(accent);
        wordmark.setSize(QSizeF(36 * wordmark.aspectRatio(), 36));
        QImage image(wordmark.size().toSize(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        wordmark.paint(&painter);
        painter.end();
        int solid = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) < 255)
                    continue;
                ++solid;
                QCOMPARE(QColor(pixel).rgb(), accent.rgb());
            }
        }
        QVERIFY(solid > 200);
    }

    void softShadowFallsOffAcrossTheEdge()
    {
        const QColor colour(0, 0, 0, 128);
        // blur 8: a deviation of 4, so the shadow reaches 12 beyond the shape.
        QCOMPARE(SoftShadow::marginFor(8), 12);
        const QImage small = SoftShadow::render(QSizeF(200, 100), 16, 8, colour);
        QCOMPARE(small.size(), QSize(224, 124));
        // Full inside, half on the edge, nothing at the far end of the margin.
        QVERIFY(qAbs(alphaAt(small, 112, 62) - 128) <= 1);
        QVERIFY(qAbs(alphaAt(small, 12, 62) - 64) <= 10);
        QVERIFY(alphaAt(small, 0, 62) <= 1);
        QVERIFY(alphaAt(small, 0, 0) <= 1);
        for (int x = 1; x <= 24; ++x)
            QVERIFY(alphaAt(small, x, 62) >= alphaAt(small, x - 1, 62));
        // The rounded corner stays rounded: at the shape's corner point the shadow is well under the straight edge's.
        QVERIFY(alphaAt(small, 12, 12) < alphaAt(small, 12, 62) / 2);

        // A larger shape shows the same corners and the same edge: only the middle is longer.
        const QImage large = SoftShadow::render(QSizeF(500, 300), 16, 8, colour);
        for (int x = 0; x < 60; ++x) {
            for (int y = 0; y < 60; ++y)
                QCOMPARE(large.pixel(x, y), small.pixel(x, y));
            QCOMPARE(large.pixel(x, 162), small.pixel(x, 62));
            QCOMPARE(large.pixel(large.width() - 1 - x, large.height() - 1 - x),
                     small.pixel(small.width() - 1 - x, small.height() - 1 - x));
        }
        // A shape too small for the corners is blurred as it is.
        const QImage tiny = SoftShadow::render(QSizeF(20, 10), 6, 8, colour);
        QCOMPARE(tiny.size(), QSize(44, 34));
        QVERIFY(alphaAt(tiny, 22, 17) > 20);
        QVERIFY(alphaAt(tiny, 0, 0) <= 1);
    }
};

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
