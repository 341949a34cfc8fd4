// The built app registered as the handler of its sign-in callback scheme (scripts/register-url-handler.sh), and the
// desktop starting it from that registration with the callback URL: xdg-open in its generic mode (a plain window
// manager, no desktop environment) and GLib's launcher, on private XDG folders. The started app hands the URL to the
// running instance, which lives in this test.

#include "ProcessRun.h"
#include "Shell/SingleInstance.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 20000;
const QString kUrl = u"zantoc-mac://auth/callback?code=abc&state=def"_s;
} // namespace

class TestUrlHandler : public QObject
{
    Q_OBJECT
    std::optional<TestEnv> m_env;
    std::unique_ptr<SingleInstance> m_running;

    static QString script() { return QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/register-url-handler.sh"); }
    QString desktopFile() const { return m_env->path() + u"/data/applications/zantoc.desktop"_s; }

    /** No desktop environment, no browser to fall back on, no session bus to start, no system-wide handlers. */
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(u"XDG_CURRENT_DESKTOP"_s, u"X-Generic"_s);
        environment.insert(u"XDG_DATA_DIRS"_s, m_env->path() + u"/system-data"_s);
        environment.insert(u"XDG_CONFIG_DIRS"_s, m_env->path() + u"/system-config"_s);
        environment.insert(u"BROWSER"_s, u"false"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_env->path() + u"/no-bus"_s);
        return environment;
    }

    /** Runs a program to its end in the event loop, so the running instance here can take the URL meanwhile. */
    static int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   QByteArray *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const bool ended = runToEnd(process, program, arguments, kWaitMs);
        const QByteArray text = process.readAll();
        if (output)
            *output = text;
        if (!ended || process.exitCode() != 0)
            qWarning().noquote() << program << arguments << "said:" << text;
        return ended ? process.exitCode() : -1;
    }

    /** Registers program through the script; returns the Exec line it wrote. */
    QString registerHandler(const QString &program)
    {
        const int exitCode = run(u"bash"_s, {script(), program}, environment());
        [&] { QCOMPARE(exitCode, 0); }();
        QFile file(desktopFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line);
        }
        return {};
    }

    /** A program at path that starts the built app with its arguments. */
    static bool writeLauncher(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\nexec '" ZANTOC_APP_BIN "' \"$@\"\n");
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        QDir().mkpath(m_env->path() + u"/system-data"_s);
        QDir().mkpath(m_env->path() + u"/system-config"_s);
        // The app started with the URL finds the running instance at the socket of the private runtime folder.
        m_running = std::make_unique<SingleInstance>();
        QVERIFY(m_running->listen());
    }

    void cleanupTestCase() { m_running.reset(); }

    void xdgOpenInGenericModeStartsTheRegisteredApp()
    {
        const QString binary = QFileInfo(QStringLiteral(ZANTOC_APP_BIN)).canonicalFilePath();
        QCOMPARE(registerHandler(QStringLiteral(ZANTOC_APP_BIN)), u"Exec="_s + binary + u" %u"_s);
        QByteArray handler;
        QCOMPARE(
            run(u"xdg-mime"_s, {u"query"_s, u"default"_s, u"x-scheme-handler/zantoc-mac"_s}, environment(), &handler),
            0);
        QCOMPARE(handler.trimmed(), "zantoc.desktop"_ba);

        QSignalSpy received(m_running.get(), &SingleInstance::urlReceived);
        QProcessEnvironment environment = this->environment();
        environment.insert(u"DISPLAY"_s, u":65000"_s); // the generic mode asks for one; the app only hands over
        QCOMPARE(run(u"xdg-open"_s, {kUrl}, environment), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
        QCOMPARE(received.first().first().toString(), kUrl);
    }

    // The desktop-entry rules: a program path with a reserved character is quoted, with " ` $ and \ escaped inside,
    // and the backslashes doubled again for the string value; "%" is doubled.
    void pathsWithReservedCharactersAreQuoted_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("launch");
        QTest::newRow("space") << u"my build"_s << u"\"%1/my build/zantoc\""_s << true;
        QTest::newRow("quote, dollar, backslash, backtick")
            << u"a\"b$c\\d`e"_s << u"\"%1/a\\\\\"b\\\\$c\\\\\\\\d\\\\`e/zantoc\""_s << true;
        QTest::newRow("shell characters") << u"x&y;z(1)#"_s << u"\"%1/x&y;z(1)#/zantoc\""_s << true;
        // GLib looks the program up before expanding "%%", so nothing launches this one; the text is what counts.
        QTest::newRow("percent") << u"100%"_s << u"%1/100%%/zantoc"_s << false;
    }
    void pathsWithReservedCharactersAreQuoted()
    {
        QFETCH(QString, folder);
        QFETCH(QString, written);
        QFETCH(bool, launch);
        const QString root = m_env->path() + u"/launchers"_s;
        const QString launcher = root + u'/' + folder + u"/zantoc"_s;
        QVERIFY(writeLauncher(launcher));
        QCOMPARE(registerHandler(launcher), u"Exec="_s + written.arg(root) + u" %u"_s);
        if (!launch)
            return;
        QSignalSpy received(m_running.get(), &SingleInstance::urlReceived);
        QCOMPARE(run(u"gio"_s, {u"launch"_s, desktopFile(), kUrl}, environment()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
        QCOMPARE(received.first().first().toString(), kUrl);
    }

    void pathWithLineBreakIsRefused()
    {
        const QString launcher = m_env->path() + u"/launchers/line\nbreak/zantoc"_s;
        QVERIFY(writeLauncher(launcher));
        QByteArray output;
        QCOMPARE(run(u"bash"_s, {script(), launcher}, environment(), &output), 2);
        QVERIFY2(output.contains("without control characters or line breaks"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestUrlHandler)
#include "tst_urlhandler.moc"
