#include "AuthTestHarness.h"
#include "Core/BuildChannel.h"
#include "Core/CrashLogger.h"
#include "Core/LaunchAtLogin.h"
#include "Core/NotificationCenter.h"
#include "Core/SettingsSuites.h"
#include "Desktop/HotkeySystem.h"
#include "Desktop/KeyboardMonitor.h"
#include "Desktop/PermissionsManager.h"
#include "DesktopDriver.h"
#include "DevServer.h"
#include "DictationRig.h"
#include "FakeClock.h"
#include "Dictation/RecordingCoordinator.h"
#include "FakePermissionProbes.h"
#include "Installed.h"
#include "Pages/Settings/AudioCardModel.h"
#include "Platform/AudioBackends.h"
#include "Platform/AutostartEntry.h"
#include "Platform/Clock.h"
#include "Platform/FnUsageNull.h"
#include "Platform/KeyboardTapX11.h"
#include "PulseFixture.h"
#include "QuickTestWindow.h"
#include "SettingsPageServices.h"
#include "Shell/MainViewModel.h"
#include "Shell/Theme.h"
#include "Speech/AudioEngine.h"
#include "SpeechRoutes.h"
#include "Speech/WebhookService.h"
#include "Stores/ShortcutStore.h"
#include "WebhookReceiver.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"alice.smith@zantoc.test"_s;

// Which keys (X keycodes) reached a window, pressed and released.
class KeyWatcher : public QObject
{
public:
    QSet<quint32> pressed;
    QSet<quint32> released;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            pressed.insert(static_cast<QKeyEvent *>(event)->nativeScanCode());
        else if (event->type() == QEvent::KeyRelease)
            released.insert(static_cast<QKeyEvent *>(event)->nativeScanCode());
        return QObject::eventFilter(watched, event);
    }
};

// Whether item is of the C++ class className or derived from it (QML types derive from their control's class).
bool isA(const QQuickItem *item, const char *className)
{
    for (const QMetaObject *meta = item->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

}

// X11 headers after the code above: they define macros (None, Bool, KeyPress) that collide with Qt names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

// A window of another application (an X connection of its own) that takes the keyboard focus, as a click into it
// does; it gives the focus back to a window of the test as the window manager does on a click there.
class OtherApplicationWindow
{
public:
    OtherApplicationWindow()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 300, 200, 0, 0, 0xffffff);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~OtherApplicationWindow()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    OtherApplicationWindow(const OtherApplicationWindow &) = delete;
    OtherApplicationWindow &operator=(const OtherApplicationWindow &) = delete;

    bool takeFocus()
    {
        if (!m_display)
            return false;
        const bool viewable = QTest::qWaitFor([this] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(m_display, m_window, &attributes) && attributes.map_state == IsViewable;
        });
        if (viewable)
            focus(m_window);
        return viewable;
    }
    bool giveFocusTo(QWindow *window)
    {
        if (m_display)
            focus(Window(window->winId()));
        return m_display;
    }

private:
    void focus(Window window)
    {
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    Display *m_display = nullptr;
    Window m_window = 0;
};

}

class TestSettingsView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tokenPath;
    PulseFixture m_pulse;
    AudioBackends m_backends;
    std::unique_ptr<AudioEngine> m_engine;
    InstalledSettings m_suites; // the app's settings domains, in memory
    NotificationCenter m_notifications;
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    SystemClock m_clock;
    Installed<Clock> m_installedClock{&m_clock};
    std::unique_ptr<SettingsPageServices> m_services;
    ConfigStore *m_config = nullptr;
    ShortcutStore *m_shortcuts = nullptr;
    HotkeySystem *m_hotkeys = nullptr;
    LanguageManager *m_language = nullptr;
    std::unique_ptr<RecordingCoordinator> m_coordinator;
    QString m_recordingLog;
    DevServer m_server;
    std::unique_ptr<AuthTestHarness> m_auth;
    FakeAccessibilityPermissionProbe m_accessibility;
    FakeMicrophonePermissionProbe m_microphone;
    std::unique_ptr<PermissionsManager> m_permissions;

    bool loadPage(QuickTestWindow &view)
    {
        m_language->setEngine(view.engine());
        return view.loadType(u"SettingsView"_s) && view.waitForFrame();
    }

    // Scrolls the page so that item shows near the top of the scroll area.
    static void reveal(QuickTestWindow &view, QQuickItem *item)
    {
        auto *flickable = view.findItem(u"settingsScroll"_s)->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable && item);
        const qreal contentHeight = flickable->property("contentHeight").toReal();
        const qreal y = item->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        flickable->setProperty("contentY", std::clamp(y - 40, 0.0, std::max(0.0, contentHeight - flickable->height())));
        view.waitForFrame();
    }

    static void scrollTo(QuickTestWindow &view, qreal fraction)
    {
        auto *flickable = view.findItem(u"settingsScroll"_s)->property("contentItem").value<QQuickItem *>();
        const qreal range = std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
        flickable->setProperty("contentY", range * fraction);
        view.waitForFrame();
    }

    // Opens a pop-up list and clicks its entry at index. The list may be gone afterwards (a language change
    // rebuilds the cards).
    static bool choose(QuickTestWindow &view, QQuickItem *combo, int index)
    {
        reveal(view, combo);
        QPointer<QObject> popup = combo->property("popup").value<QObject *>();
        view.click(combo);
        if (!QTest::qWaitFor([&popup] { return popup && popup->property("opened").toBool(); }))
            return false;
        const QList<QQuickItem *> entries = view.visibleItemsWhere([index](QQuickItem *item) {
            return isA(item, "QQuickItemDelegate") && item->property("index").toInt() == index;
        });
        if (entries.size() != 1)
            return false;
        view.click(entries.first());
        return QTest::qWaitFor([&popup] { return !popup || !popup->property("visible").toBool(); });
    }

    // The same for the entry whose role value is value ("id", "uid").
    static bool choose(QuickTestWindow &view, QQuickItem *combo, const QString &role, const QString &value)
    {
        const QVariantList options = combo->property("model").toList();
        for (qsizetype i = 0; i < options.size(); ++i) {
            if (options.at(i).toMap().value(role).toString() == value)
                return choose(view, combo, int(i));
        }
        return false;
    }

    static QString accessibleName(QQuickItem *item)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    // The checks of the page's looks that the eye would make in a screenshot.
    void checkLooks(QuickTestWindow &view, bool dark)
    {
        Theme *theme = Theme::shared();
        // An unchecked switch stands out from its card.
        QQuickItem *headphone = view.findItem(u"headphoneTriggerSwitch"_s);
        reveal(view, headphone);
        QVERIFY(!headphone->property("checked").toBool());
        QQuickItem *track = view.findItem(u"headphoneTriggerSwitchTrack"_s);
        QVERIFY(track);
        const QColor offTrack = view.colorAt(track, QPointF(track->width() - 6, track->height() / 2));
        QVERIFY2(QuickTestWindow::colorDistance(offTrack, theme->surface()) >= 30,
                 qPrintable(u"track %1 on card %2"_s.arg(offTrack.name(), theme->surface().name())));
        // A pop-up list has the page's field colour and its text reads on it.
        QQuickItem *combo = view.findItem(u"speechLanguageCombo"_s);
        reveal(view, combo);
        const QColor field = view.colorAt(combo, QPointF(4, combo->height() / 2));
        QVERIFY2(QuickTestWindow::colorDistance(field, theme->background()) <= 12,
                 qPrintable(u"field %1, dark %2"_s.arg(field.name()).arg(dark)));
        // Every row's key caps sit centred on their row's slot, the first row like the others.
        const QList<QQuickItem *> caps =
            view.visibleItemsWhere([](QQuickItem *item) { return item->objectName().startsWith(u"caps_"_s); });
        QCOMPARE(caps.size(), 2);
        for (QQuickItem *button : caps) {
            const QList<QQuickItem *> keys = view.visibleItemsWhere(
                [button](QQuickItem *item) { return item->objectName() == u"keyCap"_s && button->isAncestorOf(item); });
            QVERIFY(!keys.isEmpty());
            for (QQuickItem *key : keys) {
                const qreal keyCentre = key->mapToScene(QPointF(0, key->height() / 2)).y();
                const qreal slotCentre = button->mapToScene(QPointF(0, button->height() / 2)).y();
                QVERIFY2(std::abs(keyCentre - slotCentre) <= 1.0,
                         qPrintable(
                             u"%1: key at %2, slot at %3"_s.arg(button->objectName()).arg(keyCentre).arg(slotCentre)));
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
        m_backends = makeAudioBackends();
        m_engine = std::make_unique<AudioEngine>(m_backends.devices.get(), m_backends.capture.get());
        AudioEngine::install(m_engine.get());
        m_services = std::make_unique<SettingsPageServices>(&m_clock);
        m_config = &m_services->config;
        m_shortcuts = &m_services->shortcuts;
        m_shortcuts->setShortcuts(u"dictation"_s, {u"FN"_s});
        m_hotkeys = &m_services->hotkeys;
        m_language = &m_services->language;
        m_language->installBundleOverride();

        RecordingCoordinator::Dependencies deps;
        deps.engine = m_engine.get();
        deps.config = m_config;
        deps.clock = &m_clock;
        deps.logPath = m_recordingLog = m_dir.filePath(u"recording.log"_s);
        m_coordinator = std::make_unique<RecordingCoordinator>(deps);
        RecordingCoordinator::install(m_coordinator.get());

        QVERIFY(m_server.listen());
        m_tokenPath = m_dir.filePath(u"auth-tokens.json"_s);
        m_auth = std::make_unique<AuthTestHarness>(m_tokenPath, m_server.origin());
        AuthManager::install(&m_auth->manager);
        m_permissions = std::make_unique<PermissionsManager>(&m_accessibility, &m_microphone, &m_clock);
        PermissionsManager::install(m_permissions.get());
        QTRY_VERIFY(m_permissions->accessibilityGranted() && m_permissions->microphoneGranted());
    }

    void cleanupTestCase()
    {
        PermissionsManager::install(nullptr);
        m_permissions.reset();
        AuthManager::install(nullptr);
        m_auth.reset();
        RecordingCoordinator::install(nullptr);
        m_coordinator.reset();
        m_services.reset();
        AudioEngine::install(nullptr);
        m_engine.reset();
        m_backends = {};
    }

    void init()
    {
        m_auth->writeTokens(u"bearer-1"_s, u"refresh-1"_s, 3600, kEmail);
        m_auth->manager.loadStoredTokens();
        QVERIFY(m_auth->manager.isAuthenticated());
    }

    // The whole page in English and Chinese, light and dark, saved as screenshots; the language switch rebuilds the
    // cards in the new language.
    void pageInBothLanguagesAndAppearances()
    {
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QCOMPARE(view.findItem(u"accountEmail"_s)->property("text").toString(), kEmail);
        QCOMPARE(view.findItem(u"accountName"_s)->property("text").toString(), u"Alice.smith"_s);
        for (const QString &code : {u"en"_s, u"zh-Hans"_s}) {
            QVERIFY(choose(view, view.findItem(u"uiLanguageCombo"_s), u"id"_s, code));
            const QString title = code == u"en"_s ? u"Preferences"_s : u"\u504F\u597D\u8BBE\u7F6E"_s;
            QTRY_COMPARE(view.findItem(u"preferencesCard"_s)->property("title").toString(), title);
            QCOMPARE(SettingsSuites::appGroup()->value(u"zantoc.uiLanguage"_s).toString(), code);
            // The header's identity button, whose text comes from C++, follows the switch too.
            QCOMPARE(view.findItem(u"identityName"_s)->property("text").toString(),
                     code == u"en"_s ? u"Identity"_s : u"\u8EAB\u4EFD"_s);
            const QString mandarin =
                code == u"en"_s ? u"Chinese (Mandarin)"_s : u"\u4E2D\u6587\uFF08\u666E\u901A\u8BDD\uFF09"_s;
            QCOMPARE(view.findItem(u"speechLanguageCombo"_s)
                         ->property("model")
                         .toList()
                         .value(0)
                         .toMap()
                         .value(u"label"_s)
                         .toString(),
                     mandarin);
            for (const bool dark : {false, true}) {
                view.setDark(dark);
                QTest::qWait(200); // colour transitions
                checkLooks(view, dark);
                const QString name = u"settings-"_s + code + (dark ? u"-dark"_s : u"-light"_s);
                const QList<std::pair<qreal, QString>> parts{
                    {0.0, u"-top"_s}, {0.5, u"-middle"_s}, {1.0, u"-bottom"_s}};
                for (const auto &[fraction, part] : parts) {
                    scrollTo(view, fraction);
                    QVERIFY(view.saveScreenshot(name + part));
                }
            }
        }
        QVERIFY(choose(view, view.findItem(u"uiLanguageCombo"_s), u"id"_s, u"en"_s));
        view.setDark(false);
        QVERIFY(view.failOnWarning());
    }

    void controlsStoreTheirSettings()
    {
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *copy = view.findItem(u"copyToClipboardSwitch"_s);
        QVERIFY(copy->property("checked").toBool());
        reveal(view, copy);
        view.click(copy);
        QVERIFY(!m_config->copyToClipboard());
        QCOMPARE(SettingsSuites::appGroup()->value(u"zantoc.copyToClipboard"_s), QVariant(false));
        // A change made elsewhere still shows after the user's own flip.
        m_config->setCopyToClipboard(true);
        QVERIFY(copy->property("checked").toBool());

        // A screen reader's press flips the switch and stores it like a click.
        QQuickItem *mute = view.findItem(u"muteSystemSwitch"_s);
        QVERIFY(!mute->property("checked").toBool());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(mute);
        QVERIFY(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(mute->property("checked").toBool());
        QVERIFY(m_config->muteSystemDuringRecording());
        QCOMPARE(SettingsSuites::appGroup()->value(u"zantoc.muteSystemDuringRecording"_s), QVariant(true));
        m_config->setMuteSystemDuringRecording(false);

        QVERIFY(choose(view, view.findItem(u"speechLanguageCombo"_s), u"id"_s, u"en"_s));
        QCOMPARE(m_config->asrLanguage(), u"en"_s);
        QCOMPARE(SettingsSuites::appGroup()->value(u"zantoc.asrLanguage"_s).toString(), u"en"_s);

        QQuickItem *darkButton = view.findItem(u"appearance_dark"_s);
        reveal(view, darkButton);
        view.click(darkButton);
        QCOMPARE(SettingsSuites::standard()->value(u"AppleInterfaceStyle"_s).toString(), u"Dark"_s);
        QVERIFY(Theme::shared()->dark());
        view.click(view.findItem(u"appearance_light"_s));
        QVERIFY(!Theme::shared()->dark());
        QVERIFY(view.failOnWarning());
    }

    // Launch at Login whose autostart entry cannot be written: the switch stays off and the card says why; once the
    // entry can be written the switch turns on and the message goes.
    void launchAtLoginShowsItsFailure()
    {
        const QString entry = AutostartEntry::path(BuildChannel::appId());
        const QString folder = QFileInfo(entry).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(folder);
            QDir(folder).removeRecursively();
            SettingsSuites::standard()->remove(LaunchAtLogin::settingsKey);
        });

        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *launch = view.findItem(u"launchAtLoginSwitch"_s);
        QVERIFY(launch);
        QVERIFY(!launch->property("checked").toBool());
        reveal(view, launch);
        view.click(launch);
        QVERIFY(view.waitForAnimations());
        QVERIFY(!launch->property("checked").toBool());
        QVERIFY(!LaunchAtLogin::isOn());
        QQuickItem *problem = view.findItem(u"launchAtLoginProblem"_s);
        QVERIFY(problem && problem->isVisible());
        QVERIFY2(problem->property("text").toString().contains(entry), qPrintable(problem->property("text").toString()));
        QCOMPARE(accessibleName(problem), problem->property("text").toString());
        QVERIFY(view.saveScreenshot(u"settings-launch-at-login-failed"_s));

        QVERIFY(QFile::remove(folder));
        view.click(launch);
        QVERIFY(view.waitForAnimations());
        QVERIFY(launch->property("checked").toBool());
        QVERIFY(LaunchAtLogin::isOn());
        QVERIFY(QFile::exists(entry));
        QVERIFY(!problem->isVisible());
        QVERIFY(view.saveScreenshot(u"settings-launch-at-login-on"_s));
        view.click(launch);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(view.failOnWarning());
    }

    void shortcutsCardWarnsAndRecords()
    {
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *problem = view.findItem(u"deliveryProblem_dictation"_s);
        QVERIFY(problem && problem->isVisible());
        QCOMPARE(problem->property("text").toString(), m_shortcuts->deliveryProblem(u"FN"_s));
        QVERIFY(!view.findItem(u"deliveryProblem_translate"_s)->isVisible());

        QQuickItem *caps = view.findItem(u"caps_dictation"_s);
        reveal(view, caps);
        view.click(caps);
        QVERIFY(m_hotkeys->isCaptureMode());
        QQuickItem *confirm = view.findItem(u"confirm_dictation"_s);
        QVERIFY(confirm->isVisible());
        QVERIFY(!confirm->isEnabled());
        for (const bool dark : {false, true}) {
            view.setDark(dark);
            QVERIFY(view.saveScreenshot(dark ? u"settings-shortcut-recording-dark"_s
                                             : u"settings-shortcut-recording-light"_s));
        }
        view.setDark(false);
        view.click(view.findItem(u"cancel_dictation"_s));
        QVERIFY(!m_hotkeys->isCaptureMode());
        QVERIFY(caps->isVisible());
        QCOMPARE(m_shortcuts->actions().first().shortcuts, QStringList{u"FN"_s});
        QVERIFY(view.failOnWarning());
    }

    // A shortcut recorded from keys pressed on the X server (seen by the global keyboard monitor) is stored in its
    // fixed modifier order and is in effect at once: it starts a dictation, and the key it replaced does nothing.
    void recordedShortcutTakesEffectAtOnce()
    {
        // The page works on a coordinator wired from real parts, with its own shortcut store and hotkeys.
        const auto restore = qScopeGuard([this] { // once the rig is gone
            ShortcutStore::install(m_shortcuts);
            HotkeySystem::install(m_hotkeys);
            NotificationCenter::install(&m_notifications); // the rig uninstalls its own
        });
        DictationRig rig(m_dir.filePath(u"rig"_s));
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        rig.server.setScenario(u"speech.mode"_s, u"normal"_s);
        ShortcutStore::install(&rig.shortcuts);
        HotkeySystem::install(rig.hotkeys.get());
        QCOMPARE(rig.shortcuts.actions().first().shortcuts, QStringList{u"RightControl"_s});
        constexpr unsigned leftControl = 37, leftAlt = 64, keyD = 40; // X11 keycodes
        const auto pressNewShortcut = [&rig] {
            for (const unsigned key : {leftAlt, leftControl, keyD})
                rig.key(key, true);
            for (const unsigned key : {keyD, leftControl, leftAlt})
                rig.key(key, false);
        };

        {
            QuickTestWindow view;
            QVERIFY(loadPage(view));
            QQuickItem *caps = view.findItem(u"caps_dictation"_s);
            reveal(view, caps);
            view.click(caps);
            QVERIFY(rig.hotkeys->isCaptureMode());
            pressNewShortcut(); // Alt first: the recorder still writes Control first
            auto *model = view.findItem(u"shortcutsCard"_s)->property("viewModel").value<QObject *>();
            QTRY_COMPARE(model->property("recordingKeys").toStringList(),
                         (QStringList{u"LeftControl"_s, u"LeftAlt"_s, u"D"_s}));
            QQuickItem *confirm = view.findItem(u"confirm_dictation"_s);
            QVERIFY(view.waitForFrame());
            QVERIFY(view.saveScreenshot(u"settings-shortcut-recorded-light"_s));
            view.click(confirm);
            QVERIFY(!rig.hotkeys->isCaptureMode());
            QCOMPARE(rig.shortcuts.actions().first().shortcuts, QStringList{u"LeftControl+LeftAlt+D"_s});
            const ShortcutStore reread(&rig.settings); // what the next start reads
            QCOMPARE(reread.actions().first().shortcuts, QStringList{u"LeftControl+LeftAlt+D"_s});
            QVERIFY(view.failOnWarning());
        }

        // The old key: seen by the shortcut matcher (its release is logged), and nothing starts.
        CrashLogger::flush();
        const qint64 logStart = QFileInfo(CrashLogger::fileURL()).size();
        const auto logSinceStart = [logStart] {
            CrashLogger::flush();
            QFile file(CrashLogger::fileURL());
            if (!file.open(QIODevice::ReadOnly) || !file.seek(logStart))
                return QString();
            return QString::fromUtf8(file.readAll());
        };
        rig.shortcut();
        QTRY_VERIFY(logSinceStart().contains(u"handleStateChange \u2014 pressed:[] matched:nil"_s));
        QCoreApplication::processEvents(); // a triggered press would be queued behind the report
        QVERIFY2(!logSinceStart().contains(u"triggerAction"_s), qPrintable(logSinceStart()));
        QCOMPARE(rig.coordinator->state(), RecordingState::Idle);

        // The new shortcut starts a dictation (the microphone is heard) and stops it again.
        pressNewShortcut();
        QVERIFY(rig.waitForState(u"recording"_s, 10000));
        QCOMPARE(rig.coordinator->currentActionId(), std::optional(u"dictation"_s));
        QVERIFY(QTest::qWaitFor(
            [&rig] { return !rig.speech()->sessions.isEmpty() && rig.speech()->sessions.at(0).audioBytes() >= 16000; },
            10000));
        pressNewShortcut();
        QVERIFY(rig.waitForState(u"idle"_s, 20000)); // and stops it
        QCOMPARE(rig.speech()->sessions.size(), 1);
    }

    // A shortcut with Space is recorded from keys pressed on the X server while the page's window has the keyboard
    // focus: the recorder takes the focus, so Space never presses the hidden key caps again (which started the
    // recording anew with an empty field), and after the recording Space presses nothing.
    void shortcutWithSpaceIsRecordedFromRealKeys_data()
    {
        QTest::addColumn<unsigned>("modifier"); // X keycode
        QTest::addColumn<QString>("expected");
        QTest::newRow("Right Control+Space") << 105u << u"RightControl+Space"_s;
        QTest::newRow("Ctrl+Space") << 37u << u"LeftControl+Space"_s;
    }
    void shortcutWithSpaceIsRecordedFromRealKeys()
    {
        QFETCH(unsigned, modifier);
        QFETCH(QString, expected);
        constexpr unsigned space = 65;
        constexpr unsigned playPause = 172;
        const auto restore = qScopeGuard([this] {
            HotkeySystem::install(m_hotkeys);
            m_shortcuts->setShortcuts(u"dictation"_s, {u"FN"_s});
            m_config->setEnableHeadphoneButtonTrigger(false);
        });
        m_config->setEnableHeadphoneButtonTrigger(true); // its key is the sentinel below
        KeyboardMonitor monitor(std::make_unique<KeyboardTapX11>(), std::make_unique<FnUsageNull>(), m_config,
                                &m_clock, m_dir.filePath(u"keyboard.log"_s));
        HotkeySystem hotkeys(m_shortcuts, &monitor, nullptr, m_config, nullptr, &m_clock);
        HotkeySystem::install(&hotkeys);
        hotkeys.setIsListening(true);
        hotkeys.rebuildTargets();
        hotkeys.startMonitoring();
        QVERIFY(monitor.tapCreated());
        Display *x = XOpenDisplay(nullptr);
        QVERIFY(x);
        const auto closeDisplay = qScopeGuard([x] { XCloseDisplay(x); });
        const auto key = [x](unsigned keycode, bool press) {
            XTestFakeKeyEvent(x, keycode, press ? True : False, CurrentTime);
            XSync(x, False);
        };

        QuickTestWindow view;
        QVERIFY(loadPage(view));
        view.window()->requestActivate();
        QTRY_VERIFY(view.window()->isActive());
        KeyWatcher watcher;
        view.window()->installEventFilter(&watcher);
        QQuickItem *caps = view.findItem(u"caps_dictation"_s);
        reveal(view, caps);
        view.click(caps);
        QVERIFY(hotkeys.isCaptureMode());
        key(modifier, true);
        key(space, true);
        key(space, false);
        key(modifier, false);
        // The monitor reports in the server's order: once the headphone key's press arrives, every report of the
        // keys before it has arrived too
        QSignalSpy sentinel(&monitor, &KeyboardMonitor::headphoneTriggerPressed);
        key(playPause, true);
        key(playPause, false);
        // Both roads have carried every key: the window's (where Space used to press the caps again) and the monitor's
        QTRY_VERIFY(watcher.released.contains(space) && watcher.released.contains(modifier)
                    && watcher.released.contains(playPause));
        QTRY_COMPARE(sentinel.count(), 1);
        auto *model = view.findItem(u"shortcutsCard"_s)->property("viewModel").value<QObject *>();
        QCOMPARE(model->property("editingActionId").toString(), u"dictation"_s);
        QCOMPARE(model->property("recordingKeys").toStringList(), expected.split(u'+'));
        QVERIFY(view.findItem(u"recorderField"_s)->hasActiveFocus());
        QVERIFY(view.waitForFrame());
        QVERIFY(view.saveScreenshot(u"settings-shortcut-recorded-"_s + expected));
        view.click(view.findItem(u"confirm_dictation"_s));
        QVERIFY(!hotkeys.isCaptureMode());
        QCOMPARE(m_shortcuts->actions().first().shortcuts, QStringList{expected});
        caps = view.findItem(u"caps_dictation"_s); // the rows were built anew with the new shortcut
        QVERIFY(caps->isVisible());
        QVERIFY(!caps->hasActiveFocus());

        // Space now reaches nothing that starts a recording
        watcher.released.clear();
        key(space, true);
        key(space, false);
        QTRY_VERIFY(watcher.released.contains(space));
        QCoreApplication::processEvents();
        QVERIFY(!hotkeys.isCaptureMode());
        QVERIFY(model->property("editingActionId").toString().isEmpty());
        QVERIFY(view.failOnWarning());
    }

    // Recording a shortcut, the user clicks into another application and comes back: the recording ended when the app
    // lost the focus, and the recorder let go of the keyboard, so the page's keys and Ctrl+Q work again (the hidden
    // recorder used to keep the focus and swallow every key).
    void recorderGivesTheKeyboardBackWhenTheAppLosesTheFocus()
    {
        QuickTestWindow view;
        view.engine()->rootContext()->setContextProperty(u"appTitle"_s, u"Zantoc"_s);
        m_language->setEngine(view.engine());
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/Main.qml"_s)));
        QTRY_VERIFY(view.findItem(u"mainLoader"_s)->property("item").value<QObject *>());
        view.click(view.findItem(u"sectionRow_settings"_s));
        view.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.window()));
        QQuickItem *caps = view.findItem(u"caps_dictation"_s);
        reveal(view, caps);
        view.click(caps);
        QVERIFY(m_hotkeys->isCaptureMode());
        QQuickItem *recorder = view.findItem(u"recorderField"_s);
        QVERIFY(recorder->hasActiveFocus());

        OtherApplicationWindow other;
        QVERIFY(other.takeFocus());
        QTRY_COMPARE(qGuiApp->applicationState(), Qt::ApplicationInactive);
        QVERIFY(!m_hotkeys->isCaptureMode());
        QVERIFY(!recorder->isVisible());
        QVERIFY(other.giveFocusTo(view.window()));
        QVERIFY(QTest::qWaitForWindowActive(view.window()));

        // Keys reach the page: Ctrl+Q quits, and Tab moves the focus to one of its controls
        DesktopDriver driver;
        QSignalSpy quit(view.engine(), &QQmlEngine::quit);
        QVERIFY(driver.tap(XK_q, {XK_Control_L}));
        QTRY_COMPARE(quit.count(), 1);
        QVERIFY(driver.tap(XK_Tab));
        QTRY_VERIFY(view.window()->activeFocusItem() && view.window()->activeFocusItem()->isVisible()
                    && view.window()->activeFocusItem()->activeFocusOnTab());
        QVERIFY(!recorder->hasActiveFocus());
        QVERIFY(!accessibleName(view.window()->activeFocusItem()).isEmpty()); // a control a screen reader names
        QVERIFY(view.saveScreenshot(u"settings-shortcut-recorder-after-another-app"_s));
        QCOMPARE(m_shortcuts->actions().first().shortcuts, QStringList{u"FN"_s});
        QVERIFY(view.failOnWarning());
    }

    // A shortcut whose key another X client holds says so on its row, in English and Chinese, and the message goes
    // once the other client lets go.
    void shortcutHeldByAnotherProgramIsShownOnItsRow()
    {
        const auto restore = qScopeGuard([this] { HotkeySystem::install(m_hotkeys); });
        QCOMPARE(m_shortcuts->actions().at(1).shortcuts, QStringList{u"RightControl+T"_s});
        // The other client grabs Control+T, with every lock variant, before the app starts monitoring
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        bool otherConnected = true;
        const auto disconnect = qScopeGuard([&] {
            if (otherConnected)
                xcb_disconnect(other);
        });
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        constexpr xcb_keycode_t t = 28;
        for (const uint16_t lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            xcb_generic_error_t *error = xcb_request_check(
                other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | lock, t, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
            QVERIFY(!error);
        }
        FakeClock clock; // the grab is tried again on this clock
        KeyboardMonitor monitor(std::make_unique<KeyboardTapX11>(), std::make_unique<FnUsageNull>(), m_config, &clock,
                                m_dir.filePath(u"keyboard-grab.log"_s));
        HotkeySystem hotkeys(m_shortcuts, &monitor, nullptr, m_config, nullptr, &clock);
        HotkeySystem::install(&hotkeys);
        hotkeys.setIsListening(true);
        hotkeys.rebuildTargets();
        hotkeys.startMonitoring();
        QCOMPARE(hotkeys.shortcutsInUseElsewhere(), QStringList{u"RightControl+T"_s});

        QuickTestWindow view;
        QVERIFY(loadPage(view));
        const QString english = u"Another program already uses this shortcut, so pressing it reaches that program "
                                u"too. Choose another shortcut, or free it in that program."_s;
        const QString chinese = u"另一个程序已在使用此快捷键，按下时该程序也会收到。请选择其他快捷键，或在该程序中取消占用。"_s;
        for (const QString &code : {u"en"_s, u"zh-Hans"_s}) {
            if (code != u"en"_s)
                QVERIFY(choose(view, view.findItem(u"uiLanguageCombo"_s), u"id"_s, code));
            const QString text = code == u"en"_s ? english : chinese;
            QTRY_COMPARE(view.findItem(u"inUseElsewhere_translate"_s)->property("text").toString(), text);
            QQuickItem *message = view.findItem(u"inUseElsewhere_translate"_s);
            QVERIFY(message->isVisible());
            QCOMPARE(accessibleName(message), text); // a screen reader reads it
            QVERIFY(!view.findItem(u"inUseElsewhere_dictation"_s)->isVisible());
            reveal(view, message);
            QVERIFY(view.saveScreenshot(u"settings-shortcut-in-use-"_s + code));
        }
        QVERIFY(choose(view, view.findItem(u"uiLanguageCombo"_s), u"id"_s, u"en"_s));

        // Recording the other row meanwhile grabs nothing, so the rows are built anew: the new recorder still takes
        // the keys, and the message is back once the recording ends
        QQuickItem *caps = view.findItem(u"caps_dictation"_s);
        reveal(view, caps);
        view.click(caps);
        QVERIFY(hotkeys.isCaptureMode());
        QTRY_VERIFY(!view.findItem(u"inUseElsewhere_translate"_s)->isVisible());
        QVERIFY(view.findItem(u"recorderField"_s)->hasActiveFocus());
        view.click(view.findItem(u"cancel_dictation"_s));
        QTRY_VERIFY(view.findItem(u"inUseElsewhere_translate"_s)->isVisible());

        // The other program lets go: the next try takes the key and the message goes
        xcb_disconnect(other);
        otherConnected = false;
        clock.advance(KeyboardMonitor::grabRetryMs);
        QVERIFY(hotkeys.shortcutsInUseElsewhere().isEmpty());
        QTRY_VERIFY(!view.findItem(u"inUseElsewhere_translate"_s)->isVisible());
        QVERIFY(view.failOnWarning());
    }

    // The microphone list is the sound server's, follows plugging and unplugging while the page is open, and a
    // choice is stored and reaches the recording coordinator.
    void microphoneFromTheSoundServer()
    {
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *combo = view.findItem(u"microphoneCombo"_s);
        QQuickItem *warning = view.findItem(u"offlineWarning"_s);
        // "System Default" and the virtual microphone, once the server has answered
        QTRY_VERIFY_WITH_TIMEOUT(combo->property("count").toInt() >= 2, 10000);
        const int before = combo->property("count").toInt();
        const int module = m_pulse.loadRemapSource(u"usbmic"_s);
        QVERIFY(module >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(combo->property("count").toInt(), before + 1, 10000);

        QVERIFY(choose(view, combo, u"uid"_s, u"usbmic"_s));
        QCOMPARE(m_config->selectedMicrophoneId(), u"usbmic"_s);
        QCOMPARE(SettingsSuites::appGroup()->value(AudioCardModel::selectedMicrophoneKey).toString(), u"usbmic"_s);
        QVERIFY(!warning->isVisible());

        QVERIFY(m_pulse.unloadModule(module));
        QTRY_VERIFY_WITH_TIMEOUT(warning->isVisible(), 10000);
        QCOMPARE(SettingsSuites::appGroup()->value(AudioCardModel::selectedMicrophoneKey).toString(), u"usbmic"_s);
        reveal(view, combo);
        for (const bool dark : {false, true}) {
            view.setDark(dark);
            QVERIFY(view.saveScreenshot(dark ? u"settings-microphone-offline-dark"_s
                                             : u"settings-microphone-offline-light"_s));
        }
        view.setDark(false);

        QVERIFY(choose(view, combo, 0));
        QVERIFY(!warning->isVisible());
        QVERIFY(!SettingsSuites::appGroup()->contains(AudioCardModel::selectedMicrophoneKey));
        QFile log(m_recordingLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        QVERIFY2(lines.contains(u"switchAudioDevice() \u2014 switching to usbmic"_s), qPrintable(lines));
        QVERIFY(lines.contains(u"switchAudioDevice() \u2014 switching to system-default"_s));
        QVERIFY(view.failOnWarning());
    }

    void webhookTestReachesTheReceiver()
    {
        WebhookReceiver receiver;
        QVERIFY(receiver.listen());
        receiver.script({{200}, {404}});
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *enabled = view.findItem(u"webhookEnabledSwitch"_s);
        reveal(view, enabled);
        view.click(enabled);
        QQuickItem *url = view.findItem(u"webhookUrl"_s);
        QTRY_VERIFY(url->isVisible());
        reveal(view, url);
        view.click(url);
        view.typeText(receiver.url());
        QCOMPARE(SettingsSuites::appGroup()->value(WebhookService::urlKey).toString(), receiver.url());

        QQuickItem *send = view.findItem(u"webhookSendTest"_s);
        QQuickItem *status = view.findItem(u"webhookTestStatus"_s);
        reveal(view, send);
        view.click(send);
        QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 15000);
        QCOMPARE(status->property("text").toString(), u"\u2713 200 OK"_s);
        QCOMPARE(status->property("color").value<QColor>(), Theme::shared()->success());
        QCOMPARE(receiver.requests().size(), 1);
        QVERIFY(view.saveScreenshot(u"settings-webhook-light"_s));

        view.click(send);
        QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(), u"\u2717 404"_s, 15000);
        QCOMPARE(status->property("color").value<QColor>(), Theme::shared()->danger());
        view.setDark(true);
        QTest::qWait(200); // colour transitions
        QVERIFY(QuickTestWindow::colorDistance(view.colorAt(url, QPointF(url->width() - 4, url->height() / 2)),
                                               Theme::shared()->background())
                <= 12);
        QVERIFY(view.saveScreenshot(u"settings-webhook-dark"_s));
        view.setDark(false);
        view.click(enabled);
        QVERIFY(view.failOnWarning());
    }

    // A click on the segment already chosen leaves it chosen, on screen and in the settings.
    void segmentedPickerKeepsItsChoice_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("appearance") << u"appearance_dark"_s
                                    << QStringList{u"appearance_light"_s, u"appearance_system"_s};
        QTest::newRow("webhook method") << u"method_PUT"_s << QStringList{u"method_POST"_s, u"method_PATCH"_s};
    }
    void segmentedPickerKeepsItsChoice()
    {
        QFETCH(QString, segment);
        QFETCH(QStringList, others);
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        const bool webhook = segment.startsWith(u"method_"_s);
        QQuickItem *enabled = view.findItem(u"webhookEnabledSwitch"_s);
        // The webhook is off again afterwards, whatever happens here.
        const auto webhookOff = qScopeGuard([&] {
            if (enabled->property("checked").toBool()) {
                reveal(view, enabled);
                view.click(enabled);
            }
        });
        if (webhook) {
            reveal(view, enabled);
            view.click(enabled);
            QTRY_VERIFY(view.findItem(u"webhookMethod"_s)->isVisible());
        }
        QQuickItem *button = view.findItem(segment);
        reveal(view, button);
        view.click(button);
        view.click(button);
        QVERIFY(view.waitForAnimations());
        QVERIFY(button->property("checked").toBool());
        for (const QString &other : std::as_const(others))
            QVERIFY2(!view.findItem(other)->property("checked").toBool(), qPrintable(other));
        const QColor fill = view.colorAt(button, QPointF(3, button->height() / 2));
        QVERIFY2(QuickTestWindow::colorDistance(fill, Theme::shared()->accent()) <= 8, qPrintable(fill.name()));
        if (webhook)
            QCOMPARE(SettingsSuites::appGroup()->value(WebhookService::methodKey).toString(), u"PUT"_s);
        else
            QCOMPARE(SettingsSuites::standard()->value(u"AppleInterfaceStyle"_s).toString(), u"Dark"_s);
        QVERIFY(view.saveScreenshot(u"settings-segment-chosen-twice-"_s + (webhook ? u"method"_s : u"appearance"_s)));

        view.click(view.findItem(others.first()));
        QVERIFY(view.findItem(others.first())->property("checked").toBool());
        QVERIFY(!button->property("checked").toBool());
        QVERIFY(view.failOnWarning());
    }

    // Every control a user or a screen reader may press has a name and a press action.
    void everyControlIsNamed()
    {
        QuickTestWindow view;
        QVERIFY(loadPage(view));
        QQuickItem *webhook = view.findItem(u"webhookEnabledSwitch"_s);
        reveal(view, webhook);
        view.click(webhook); // shows the webhook's own controls too
        const QList<QQuickItem *> controls = view.visibleItemsWhere([](QQuickItem *item) {
            return isA(item, "QQuickAbstractButton") || isA(item, "QQuickComboBox") || isA(item, "QQuickTextField")
                || isA(item, "QQuickTextArea");
        });
        QVERIFY2(controls.size() > 20, qPrintable(QString::number(controls.size())));
        for (QQuickItem *control : controls) {
            const QString what =
                control->objectName() + u" ("_s + QString::fromLatin1(control->metaObject()->className()) + u")"_s;
            QVERIFY2(!accessibleName(control).isEmpty(), qPrintable(what));
            if (isA(control, "QQuickAbstractButton") || isA(control, "QQuickComboBox")) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
                QVERIFY2(
                    iface->actionInterface()
                        && iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
                    qPrintable(what));
            }
        }
        view.click(webhook);
        QVERIFY(view.failOnWarning());
    }

    // Sign-out from the settings page: the server is told, the token file goes and the window shows the sign-in
    // screen.
    void signOutReturnsToTheSignInScreen()
    {
        QuickTestWindow view;
        m_language->setEngine(view.engine());
        QVERIFY(view.loadUrl(QUrl(u"qrc:/qt/qml/Zantoc/Shell/ContentView.qml"_s)));
        QTRY_VERIFY(view.findItem(u"mainLoader"_s)->property("item").value<QObject *>());
        view.click(view.findItem(u"sectionRow_settings"_s));
        QQuickItem *signOut = view.findItem(u"signOutButton"_s);
        QVERIFY(signOut);
        reveal(view, signOut);
        QVERIFY(QFileInfo::exists(m_tokenPath));
        view.click(signOut);
        QTRY_VERIFY(view.findItem(u"authLoader"_s)->property("item").value<QObject *>());
        QVERIFY(!view.findItem(u"mainLoader"_s)->property("active").toBool());
        QVERIFY(!QFileInfo::exists(m_tokenPath));
        QVERIFY(!m_auth->manager.isAuthenticated());
        const auto posts = m_server.requestsTo(u"/auth/logout"_s);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().header("authorization"), QByteArray("Bearer bearer-1"));
        for (const bool dark : {false, true}) {
            view.setDark(dark);
            QVERIFY(view.saveScreenshot(dark ? u"settings-signed-out-dark"_s : u"settings-signed-out-light"_s));
        }
        view.setDark(false);
        QVERIFY(view.failOnWarning());
    }
};

ZANTOC_QUICK_TEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
