// The built app started on a session that lacks something: without an X11 display it says so in one line and exits
// 1; without a sound server or a session bus it starts and says what is missing on the terminal. It keeps its log
// files in the test's folder, never in the user's /tmp/zantoc-* files. At each start it brings its autostart entry
// in line with Launch at Login.

#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"
#include "Core/LaunchAtLogin.h"
#include "Core/SettingsSuites.h"
#include "CrashLogText.h"
#include "Platform/AutostartEntry.h"
#include "ProcessRun.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 20000;
} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT
    std::optional<TestEnv> m_env;

    /** Starts the app on a display of its own and lets it run until its launch has reached its last step. */
    bool startAndStop(const QProcessEnvironment &environment)
    {
        const qsizetype before = crashLogText().count(u"[BubblePanelManager] state="_s);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(ZANTOC_APP_BIN), {});
        if (!app.waitForStarted(kWaitMs))
            return false;
        const bool launched = QTest::qWaitFor(
            [&] {
                return crashLogText().count(u"[BubblePanelManager] state="_s) > before
                    || app.state() == QProcess::NotRunning;
            },
            kWaitMs);
        const bool running = app.state() == QProcess::Running;
        app.terminate(); // SIGTERM by its pid
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
        return launched && running;
    }

    /** The environment of a start from a terminal: Qt's default platform, none of the test run's settings. */
    static QProcessEnvironment terminal()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QUICK_BACKEND"_s);
        environment.remove(u"QSG_RHI_BACKEND"_s);
        return environment;
    }

    /** The terminal's environment on the given X server, with no sound server and no session bus to reach. */
    QProcessEnvironment onDisplayWithoutServers(const XvfbFixture &xvfb) const
    {
        QProcessEnvironment environment = terminal();
        environment.insert(u"DISPLAY"_s, xvfb.display());
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + m_env->path() + u"/no-pulse"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_env->path() + u"/no-bus"_s);
        return environment;
    }

private Q_SLOTS:
    void initTestCase() { m_env.emplace(); }

    void withoutDisplayOneLineAndExitOne_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("line");
        QTest::newRow("DISPLAY not set") << QString()
                                         << u"Zantoc needs an X11 session: DISPLAY is not set. Start it from a "
                                            "desktop session.\n"_s;
        QTest::newRow("no X server at DISPLAY")
            << u":65000"_s
            << u"Zantoc needs an X11 session: the display \":65000\" named by DISPLAY cannot be opened.\n"_s;
    }
    void withoutDisplayOneLineAndExitOne()
    {
        QFETCH(QString, display);
        QFETCH(QString, line);
        QProcessEnvironment environment = terminal();
        if (!display.isEmpty())
            environment.insert(u"DISPLAY"_s, display);
        QProcess app;
        app.setProcessEnvironment(environment);
        QVERIFY2(runToEnd(app, QStringLiteral(ZANTOC_APP_BIN), {}, kWaitMs), "the app did not exit");
        QCOMPARE(app.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(app.readAllStandardError()), line);
    }

    void startsWithoutSoundServerOrSessionBus()
    {
        XvfbFixture xvfb;
        QVERIFY(xvfb.start());
        QProcessEnvironment environment = onDisplayWithoutServers(xvfb);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(ZANTOC_APP_BIN), {});
        QVERIFY(app.waitForStarted(kWaitMs));
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT(
            (errors += app.readAllStandardError()).count('\n') >= 2 || app.state() == QProcess::NotRunning, kWaitMs);
        // It keeps running: its launch gets as far as the live-feedback bubble, the last step before the event loop,
        // and it is still there. The screens tell the user the rest.
        QTRY_VERIFY_WITH_TIMEOUT(
            crashLogText().contains(u"[BubblePanelManager] state="_s) || app.state() == QProcess::NotRunning, kWaitMs);
        const bool running = app.state() == QProcess::Running;
        errors += app.readAllStandardError();
        app.terminate(); // SIGTERM by its pid
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
        QVERIFY2(running, errors.constData());
        const QList<QByteArray> lines = errors.split('\n');
        const auto has = [&](const QByteArray &start) {
            return std::count_if(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith(start); });
        };
        QCOMPARE(has("Zantoc: no PulseAudio or PipeWire sound server answers ("), 1);
        QCOMPARE(has("Zantoc: no D-Bus session bus answers (DBUS_SESSION_BUS_ADDRESS); it starts without one"), 1);

        // Its diagnostic log went to the test's folder (a development-build setting the tests set), so not to the
        // user's /tmp/zantoc-* files.
        QVERIFY(QFileInfo::exists(CrashLogger::fileURL()));
        QVERIFY(CrashLogger::fileURL().startsWith(m_env->logFolder()));
        QVERIFY(!crashLogText().isEmpty());
        // Xvfb has no direct rendering: the app draws in software rather than through llvmpipe.
        QVERIFY(crashLogText().contains(u"[Launch] Qt Quick renders in software"_s));
    }

    // The entry follows the stored switch at every start: written when missing, rewritten when it starts another
    // binary (an older install), removed when the switch is off.
    void autostartEntryFollowsLaunchAtLogin()
    {
        XvfbFixture xvfb;
        QVERIFY(xvfb.start());
        QProcessEnvironment environment = onDisplayWithoutServers(xvfb);
        const QString appId = BuildChannel::appId();
        const QString current = AutostartEntry::text(BuildChannel::displayName(),
                                                     QFileInfo(QStringLiteral(ZANTOC_APP_BIN)).canonicalFilePath());
        const auto setFlag = [](bool on) {
            const SettingsSuites::Suites suites = SettingsSuites::make();
            suites.standard->setValue(LaunchAtLogin::settingsKey, on);
            suites.standard->sync();
        };

        setFlag(true);
        QCOMPARE(AutostartEntry::write(appId, AutostartEntry::text(u"Zantoc"_s, u"/opt/zantoc-0.9/zantoc"_s)),
                 QString());
        QVERIFY(startAndStop(environment));
        QCOMPARE(AutostartEntry::read(appId), std::optional(current));

        QVERIFY(QFile::remove(AutostartEntry::path(appId)));
        QVERIFY(startAndStop(environment));
        QCOMPARE(AutostartEntry::read(appId), std::optional(current));

        setFlag(false);
        QVERIFY(startAndStop(environment));
        QVERIFY(!QFileInfo::exists(AutostartEntry::path(appId)));
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
