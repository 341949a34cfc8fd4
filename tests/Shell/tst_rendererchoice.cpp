// Qt Quick renders in software on an X server without direct rendering, where OpenGL would be Mesa's llvmpipe, and
// keeps a renderer the user chose. On Xvfb (no DRI) the app's windows draw through the software renderer and the
// process never loads a GL driver.

#include "Shell/RendererChoice.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
bool g_applied = false;
} // namespace

class TestRendererChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void useSoftware_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("userChose");
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<bool>("software");
        const QStringList xvfb{u"BIG-REQUESTS"_s, u"GLX"_s, u"RANDR"_s, u"XInputExtension"_s, u"XTEST"_s};
        QTest::newRow("Xvfb, default platform") << QString() << false << xvfb << true;
        QTest::newRow("Xvfb, xcb with options") << u"xcb:foo=1"_s << false << xvfb << true;
        QTest::newRow("DRI3") << QString() << false << (xvfb + QStringList{u"DRI3"_s}) << false;
        QTest::newRow("DRI2 only") << u"xcb"_s << false << (xvfb + QStringList{u"DRI2"_s}) << false;
        QTest::newRow("NVIDIA's own GLX") << QString() << false << (xvfb + QStringList{u"NV-GLX"_s}) << false;
        QTest::newRow("the user chose a renderer") << QString() << true << xvfb << false;
        QTest::newRow("Wayland") << u"wayland"_s << false << xvfb << false;
        QTest::newRow("offscreen") << u"offscreen"_s << false << xvfb << false;
        QTest::newRow("no server answered") << QString() << false << QStringList() << false;
    }
    void useSoftware()
    {
        QFETCH(QString, platform);
        QFETCH(bool, userChose);
        QFETCH(QStringList, extensions);
        QFETCH(bool, software);
        QCOMPARE(RendererChoice::useSoftware({platform, userChose, extensions}), software);
    }

    void windowsOnXvfbRenderInSoftware()
    {
        QVERIFY(g_applied);
        QQuickWindow window;
        window.setColor(Qt::darkBlue);
        window.resize(200, 120);
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        window.show();
        QTRY_VERIFY(frames.count() > 0);
        QCOMPARE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        QFile maps(u"/proc/self/maps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("_dri.so") && !mapped.contains("libLLVM"), "a GL driver was loaded");
    }

    void userChoiceIsKept()
    {
        qputenv("QSG_RHI_BACKEND", "opengl");
        const bool applied = RendererChoice::apply();
        qunsetenv("QSG_RHI_BACKEND");
        QVERIFY(!applied);
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(argc, argv, [&](TestEnv &) {
        // As the app starts from a desktop session: no renderer chosen by the user.
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QSG_RHI_BACKEND");
        g_applied = RendererChoice::apply();
        QApplication app(argc, argv);
        TestRendererChoice test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_rendererchoice.moc"
