// The whole app as a user meets it: the built binary started on a private desktop (X server with a window manager,
// session and accessibility buses, sound server with a microphone, sign-in provider, API server, a browser) and used
// only from the outside: controls found in the accessibility tree and clicked through XTest, keys typed through
// XTest, speech played into the microphone. The steps build on each other and run in order; each saves a picture of
// the screen under the build folder's screenshots/.

#include "DesktopDriver.h"
#include "StatusNotifierWatcherFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "WholeAppRig.h"
#include "XvfbTestMain.h"

#include "Account/AuthTokenStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <X11/keysym.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 30000;

// Roles of what a user presses, chooses or types into; each must carry a name a screen reader can read.
const QStringList kControlRoles{u"push button"_s, u"toggle button"_s, u"check box"_s, u"radio button"_s,
                                u"page tab"_s,    u"list item"_s,     u"combo box"_s, u"menu item"_s,
                                u"slider"_s,      u"spin button"_s,   u"text"_s,      u"password text"_s,
                                u"entry"_s,       u"switch"_s,        u"link"_s};
} // namespace

class TestWholeApp : public QObject
{
    Q_OBJECT
    WholeAppRig m_rig;
    std::unique_ptr<DesktopDriver> m_desktop;
    std::unique_ptr<StatusNotifierWatcherFixture> m_tray;
    QString m_trayItem;
    qsizetype m_outputChecked = 0;

    static constexpr const char *kPhrase = "open the door please";

    static QString clipboardText()
    {
        QProcess xclip;
        xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, u"UTF8_STRING"_s});
        return xclip.waitForFinished(10000) ? QString::fromUtf8(xclip.readAllStandardOutput()) : QString();
    }

    /** The app's small window next to the main one: the live bubble. */
    bool bubbleShown()
    {
        const auto windows = m_desktop->windowsOf(m_rig.appPid());
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](const DesktopDriver::TopLevel &window) { return window.geometry.width() < 400; });
    }

    /** The Chinese text of an English one, as the app's translation table has it (the English one when none). */
    static QString chinese(const QString &english)
    {
        QFile table(QStringLiteral(ZANTOC_SOURCE_DIR "/Zantoc/Resources/i18n/zantoc_zh_Hans.ts"));
        if (!table.open(QIODevice::ReadOnly))
            return english;
        const QString text = QString::fromUtf8(table.readAll());
        const QRegularExpression entry(u"<source>"_s + QRegularExpression::escape(english.toHtmlEscaped())
                                       + u"</source>\\s*<translation>([^<]+)</translation>"_s);
        const QRegularExpressionMatch match = entry.match(text);
        return match.hasMatch() ? match.captured(1) : english;
    }

    /**
     * Turns the wheel over the main window until the object is inside it: towards it when it is showing, towards
     * the end of the page while it is not (a scrolled page drops what lies outside its view from the tree).
     */
    std::optional<DesktopDriver::Node> scrolledIntoView(const QString &name, const QString &role)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        int turns = 0;
        while (elapsed.elapsed() < kWaitMs && turns < 60) {
            const auto windows = m_desktop->windowsOf(m_rig.appPid());
            const auto main = std::find_if(windows.cbegin(), windows.cend(),
                                           [](const DesktopDriver::TopLevel &window) {
                                               return window.geometry.width() >= 800;
                                           });
            if (main == windows.cend()) {
                QTest::qWait(100);
                continue;
            }
            const QList<DesktopDriver::Node> nodes = m_desktop->showingNodes(m_rig.appPid());
            const auto node = std::find_if(nodes.cbegin(), nodes.cend(), [&](const DesktopDriver::Node &candidate) {
                return candidate.name == name && candidate.role == role && !candidate.extents.isEmpty();
            });
            if (node != nodes.cend() && main->geometry.contains(node->extents))
                return *node;
            const bool down = node == nodes.cend() || node->extents.top() > main->geometry.center().y();
            m_desktop->wheel(main->geometry.center() + QPoint(100, 0), down);
            ++turns;
            QTest::qWait(100);
        }
        qWarning().noquote() << "no" << role << name << "in view among:" << onScreen();
        return std::nullopt;
    }

    /** The processes below pid, read from /proc. */
    static QList<qint64> descendants(qint64 pid)
    {
        QMultiMap<qint64, qint64> children;
        for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 child = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(u"/proc/"_s + entry + u"/stat"_s);
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1)
                children.insert(fields.at(1).toLongLong(), child);
        }
        QList<qint64> result;
        QList<qint64> open{pid};
        while (!open.isEmpty()) {
            for (qint64 child : children.values(open.takeFirst())) {
                result << child;
                open << child;
            }
        }
        return result;
    }

    /** Size and loudest sample of each recording on disk, for a dictation that came back empty. */
    static QString recordingLevels()
    {
        QStringList result;
        const QString recordings = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + u"/Zantoc/recordings"_s;
        for (const QString &day : QDir(recordings).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString &name : QDir(recordings + u'/' + day).entryList({u"*.wav"_s}, QDir::Files)) {
                QFile wav(recordings + u'/' + day + u'/' + name);
                if (!wav.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray pcm = wav.readAll().mid(44);
                int peak = 0;
                for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
                    peak = std::max(peak, std::abs(int(qint16(quint8(pcm[i]) | (quint8(pcm[i + 1]) << 8)))));
                result << u"%1 bytes, peak %2"_s.arg(pcm.size()).arg(peak);
            }
        }
        return result.join(u"; "_s);
    }

    static QString screenshots() { return QStringLiteral(ZANTOC_BINARY_DIR "/screenshots"); }

    void snap(const QString &name)
    {
        const QString path = m_desktop->screenshot(screenshots(), u"wholeapp-"_s + name);
        QVERIFY2(!path.isEmpty(), "the screen could not be saved");
    }

    /** Every control the user can reach right now has an accessible name. */
    void everyControlIsNamed()
    {
        QStringList unnamed;
        for (const DesktopDriver::Node &node : m_desktop->showingNodes(m_rig.appPid())) {
            if (kControlRoles.contains(node.role) && node.name.trimmed().isEmpty())
                unnamed << node.role + u" at "_s + QString::number(node.extents.x()) + u','
                        + QString::number(node.extents.y());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(u"controls without a name: "_s + unnamed.join(u"; "_s)));
    }

    /** No warning and no error on the app's terminal since the last check (stdout carries its diagnostic log). */
    void terminalIsQuiet()
    {
        const QString output = m_rig.appErrors();
        const QString fresh = output.mid(m_outputChecked);
        m_outputChecked = output.size();
        QVERIFY2(fresh.trimmed().isEmpty(), qPrintable(u"the app wrote to its terminal:\n"_s + fresh));
    }

    /**
     * Takes a sanitizer build's leak report at exit out of the app's terminal output and returns its leaks that have
     * a frame in the app's own code; report tells whether there was one. Allocations made inside libraries and still
     * held at exit are not counted against the app: with the accessibility bridge on, Qt's QML engine keeps its data
     * of nine objects of every settings page it has destroyed, and the GL driver Qt loads for the windows is unloaded
     * before the report, so what it holds cannot even be named. A leak whose stack reaches the app's code stays.
     */
    static QStringList takeOwnLeaks(QString &output, bool &report)
    {
        report = false;
        const qsizetype error = output.indexOf(u"ERROR: LeakSanitizer"_s);
        const qsizetype summary = output.indexOf(u"SUMMARY: AddressSanitizer:"_s, error);
        if (error < 0 || summary < 0)
            return {};
        report = true;
        // The report starts with a line of "=" above the error line.
        const qsizetype line = output.lastIndexOf(u'\n', error);
        const qsizetype banner = line > 0 ? output.lastIndexOf(u'\n', line - 1) : -1;
        const qsizetype begin = banner < 0 ? 0 : banner + 1;
        const qsizetype endOfLine = output.indexOf(u'\n', summary);
        const qsizetype end = endOfLine < 0 ? output.size() : endOfLine + 1;
        QStringList own;
        for (const QString &block : output.mid(begin, end - begin).split(u"\n\n"_s)) {
            if (block.contains(u"leak of"_s) && block.contains(u"Zantoc/"_s))
                own << block;
        }
        output.remove(begin, end - begin);
        return own;
    }

    std::optional<DesktopDriver::Node> control(const QString &name, const QString &role = {})
    {
        auto node = m_desktop->waitFor(m_rig.appPid(), name, role, kWaitMs);
        if (!node)
            qWarning().noquote() << "no" << role << name << "among:" << onScreen();
        return node;
    }

    /** What the app shows, as a screen reader reads it: "role: name" per object. */
    QString onScreen()
    {
        QStringList lines;
        for (const DesktopDriver::Node &node : m_desktop->showingNodes(m_rig.appPid()))
            lines << node.role + u": "_s + node.name;
        return lines.join(u'\n');
    }

    void press(const QString &name, const QString &role = {})
    {
        const auto node = control(name, role);
        QVERIFY2(node, qPrintable(u"no control named \""_s + name + u'"'));
        QVERIFY(m_desktop->click(*node));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_rig.start(), qPrintable(m_rig.error()));
        m_desktop = std::make_unique<DesktopDriver>();
        QVERIFY(m_desktop->display());
        // The desktop's panel: the app's tray icon registers with it.
        m_tray = std::make_unique<StatusNotifierWatcherFixture>();
        QVERIFY(m_tray->start());
    }

    void cleanupTestCase()
    {
        m_rig.stopApp();
        // What the app and the browser said, next to the pictures, for whoever looks into a failure.
        m_rig.keepAppOutput(screenshots(), u"wholeapp"_s);
        const QString logs = QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).path() + u"/logs/"_s;
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile::remove(screenshots() + u"/wholeapp-"_s + name);
            QFile::copy(logs + name, screenshots() + u"/wholeapp-"_s + name);
        }
        QFile browser(screenshots() + u"/wholeapp-browser.txt"_s);
        if (browser.open(QIODevice::WriteOnly))
            browser.write(m_rig.browserLog().toUtf8());
        m_desktop.reset();
        m_tray.reset();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            snap(u"failed-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    }

    void startShowsTheSignInScreen()
    {
        QVERIFY(m_rig.launchApp());
        QVERIFY(control(u"Sign in with Browser"_s, u"push button"_s));
        m_trayItem = m_tray->waitForItem(kWaitMs);
        QVERIFY2(!m_trayItem.isEmpty(), qPrintable(m_tray->lastError()));
        QVERIFY(control(u"Switch Account"_s, u"push button"_s));
        snap(u"1-sign-in"_s);
        everyControlIsNamed();
        terminalIsQuiet();
    }

    void signInThroughTheBrowser()
    {
        press(u"Sign in with Browser"_s, u"push button"_s);
        // The browser signs in at the provider and hands the callback to a second start of the app; the running
        // app then leaves the sign-in screen for the permissions screen or the main view.
        QVERIFY2(m_desktop->waitUntilGone(m_rig.appPid(), u"Sign in with Browser"_s, kWaitMs),
                 qPrintable(u"still on the sign-in screen; the browser's log:\n"_s + m_rig.browserLog()));
        if (m_desktop->waitFor(m_rig.appPid(), u"Continue"_s, u"push button"_s, 2000)) {
            snap(u"2-permissions"_s);
            everyControlIsNamed();
            press(u"Continue"_s, u"push button"_s);
        }
        QVERIFY(control(u"Home"_s, u"page tab"_s));
        QVERIFY(m_rig.browserLog().contains(u"callback zantoc-mac://auth/callback"_s));
        QVERIFY(QFile::exists(AuthTokenStore::defaultFilePath()));
        snap(u"2-main-view"_s);
        everyControlIsNamed();
        terminalIsQuiet();
    }

    void dictationLandsInTheFocusedWindow()
    {
        // The words are to go into the window only: "Copy to Clipboard" (on by default) is turned off first.
        press(u"Settings"_s, u"page tab"_s);
        const auto copy = scrolledIntoView(u"Copy to Clipboard"_s, u"check box"_s);
        QVERIFY(copy);
        QVERIFY(copy->checked);
        QVERIFY(m_desktop->click(*copy));
        QTRY_VERIFY_WITH_TIMEOUT(!control(u"Copy to Clipboard"_s, u"check box"_s).value_or(*copy).checked, kWaitMs);

        TestTargetWindow target;
        QVERIFY(target.start({u"--title=Notes"_s, u"--own-clipboard"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->processOfWindow(m_desktop->focusedWindow()), target.pid(), kWaitMs);
        QCOMPARE(clipboardText(), u"before"_s);

        const QString speech = m_rig.pulse().speechFile(QString::fromLatin1(kPhrase));
        QVERIFY(!speech.isEmpty());

        // The dictation shortcut (a tap of the right Control key) starts; the bubble shows, the focus stays.
        QVERIFY(m_desktop->tap(XK_Control_R));
        QTRY_VERIFY_WITH_TIMEOUT(bubbleShown(), kWaitMs);
        QCOMPARE(m_desktop->processOfWindow(m_desktop->focusedWindow()), target.pid());
        // A person starts speaking once the app listens: its stream from the microphone is open (what a desktop's
        // microphone-in-use indicator shows). On a loaded machine that may be a good while after the bubble.
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.pulse().recordingClients(), std::optional(1), kWaitMs);
        snap(u"3-recording"_s);
        QVERIFY(m_rig.pulse().play(speech));
        QTest::qWait(800); // and stops the dictation when done, not at the last sound
        QCOMPARE(m_desktop->processOfWindow(m_desktop->focusedWindow()), target.pid());
        QVERIFY(m_desktop->tap(XK_Control_R));

        QVERIFY2(target.waitForText(QString::fromLatin1(kPhrase), kWaitMs),
                 qPrintable(target.text() + u"; recorded: "_s + recordingLevels()));
        QCOMPARE(m_desktop->processOfWindow(m_desktop->focusedWindow()), target.pid());
        snap(u"3-text-arrived"_s);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), u"before"_s, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bubbleShown(), kWaitMs);
        terminalIsQuiet();
    }

    void historyFromTheTrayMenu()
    {
        QVERIFY2(m_tray->triggerMenuEntry(m_trayItem, u"History"_s), qPrintable(m_tray->lastError()));
        // The record: its text as the card's name, its length in whole seconds ("3s") on it, its recording on disk.
        QVERIFY(control(QString::fromLatin1(kPhrase), u"list item"_s));
        const QList<DesktopDriver::Node> nodes = m_desktop->showingNodes(m_rig.appPid());
        const QRegularExpression length(u"^\\d+s$"_s);
        QVERIFY2(std::any_of(nodes.cbegin(), nodes.cend(),
                             [&](const DesktopDriver::Node &node) { return length.match(node.name).hasMatch(); }),
                 qPrintable(onScreen()));
        const QString recordings = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + u"/Zantoc/recordings"_s;
        QStringList audio;
        for (const QString &day : QDir(recordings).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            audio += QDir(recordings + u'/' + day).entryList({u"*.wav"_s}, QDir::Files);
        QVERIFY2(!audio.isEmpty(), qPrintable(recordings));
        snap(u"4-history"_s);
        everyControlIsNamed();
        terminalIsQuiet();
    }

    void chineseThenSignOut()
    {
        press(u"Settings"_s, u"page tab"_s);
        const auto language = scrolledIntoView(u"Language"_s, u"combo box"_s);
        QVERIFY(language);
        QVERIFY(m_desktop->click(*language));
        press(u"\u7B80\u4F53\u4E2D\u6587"_s); // the language's own name, in the pop-up list
        // The window is rebuilt in Chinese: the sidebar and the settings page speak it.
        QVERIFY(control(chinese(u"Settings"_s), u"page tab"_s));
        QVERIFY(control(chinese(u"History"_s), u"page tab"_s));
        QVERIFY(m_desktop->waitUntilGone(m_rig.appPid(), u"Settings"_s, kWaitMs));
        snap(u"5-chinese"_s);
        everyControlIsNamed();

        const auto signOut = scrolledIntoView(chinese(u"Sign Out"_s), u"push button"_s);
        QVERIFY(signOut);
        QVERIFY(m_desktop->click(*signOut));
        QVERIFY(control(chinese(u"Sign in with Browser"_s), u"push button"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(AuthTokenStore::defaultFilePath()), kWaitMs);
        snap(u"5-signed-out"_s);
        everyControlIsNamed();
        terminalIsQuiet();
    }

    void quitFromTheTray()
    {
        const QList<qint64> started = descendants(m_rig.appPid());
        // The menu speaks the display language too.
        QVERIFY2(m_tray->triggerMenuEntry(m_trayItem, chinese(u"Quit Zantoc"_s)),
                 qPrintable(m_tray->menuLabels(m_trayItem).join(u", "_s)));
        m_rig.waitForAppExit(kWaitMs);
        QVERIFY2(m_rig.appExitCode(), "the app did not exit by itself");
        QString output = m_rig.appErrors().mid(m_outputChecked);
        bool leakReport = false;
        const QStringList ownLeaks = takeOwnLeaks(output, leakReport);
        QVERIFY2(ownLeaks.isEmpty(), qPrintable(u"the app leaks:\n"_s + ownLeaks.join(u"\n\n"_s)));
        QVERIFY2(output.trimmed().isEmpty(), qPrintable(u"the app wrote to its terminal:\n"_s + output));
        // A sanitizer build ends with a failure code after any leak report; the report was looked at above.
        QVERIFY2(m_rig.appExitCode() == 0 || leakReport,
                 qPrintable(u"exit code "_s + QString::number(m_rig.appExitCode().value_or(-1))));
        snap(u"6-quit"_s);
        QCOMPARE(m_rig.pulse().sinkMuted(), std::optional(false));
        for (qint64 pid : started)
            QVERIFY2(!QFileInfo::exists(u"/proc/%1"_s.arg(pid)),
                     qPrintable(u"left running: pid "_s + QString::number(pid)));
    }
};

int main(int argc, char **argv)
{
    return runOnXvfb(
        argc, argv,
        [&](TestEnv &) {
            QCoreApplication app(argc, argv);
            TestWholeApp test;
            return QTest::qExec(&test, argc, argv);
        },
        {.sessionBus = true});
}

#include "tst_wholeapp.moc"
