// The views' shadows where Qt Quick renders through a graphics API (here OpenGL, Mesa's software rasteriser on the
// test's X server), which draws them with DropShadow; the other tests run the software renderer, which paints them.
#include "QuickTestWindow.h"
#include "Shell/Theme.h"

#include <QSGRendererInterface>

using namespace Qt::StringLiterals;

class TestShadowOpenGL : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dropShadowUnderTheToast()
    {
        QuickTestWindow view(QSize(600, 400));
        QVERIFY(view.loadQml(u"import QtQuick\nimport Zantoc\nRectangle { color: Theme.background\n"
                             "ToastView { objectName: \"plate\"; x: 150; y: 150; message: \"Copied to clipboard\" }\n}"_s));
        QVERIFY(view.waitForFrame());
        QCOMPARE(view.window()->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        QQuickItem *toast = view.findItem(u"plate"_s);
        QObject *dropShadow = view.find(u"dropShadow"_s);
        QVERIFY(toast && dropShadow);
        QTRY_VERIFY(dropShadow->property("item").value<QObject *>());
        QVERIFY(!view.findItem(u"softShadow"_s)->isVisible());
        QVERIFY(view.waitForFrame());
        const qreal x = toast->width() / 2;
        const QColor below = view.colorAt(toast, QPointF(x, toast->height() + 3));
        const QColor above = view.colorAt(toast, QPointF(x, -3));
        const QColor far = view.colorAt(toast, QPointF(x, toast->height() + 60));
        QCOMPARE(far.rgb(), Theme::shared()->background().rgb());
        QVERIFY2(QuickTestWindow::colorDistance(below, far) > QuickTestWindow::colorDistance(above, far)
                     && QuickTestWindow::colorDistance(below, far) >= 3,
                 qPrintable(below.name() + u" "_s + above.name() + u" "_s + far.name()));
        QVERIFY(view.saveScreenshot(u"shadow-opengl-toast-light"_s));
        view.setDark(true);
        QVERIFY(view.saveScreenshot(u"shadow-opengl-toast-dark"_s));
        QVERIFY(view.failOnWarning());
    }
};

int main(int argc, char **argv)
{
    QuickTestEnvironment environment;
    if (!environment.start())
        return 1;
    // OpenGL in place of the software renderer the environment chose.
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("QSG_RHI_BACKEND", "opengl");
    QApplication app(argc, argv);
    TestShadowOpenGL test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shadowopengl.moc"
