// The whole app as a user meets it: the built binary started on a private desktop (X server with a window manager,
// session and accessibility buses, sound server with a microphone, sign-in provider, API server, a browser) and used
// only from the outside: controls found in the accessibility tree and clicked through XTest, keys typed through
// XTest, speech played into the microphone. The steps build on each other and run in order; each saves a picture of
// the screen under the build folder's screenshots/.

#include "DesktopDriver.h"
#include "SessionBusFixture.h"
#include "TestEnv.h"
#include "TestTargetWindow.h"
#include "WholeAppRig.h"
#include "XvfbFixture.h"

#include "Account/AuthTokenStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

#include <X11/keysym.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int kWaitMs = 30000;

// Roles of what a user presses, chooses or types into; each must carry a name a screen reader can read.
const QStringList kControlRoles{u"push button"_s, u"toggle button"_s, u"check box"_s,  u"radio button"_s,
                                u"page tab"_s,    u"list item"_s,     u"combo box"_s,     u"menu item"_s,  u"slider"_s,
                                u"spin button"_s, u"text"_s,          u"password text"_s, u"entry"_s,
                                u"switch"_s,      u"link"_s};
} // namespace

class TestWholeApp : public QObject
{
    Q_OBJECT
    WholeAppRig m_rig;
    std::unique_ptr<DesktopDriver> m_desktop;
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
    }

    void cleanupTestCase()
    {
        m_rig.stopApp();
        // What the app and the browser said, next to the pictures, for whoever looks into a failure.
        for (const auto &[from, to] : {std::pair(m_rig.appOutputPath(), u"/wholeapp-stdout.txt"_s),
                                       std::pair(m_rig.appErrorsPath(), u"/wholeapp-stderr.txt"_s)}) {
            QFile::remove(screenshots() + to);
            QFile::copy(from, screenshots() + to);
        }
        const QString logs = QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).path() + u"/logs/"_s;
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile::remove(screenshots() + u"/wholeapp-"_s + name);
            QFile::copy(logs + name, screenshots() + u"/wholeapp-"_s + name);
        }
        QFile browser(screenshots() + u"/wholeapp-browser.txt"_s);
        if (browser.open(QIODevice::WriteOnly))
            browser.write(m_rig.browserLog().toUtf8());
        m_desktop.reset();
    }

    void startShowsTheSignInScreen()
    {
        QVERIFY(m_rig.launchApp());
        QVERIFY(control(u"Sign in with Browser"_s, u"push button"_s));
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
        QVERIFY(control(u"Home"_s, u"list item"_s));
        QVERIFY(m_rig.browserLog().contains(u"callback zantoc-mac://auth/callback"_s));
        QVERIFY(QFile::exists(AuthTokenStore::defaultFilePath()));
        snap(u"2-main-view"_s);
        everyControlIsNamed();
        terminalIsQuiet();
    }
};

int main(int argc, char **argv)
{
    if (TestTargetWindow::requested(argc, argv))
        return TestTargetWindow::run(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        qWarning("Xvfb could not be started");
        return 1;
    }
    SessionBusFixture bus;
    if (!bus.start()) {
        qWarning("the session bus could not be started");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestWholeApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wholeapp.moc"
