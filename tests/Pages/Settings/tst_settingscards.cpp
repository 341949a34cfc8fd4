#include "Core/BuildChannel.h"
#include "Core/ConfigStore.h"
#include "Core/LanguageManager.h"
#include "Core/LaunchAtLogin.h"
#include "Core/NotificationCenter.h"
#include "Core/SettingsSuites.h"
#include "Desktop/HotkeySystem.h"
#include "Dictation/RecordingCoordinator.h"
#include "FakeAudioDevices.h"
#include "FakeClock.h"
#include "Installed.h"
#include "Pages/Settings/AccountSettingsModel.h"
#include "Pages/Settings/AudioCardModel.h"
#include "Pages/Settings/PreferencesCardModel.h"
#include "Pages/Settings/ShortcutsCardModel.h"
#include "Pages/Settings/WebhookSectionModel.h"
#include "Platform/AudioCaptureNull.h"
#include "Platform/AutostartEntry.h"
#include "Speech/AudioEngine.h"
#include "Speech/TranslateSettings.h"
#include "Speech/WebhookService.h"
#include "SettingsPageServices.h"
#include "Stores/ShortcutStore.h"
#include "TestEnv.h"
#include "WebhookReceiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <iostream>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString autostartEntryPath()
{
    return AutostartEntry::path(BuildChannel::appId());
}

QString autostartEntry()
{
    QFile entry(autostartEntryPath());
    return entry.open(QIODevice::ReadOnly) ? QString::fromUtf8(entry.readAll()) : QString();
}

// The second process: reads every setting the cards write through fresh services and prints them as JSON.
int dumpSettings()
{
    const SettingsSuites::Suites suites = SettingsSuites::make();
    SettingsSuite *group = suites.appGroupOrStandard();
    SettingsSuite *standard = suites.standard.get();
    ConfigStore config(group);
    TranslateSettings translate(group);
    ShortcutStore shortcuts(group);
    QJsonObject out;
    out[u"uiLanguage"_s] = config.uiLanguage();
    out[u"asrLanguage"_s] = config.asrLanguage();
    out[u"selectedMicrophoneId"_s] = group->contains(AudioCardModel::selectedMicrophoneKey)
        ? QJsonValue(config.selectedMicrophoneId())
        : QJsonValue();
    out[u"copyToClipboard"_s] = config.copyToClipboard();
    out[u"enableSoundEffects"_s] = config.enableSoundEffects();
    out[u"muteSystemDuringRecording"_s] = config.muteSystemDuringRecording();
    out[u"interceptSystemKey"_s] = config.interceptSystemKey();
    out[u"enableHeadphoneButtonTrigger"_s] = config.enableHeadphoneButtonTrigger();
    out[u"autoEnterAfterPaste"_s] = config.autoEnterAfterPaste();
    out[u"translateTargetLanguage"_s] = translate.targetLanguage();
    for (const ShortcutAction &action : shortcuts.actions())
        out[u"shortcut."_s + action.id] = action.shortcuts.join(u'|');
    for (const QString &key : {WebhookService::enabledKey, WebhookService::urlKey, WebhookService::methodKey,
                               WebhookService::bodyTemplateKey, u"analytics.optedOut"_s})
        out[key] = QJsonValue::fromVariant(group->value(key));
    out[u"AppleInterfaceStyle"_s] = QJsonValue::fromVariant(standard->value(PreferencesCardModel::appearanceKey));
    out[u"launchAtLogin"_s] = QJsonValue::fromVariant(standard->value(LaunchAtLogin::settingsKey));
    std::cout << QJsonDocument(out).toJson(QJsonDocument::Compact).constData() << std::endl;
    return 0;
}

CaptureKeyEvent down(const QString &key)
{
    return CaptureKeyEvent{key, CaptureKeyEvent::EventType::Down};
}

CaptureKeyEvent up(const QString &key)
{
    return CaptureKeyEvent{key, CaptureKeyEvent::EventType::Up};
}

}

class TestSettingsCards : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnv> m_env;
    // The app's own settings files (in the test's folders): a second process reads what the cards wrote.
    SettingsSuites::Suites m_suites;
    NotificationCenter m_notifications;
    Installed<NotificationCenter> m_installedNotifications{&m_notifications};
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<SettingsPageServices> m_services;
    ConfigStore *m_config = nullptr;
    ShortcutStore *m_shortcuts = nullptr;
    HotkeySystem *m_hotkeys = nullptr;
    LanguageManager *m_language = nullptr;
    FakeAudioDevices m_devices;
    std::unique_ptr<AudioCaptureNull> m_capture;
    std::unique_ptr<AudioEngine> m_engine;

    static QJsonObject readBackInSecondProcess()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--dump-settings"_s});
        if (!child.waitForFinished(30000))
            return {};
        return QJsonDocument::fromJson(child.readAllStandardOutput().trimmed()).object();
    }

    void resetSettings()
    {
        for (SettingsSuite *suite : {SettingsSuites::appGroup(), SettingsSuites::standard()}) {
            for (const QString &key : suite->keys())
                suite->remove(key);
            suite->sync();
        }
        QFile::remove(autostartEntryPath());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_suites = SettingsSuites::make();
        SettingsSuites::install(m_suites.appGroupOrStandard(), m_suites.standard.get());
        m_capture = std::make_unique<AudioCaptureNull>(u"no capture in this test"_s);
        m_engine = std::make_unique<AudioEngine>(&m_devices, m_capture.get());
        AudioEngine::install(m_engine.get());
    }

    void cleanupTestCase()
    {
        AudioEngine::install(nullptr);
        m_engine.reset();
        SettingsSuites::install(nullptr, nullptr);
    }

    void init()
    {
        resetSettings();
        m_clock = std::make_unique<FakeClock>();
        Clock::install(m_clock.get());
        m_services = std::make_unique<SettingsPageServices>(m_clock.get());
        m_config = &m_services->config;
        m_shortcuts = &m_services->shortcuts;
        m_hotkeys = &m_services->hotkeys;
        m_language = &m_services->language;
    }

    void cleanup()
    {
        m_services.reset();
        Clock::install(nullptr);
        m_clock.reset();
    }

    // --- Every card writes its settings where a second process reads them ------------------------------------------

    void freshInstallDefaults()
    {
        PreferencesCardModel preferences;
        QCOMPARE(preferences.appearance(), u"system"_s);
        QCOMPARE(preferences.uiLanguage(), QString());
        QCOMPARE(preferences.speechLanguage(), u"zh-CN"_s);
        QCOMPARE(preferences.translationTarget(), u"zh-CN"_s);
        QVERIFY(preferences.copyToClipboard());
        QVERIFY(preferences.shareUsageData());
        WebhookSectionModel webhook;
        QVERIFY(!webhook.enabled());
        QCOMPARE(webhook.method(), u"POST"_s);
        QCOMPARE(webhook.bodyTemplate(), u"{\"text\":\"{{text}}\",\"timestamp\":\"{{timestamp}}\"}"_s);
        QVERIFY(!webhook.canSendTest());
        AccountSettingsModel account;
        QVERIFY(!account.launchAtLogin());
        // Showing the cards stores nothing.
        QVERIFY(SettingsSuites::appGroup()->keys().isEmpty());
        QVERIFY(SettingsSuites::standard()->keys().isEmpty());
    }

    void settingsReadBack_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("appearance dark") << u"appearance:dark"_s << u"AppleInterfaceStyle"_s << QJsonValue(u"Dark"_s);
        QTest::newRow("appearance light")
            << u"appearance:light"_s << u"AppleInterfaceStyle"_s << QJsonValue(u"Light"_s);
        QTest::newRow("appearance system removes")
            << u"appearance:dark,appearance:system"_s << u"AppleInterfaceStyle"_s << QJsonValue();
        QTest::newRow("display language") << u"ui:zh-Hans"_s << u"uiLanguage"_s << QJsonValue(u"zh-Hans"_s);
        QTest::newRow("speech language") << u"speech:yue"_s << u"asrLanguage"_s << QJsonValue(u"yue"_s);
        QTest::newRow("translation target") << u"translate:fr"_s << u"translateTargetLanguage"_s << QJsonValue(u"fr"_s);
        QTest::newRow("copy off") << u"copy:0"_s << u"copyToClipboard"_s << QJsonValue(false);
        QTest::newRow("usage data off") << u"share:0"_s << u"analytics.optedOut"_s << QJsonValue(true);
        QTest::newRow("usage data back on") << u"share:0,share:1"_s << u"analytics.optedOut"_s << QJsonValue(false);
        QTest::newRow("microphone") << u"mic:usbmic"_s << u"selectedMicrophoneId"_s << QJsonValue(u"usbmic"_s);
        QTest::newRow("system default removes") << u"mic:usbmic,mic:"_s << u"selectedMicrophoneId"_s << QJsonValue();
        QTest::newRow("sound effects off") << u"sounds:0"_s << u"enableSoundEffects"_s << QJsonValue(false);
        QTest::newRow("mute on") << u"mute:1"_s << u"muteSystemDuringRecording"_s << QJsonValue(true);
        QTest::newRow("intercept off") << u"intercept:0"_s << u"interceptSystemKey"_s << QJsonValue(false);
        QTest::newRow("headphone on") << u"headphone:1"_s << u"enableHeadphoneButtonTrigger"_s << QJsonValue(true);
        QTest::newRow("auto-enter on") << u"enter:1"_s << u"autoEnterAfterPaste"_s << QJsonValue(true);
        QTest::newRow("webhook on") << u"hook:1"_s << u"zantoc.webhook.enabled"_s << QJsonValue(true);
        QTest::newRow("webhook url") << u"url:https://example.test/h"_s << u"zantoc.webhook.url"_s
                                     << QJsonValue(u"https://example.test/h"_s);
        QTest::newRow("webhook method") << u"method:PATCH"_s << u"zantoc.webhook.method"_s << QJsonValue(u"PATCH"_s);
        QTest::newRow("webhook template")
            << u"template:{}"_s << u"zantoc.webhook.bodyTemplate"_s << QJsonValue(u"{}"_s);
        QTest::newRow("launch at login") << u"login:1"_s << u"launchAtLogin"_s << QJsonValue(true);
        QTest::newRow("shortcut") << u"shortcut:dictation:RightAlt"_s << u"shortcut.dictation"_s
                                  << QJsonValue(u"RightAlt"_s);
    }
    void settingsReadBack()
    {
        QFETCH(QString, change);
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);
        PreferencesCardModel preferences;
        AudioCardModel audio;
        ShortcutsCardModel shortcuts;
        WebhookSectionModel webhook;
        AccountSettingsModel account;
        for (const QString &step : change.split(u',')) {
            const QString name = step.section(u':', 0, 0);
            const QString value = step.section(u':', 1);
            const bool on = value == u"1"_s;
            if (name == u"appearance")
                preferences.applyAppearance(value);
            else if (name == u"ui")
                preferences.setUILanguage(value);
            else if (name == u"speech")
                preferences.setSpeechLanguage(value);
            else if (name == u"translate")
                preferences.setTranslationTarget(value);
            else if (name == u"copy")
                preferences.setCopyToClipboard(on);
            else if (name == u"share")
                preferences.setShareUsageData(on);
            else if (name == u"mic")
                audio.selectMicrophone(value);
            else if (name == u"sounds")
                audio.setSoundEffects(on);
            else if (name == u"mute")
                audio.setMuteSystemDuringRecording(on);
            else if (name == u"intercept")
                shortcuts.setInterceptSystemKey(on);
            else if (name == u"headphone")
                shortcuts.setHeadphoneButtonTrigger(on);
            else if (name == u"enter")
                shortcuts.setAutoEnterAfterPaste(on);
            else if (name == u"hook")
                webhook.setEnabled(on);
            else if (name == u"url")
                webhook.setUrl(value);
            else if (name == u"method")
                webhook.setMethod(value);
            else if (name == u"template")
                webhook.setBodyTemplate(value);
            else if (name == u"login")
                account.setLaunchAtLogin(on);
            else if (name == u"shortcut") {
                const QString action = value.section(u':', 0, 0);
                shortcuts.beginEditing(action);
                for (const QString &k : value.section(u':', 1).split(u'+'))
                    shortcuts.handleKeyEvent(down(k));
                shortcuts.commitRecordedKeys(action);
                QCOMPARE(shortcuts.validationErrorText(), QString());
            } else
                QFAIL(qPrintable(u"unknown change "_s + name));
        }
        const QJsonObject stored = readBackInSecondProcess();
        QVERIFY2(!stored.isEmpty(), "the second process printed nothing");
        QCOMPARE(stored.value(key), expected);
    }

    void displayLanguageSwitchesTheLookup()
    {
        m_language->installBundleOverride();
        const auto firstLabels = [] {
            return QStringList{
                PreferencesCardModel::uiLanguageOptions().at(0).toMap().value(u"label"_s).toString(),
                PreferencesCardModel::speechLanguageOptions().at(0).toMap().value(u"label"_s).toString()};
        };
        QCOMPARE(firstLabels(), (QStringList{u"System"_s, u"Chinese (Mandarin)"_s}));
        PreferencesCardModel preferences;
        QSignalSpy changed(&preferences, &PreferencesCardModel::uiLanguageChanged);
        preferences.setUILanguage(u"zh-Hans"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_language->activeTable(), u"zh-Hans"_s);
        // The options' own texts follow the language (the rebuilt cards read them again).
        QCOMPARE(firstLabels(),
                 (QStringList{u"\u8DDF\u968F\u7CFB\u7EDF"_s, u"\u4E2D\u6587\uFF08\u666E\u901A\u8BDD\uFF09"_s}));
        preferences.setUILanguage(u"en"_s);
        QVERIFY(m_language->forceSourceLanguage());
        QCOMPARE(firstLabels(), (QStringList{u"System"_s, u"Chinese (Mandarin)"_s}));
        QCOMPARE(PreferencesCardModel::uiLanguageOptions().at(2).toMap().value(u"id"_s).toString(), u"zh-Hans"_s);
        QCOMPARE(PreferencesCardModel::translationTargetOptions().at(2).toMap().value(u"label"_s).toString(),
                 u"\u4E2D\u6587\uFF08\u7B80\u4F53\uFF09"_s);
    }

    void appearanceFromStoredStyle_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("appearance");
        QTest::newRow("absent") << QVariant() << u"system"_s;
        QTest::newRow("Dark") << QVariant(u"Dark"_s) << u"dark"_s;
        QTest::newRow("Light") << QVariant(u"Light"_s) << u"light"_s;
        QTest::newRow("other text") << QVariant(u"dark"_s) << u"light"_s;
        QTest::newRow("not a text") << QVariant(true) << u"system"_s;
    }
    void appearanceFromStoredStyle()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, appearance);
        if (stored.isValid())
            SettingsSuites::standard()->setValue(PreferencesCardModel::appearanceKey, stored);
        QCOMPARE(PreferencesCardModel().appearance(), appearance);
    }

    // --- Shortcuts ------------------------------------------------------------------------------------------------

    void recording_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");

        QTest::newRow("modifiers in one order, key last")
            << u"dictation"_s << QStringList{u"+LeftShift"_s, u"+LeftMeta"_s, u"+K"_s}
            << QStringList{u"\u21E7L"_s, u"\u2318L"_s, u"K"_s} << QString() << u"LeftShift+LeftMeta+K"_s;
        QTest::newRow("other press order, same text")
            << u"dictation"_s << QStringList{u"+LeftMeta"_s, u"+K"_s, u"+LeftShift"_s}
            << QStringList{u"\u21E7L"_s, u"\u2318L"_s, u"K"_s} << QString() << u"LeftShift+LeftMeta+K"_s;
        QTest::newRow("FN alone") << u"dictation"_s << QStringList{u"+FN"_s, u"-FN"_s} << QStringList{u"Fn"_s}
                                  << QString() << u"FN"_s;
        QTest::newRow("letter alone") << u"dictation"_s << QStringList{u"+A"_s} << QStringList{u"A"_s}
                                      << u"This key must be combined with a modifier"_s << QString();
        QTest::newRow("F5 alone") << u"dictation"_s << QStringList{u"+F5"_s} << QStringList{u"F5"_s}
                                  << u"This key is reserved by the system"_s << QString();
        QTest::newRow("Escape is recorded") << u"dictation"_s << QStringList{u"+Escape"_s} << QStringList{u"\u238B"_s}
                                            << u"This key is reserved by the system"_s << QString();
        QTest::newRow("left modifier alone refused")
            << u"dictation"_s << QStringList{u"+LeftControl"_s} << QStringList{u"\u2303L"_s}
            << u"This key is reserved by the system"_s << QString();
        QTest::newRow("right modifier alone")
            << u"dictation"_s << QStringList{u"+RightAlt"_s} << QStringList{u"\u2325R"_s} << QString() << u"RightAlt"_s;
        QTest::newRow("too many keys") << u"dictation"_s
                                       << QStringList{u"+LeftControl"_s, u"+LeftAlt"_s, u"+LeftShift"_s, u"+K"_s}
                                       << QStringList{u"\u2303L"_s, u"\u2325L"_s, u"\u21E7L"_s, u"K"_s}
                                       << u"Max 3 keys"_s << QString();
        QTest::newRow("many modifiers alone")
            << u"dictation"_s << QStringList{u"+LeftControl"_s, u"+LeftAlt"_s, u"+LeftShift"_s, u"+RightMeta"_s}
            << QStringList{u"\u2303L"_s, u"\u2325L"_s, u"\u21E7L"_s, u"\u2318R"_s} << QString()
            << u"LeftControl+LeftAlt+LeftShift+RightMeta"_s;
        QTest::newRow("K released, then L")
            << u"dictation"_s << QStringList{u"+RightControl"_s, u"+K"_s, u"-K"_s, u"+L"_s}
            << QStringList{u"\u2303R"_s, u"L"_s} << QString() << u"RightControl+L"_s;
        QTest::newRow("release keeps the combination")
            << u"dictation"_s << QStringList{u"+RightControl"_s, u"+K"_s, u"-K"_s, u"-RightControl"_s}
            << QStringList{u"\u2303R"_s, u"K"_s} << QString() << u"RightControl+K"_s;
        QTest::newRow("two keys held: the newer one")
            << u"dictation"_s << QStringList{u"+RightControl"_s, u"+K"_s, u"+L"_s} << QStringList{u"\u2303R"_s, u"L"_s}
            << QString() << u"RightControl+L"_s;
        QTest::newRow("translate's shortcut on dictation")
            << u"dictation"_s << QStringList{u"+RightControl"_s, u"+T"_s} << QStringList{u"\u2303R"_s, u"T"_s}
            << u"Already used by Translate"_s << QString();
        QTest::newRow("own shortcut again") << u"translate"_s << QStringList{u"+RightControl"_s, u"+T"_s}
                                            << QStringList{u"\u2303R"_s, u"T"_s} << QString() << u"RightControl+T"_s;
    }
    void recording()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, events);
        QFETCH(QStringList, shown);
        QFETCH(QString, error);
        QFETCH(QString, stored);

        const QList<ShortcutAction> before = m_shortcuts->actions();
        ShortcutsCardModel card;
        card.beginEditing(action);
        QVERIFY(m_hotkeys->isCaptureMode());
        QCOMPARE(card.editingActionIdText(), action);
        // The keys arrive through the hotkey system's capture mode, as the keyboard monitor reports them.
        QSet<QString> held;
        for (const QString &event : events) {
            if (event.startsWith(u'+'))
                held.insert(event.mid(1));
            else
                held.remove(event.mid(1));
            m_hotkeys->handleStateChange(held);
        }
        QCOMPARE(card.recordingLabels(), shown);
        card.commitRecordedKeys(action);
        QCOMPARE(card.validationErrorText(), error);
        if (!error.isEmpty()) {
            // Refused: recording goes on, nothing stored; the next key-down clears the message.
            QVERIFY(m_hotkeys->isCaptureMode());
            QCOMPARE(m_shortcuts->actions(), before);
            card.handleKeyEvent(down(u"RightShift"_s));
            QCOMPARE(card.validationErrorText(), QString());
            card.endEditing();
        } else {
            QVERIFY(!m_hotkeys->isCaptureMode());
            QCOMPARE(card.editingActionIdText(), QString());
            const QList<ShortcutAction> actions = m_shortcuts->actions();
            const auto edited =
                std::find_if(actions.cbegin(), actions.cend(), [&](const ShortcutAction &a) { return a.id == action; });
            QVERIFY(edited != actions.cend());
            QCOMPARE(edited->shortcuts, QStringList{stored});
        }
        QVERIFY(!m_hotkeys->isCaptureMode());
    }

    void newShortcutIsInEffectAtOnce()
    {
        m_hotkeys->setIsListening(true);
        m_hotkeys->rebuildTargets();
        ShortcutsCardModel card;
        QSignalSpy rows(&card, &ShortcutsCardModel::rowsChanged);
        card.beginEditing(u"dictation"_s);
        QVERIFY(m_hotkeys->targets().isEmpty() || m_hotkeys->isCaptureMode());
        card.handleKeyEvent(down(u"RightAlt"_s));
        card.handleKeyEvent(down(u"D"_s));
        card.commitRecordedKeys(u"dictation"_s);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(card.rows().first().toMap().value(u"caps"_s).toStringList(), (QStringList{u"\u2325R"_s, u"D"_s}));
        QStringList targets;
        for (const ShortcutTarget &target : m_hotkeys->targets())
            targets.append(target.actionId + u'=' + target.normalized);
        QVERIFY2(targets.contains(u"dictation=RightAlt+D"_s), qPrintable(targets.join(u", "_s)));
        QVERIFY(!targets.contains(u"dictation=RightControl"_s));
    }

    void recordingNeverOutlivesItsOccasion_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("card goes away") << u"destroy"_s;
        QTest::newRow("app loses the focus") << u"inactive"_s;
        QTest::newRow("window hidden") << u"end"_s;
        QTest::newRow("another action's caps") << u"other"_s;
    }
    void recordingNeverOutlivesItsOccasion()
    {
        QFETCH(QString, ending);
        auto card = std::make_unique<ShortcutsCardModel>();
        card->beginEditing(u"dictation"_s);
        card->handleKeyEvent(down(u"RightAlt"_s));
        QVERIFY(m_hotkeys->isCaptureMode());
        if (ending == u"destroy")
            card.reset();
        else if (ending == u"inactive")
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        else if (ending == u"end")
            card->endEditing();
        else
            card->beginEditing(u"translate"_s);
        if (ending == u"other") {
            QVERIFY(m_hotkeys->isCaptureMode());
            QCOMPARE(card->editingActionIdText(), u"translate"_s);
            QVERIFY(card->recordingKeys().isEmpty());
            card->endEditing();
        }
        QVERIFY(!m_hotkeys->isCaptureMode());
        if (card)
            QCOMPARE(card->editingActionIdText(), QString());
        // Nothing was stored.
        QCOMPARE(m_shortcuts->actions(), ShortcutStore::builtInActions());
    }

    // --- Audio ------------------------------------------------------------------------------------------------------

    void deviceList_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("offlineBefore");
        QTest::addColumn<bool>("offlineAfterPlug");
        QTest::addColumn<bool>("offlineAfterUnplug");
        QTest::newRow("nothing stored") << QString() << false << false << false;
        QTest::newRow("plugged device") << u"usbmic"_s << true << false << true;
        QTest::newRow("device never seen") << u"gone"_s << true << true << true;
    }
    void deviceList()
    {
        QFETCH(QString, stored);
        QFETCH(bool, offlineBefore);
        QFETCH(bool, offlineAfterPlug);
        QFETCH(bool, offlineAfterUnplug);
        const AudioSource builtIn{1, u"testmic"_s, u"Test Microphone"_s};
        const AudioSource usb{7, u"usbmic"_s, u"USB Microphone"_s};
        m_devices.setSources({builtIn});
        if (!stored.isEmpty())
            m_config->setSelectedMicrophoneId(stored);

        AudioCardModel audio;
        // Before the first reload the list is empty: a stored id counts as offline.
        QCOMPARE(audio.options().size(), 1);
        QCOMPARE(audio.isSelectedDeviceOffline(), !stored.isEmpty());
        audio.reloadInputDevices();
        QTRY_COMPARE(audio.options().size(), 2);
        QCOMPARE(audio.isSelectedDeviceOffline(), offlineBefore);

        QSignalSpy devices(&audio, &AudioCardModel::devicesChanged);
        m_devices.setSources({builtIn, usb});
        NotificationCenter::shared()->post(u"audioDeviceListChanged"_s);
        QTRY_COMPARE(devices.size(), 1);
        QCOMPARE(audio.options().size(), 3);
        QCOMPARE(audio.options().at(2).toMap().value(u"uid"_s).toString(), u"usbmic"_s);
        QCOMPARE(audio.options().at(0).toMap().value(u"label"_s).toString(), u"System Default"_s);
        QCOMPARE(audio.isSelectedDeviceOffline(), offlineAfterPlug);
        QCOMPARE(audio.selectedIndex(), stored.isEmpty() ? 0 : (offlineAfterPlug ? -1 : 2));

        m_devices.setSources({builtIn});
        NotificationCenter::shared()->post(u"audioDeviceListChanged"_s);
        QTRY_COMPARE(devices.size(), 2);
        QCOMPARE(audio.isSelectedDeviceOffline(), offlineAfterUnplug);
        // The stored choice is never rewritten by the card.
        QCOMPARE(m_config->selectedMicrophoneId(), stored);
    }

    void twoDevicesOfOneName()
    {
        m_devices.setSources({{1, u"a"_s, u"Mic"_s}, {2, u"b"_s, u"Mic"_s}});
        AudioCardModel audio;
        audio.reloadInputDevices();
        QTRY_COMPARE(audio.options().size(), 3);
        audio.selectMicrophone(u"b"_s);
        QCOMPARE(audio.selectedIndex(), 2);
        QCOMPARE(m_config->selectedMicrophoneId(), u"b"_s);
        audio.selectMicrophone(QString());
        QCOMPARE(audio.selectedIndex(), 0);
        QVERIFY(!SettingsSuites::appGroup()->contains(AudioCardModel::selectedMicrophoneKey));
    }

    void microphoneChoiceReachesTheCoordinator()
    {
        RecordingCoordinator::Dependencies deps;
        deps.engine = m_engine.get();
        deps.clock = m_clock.get();
        deps.logPath = m_env->logFolder() + u"recording-microphone.log"_s;
        RecordingCoordinator coordinator(deps);
        RecordingCoordinator::install(&coordinator);
        m_devices.setSources({{1, u"a"_s, u"Mic"_s}, {7, u"usbmic"_s, u"USB Microphone"_s}});
        AudioCardModel audio;
        audio.reloadInputDevices();
        audio.selectMicrophone(u"usbmic"_s);
        audio.selectMicrophone(QString());
        RecordingCoordinator::install(nullptr);

        QFile log(deps.logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        const qsizetype device = lines.indexOf(u"switchAudioDevice() \u2014 switching to usbmic"_s);
        const qsizetype systemDefault = lines.indexOf(u"switchAudioDevice() \u2014 switching to system-default"_s);
        QVERIFY2(device >= 0 && systemDefault > device, qPrintable(lines));
    }

    // --- Shortcuts this desktop cannot deliver
    // --------------------------------------------------------------------------

    void undeliverableShortcutIsShownOnItsRow()
    {
        m_shortcuts->setShortcuts(u"dictation"_s, {u"FN"_s});
        ShortcutsCardModel card;
        const QVariantList rows = card.rows();
        QCOMPARE(rows.size(), 2);
        const QString problem = rows.at(0).toMap().value(u"problem"_s).toString();
        QVERIFY(!problem.isEmpty());
        QCOMPARE(problem, m_shortcuts->deliveryProblem(u"FN"_s));
        QCOMPARE(rows.at(1).toMap().value(u"problem"_s).toString(), QString());

        // Recording a deliverable shortcut takes the warning away at once.
        QSignalSpy changed(&card, &ShortcutsCardModel::rowsChanged);
        card.beginEditing(u"dictation"_s);
        card.handleKeyEvent(down(u"RightControl"_s));
        card.commitRecordedKeys(u"dictation"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(card.rows().at(0).toMap().value(u"problem"_s).toString(), QString());
    }

    // --- Webhook test
    // -------------------------------------------------------------------------------------------------

    void webhookTestStatus_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("204") << u"receiver"_s << u"POST"_s << 204 << u"\u2713 204 OK"_s << true;
        QTest::newRow("200 with PUT") << u"receiver"_s << u"PUT"_s << 200 << u"\u2713 200 OK"_s << true;
        QTest::newRow("302 not followed") << u"receiver"_s << u"POST"_s << 302 << u"\u2717 302"_s << false;
        QTest::newRow("404") << u"receiver"_s << u"POST"_s << 404 << u"\u2717 404"_s << false;
        QTest::newRow("503") << u"receiver"_s << u"PATCH"_s << 503 << u"\u2717 503"_s << false;
        QTest::newRow("refused connection")
            << u"refused"_s << u"POST"_s << 0 << u"Error: Could not connect to the server."_s << false;
        QTest::newRow("time-out") << u"hang"_s << u"POST"_s << 0 << u"Error: The request timed out."_s << false;
        QTest::newRow("not a URL") << u"not a url"_s << u"POST"_s << 0 << u"Invalid URL"_s << false;
        QTest::newRow("file URL") << u"file:///tmp/x"_s << u"POST"_s << 0 << u"Invalid URL"_s << false;
        QTest::newRow("bad method") << u"receiver"_s << u"POST /x HTTP/1.1\r\nX-Injected: 1\r\n"_s << 0
                                    << u"Invalid method"_s << false;
    }
    void webhookTestStatus()
    {
        QFETCH(QString, target);
        QFETCH(QString, method);
        QFETCH(int, answer);
        QFETCH(QString, status);
        QFETCH(bool, succeeded);

        WebhookReceiver receiver;
        QVERIFY(receiver.listen());
        QString url = target;
        if (target == u"receiver") {
            receiver.script(
                {{answer, false, answer == 302 ? QByteArray("http://127.0.0.1:1/elsewhere") : QByteArray()}});
            // User information in the URL is never shown in the outcome.
            url = u"http://user:s3cret@127.0.0.1:%1/hook"_s.arg(receiver.port());
        } else if (target == u"hang") {
            receiver.script({{200, true, {}}});
            url = receiver.url();
        } else if (target == u"refused") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url = u"http://user:s3cret@127.0.0.1:%1/hook"_s.arg(probe.serverPort());
            probe.close();
        }

        WebhookSectionModel webhook;
        webhook.setEnabled(true);
        webhook.setUrl(url);
        webhook.setMethod(method);
        QVERIFY(webhook.canSendTest());
        webhook.sendTest();
        if (target == u"hang") {
            QVERIFY(webhook.isTesting());
            QVERIFY(!webhook.canSendTest());
            QTRY_COMPARE(receiver.requests().size(), 1);
            m_clock->advance(WebhookService::testTimeoutMs);
        }
        QTRY_VERIFY(!webhook.isTesting());
        QCOMPARE(webhook.testStatusText(), status);
        QCOMPARE(webhook.testSucceeded(), succeeded);
        QVERIFY(!webhook.testStatusText().contains(u"s3cret"_s));
        QVERIFY(!webhook.testStatusText().contains(u"127.0.0.1"_s));
        if (target == u"receiver" && answer != 0 && method.size() < 6) {
            QCOMPARE(receiver.requests().size(), 1);
            const WebhookReceiver::Request &request = receiver.requests().first();
            QCOMPARE(request.method, method.toLatin1());
            QCOMPARE(request.header("content-type"), QByteArray("application/json"));
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            QCOMPARE(body.value(u"text"_s).toString(), u"Test transcription"_s);
            QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s)
                        .match(body.value(u"timestamp"_s).toString())
                        .hasMatch());
        }
        if (method.size() >= 6)
            QCOMPARE(receiver.requests().size(), 0);
        // The settings never change because of a test.
        QCOMPARE(webhook.url(), url);
    }

    void testBodyIsValidJson()
    {
        const QString sessionId = u"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"_s;
        const QDateTime time(QDate(2026, 1, 5), QTime(9, 30, 0, 250), Qt::UTC);
        const QString body = WebhookService::renderTestBody(
            u"{\"t\":\"{{text}}\",\"r\":\"{{rawText}}\",\"a\":\"{{sessionId}}\",\"b\":\"{{sessionId}}\","
            "\"d\":{{duration}},\"m\":\"{{recordingMode}}\",\"ts\":\"{{timestamp}}\"}"_s,
            u"say \"{{rawText}}\"\n\\ done"_s, time, sessionId);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(body.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(u"t"_s).toString(), u"say \"{{rawText}}\"\n\\ done"_s);
        QCOMPARE(object.value(u"a"_s).toString(), sessionId);
        QCOMPARE(object.value(u"b"_s).toString(), sessionId);
        QCOMPARE(object.value(u"d"_s).toDouble(), 3.5);
        QCOMPARE(object.value(u"m"_s).toString(), u"{{recordingMode}}"_s);
        QCOMPARE(object.value(u"ts"_s).toString(), u"2026-01-05T09:30:00Z"_s);
        const QString plain = u"no placeholders {at all}"_s;
        QCOMPARE(WebhookService::renderTestBody(plain, u"x"_s, time, sessionId), plain);
    }

    void testWaitsForOneAnswerAtATime()
    {
        WebhookReceiver receiver;
        QVERIFY(receiver.listen());
        WebhookSectionModel webhook;
        webhook.setUrl(u"   "_s);
        QVERIFY(webhook.canSendTest());
        webhook.sendTest();
        QCOMPARE(webhook.testStatusText(), u"Invalid URL"_s);
        webhook.setUrl(receiver.url());
        webhook.sendTest();
        webhook.sendTest();
        QTRY_VERIFY(!webhook.isTesting());
        QCOMPARE(receiver.requests().size(), 1);
        // Two tests send two session identifiers.
        webhook.setBodyTemplate(u"{\"s\":\"{{sessionId}}\"}"_s);
        webhook.sendTest();
        QTRY_VERIFY(!webhook.isTesting());
        webhook.sendTest();
        QTRY_VERIFY(!webhook.isTesting());
        QCOMPARE(receiver.requests().size(), 3);
        QVERIFY(receiver.requests().at(1).body != receiver.requests().at(2).body);
    }

    // --- Account
    // ------------------------------------------------------------------------------------------------------

    void displayNameAndInitials_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("nobody") << QString() << QString() << u"US"_s;
        QTest::newRow("alice") << u"alice@example.com"_s << u"Alice"_s << u"AL"_s;
        QTest::newRow("mixed case") << u"bOB.smith@x.org"_s << u"Bob.smith"_s << u"BO"_s;
        QTest::newRow("two words") << u"mary ann lee@x"_s << u"Mary Ann Lee"_s << u"MA"_s;
        QTest::newRow("tab is no word break for initials") << u"ann\tlee@x"_s << u"Ann\tLee"_s << u"AN"_s;
        QTest::newRow("one letter") << u"q@x"_s << u"Q"_s << u"Q"_s;
        QTest::newRow("leading at sign") << u"@bob@x"_s << u"Bob"_s << u"BO"_s;
        QTest::newRow("no at sign") << u"carol"_s << u"Carol"_s << u"CA"_s;
        QTest::newRow("combining accent") << u"e\u0301mile@x"_s << u"E\u0301mile"_s << u"E\u0301M"_s;
    }
    void displayNameAndInitials()
    {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(AccountSettingsModel::displayName(email), name);
        QCOMPARE(AccountSettingsModel::initialsFor(name), initials);
    }

    void versionAndLaunchAtLogin()
    {
        QVERIFY(!AccountSettingsModel::isBeta());
        // The version the build sets: the project's version in CMake.
        QFile lists(QStringLiteral(ZANTOC_SOURCE_DIR "/CMakeLists.txt"));
        QVERIFY(lists.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch project =
            QRegularExpression(uR"(project\(Zantoc\s+VERSION\s+(\d+\.\d+\.\d+)[\s)])"_s)
                .match(QString::fromUtf8(lists.readAll()));
        QVERIFY(project.hasMatch());
        QCOMPARE(AccountSettingsModel::appVersion(), project.captured(1));

        AccountSettingsModel account;
        QVERIFY(autostartEntryPath().startsWith(m_env->path()));
        account.setLaunchAtLogin(true);
        QFile entry(autostartEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith(u"[Desktop Entry]\n"_s));
        QVERIFY(text.contains(u"\nExec=\""_s + QCoreApplication::applicationFilePath() + u"\"\n"_s));
        account.setLaunchAtLogin(false);
        QVERIFY(!QFile::exists(autostartEntryPath()));
        QCOMPARE(SettingsSuites::standard()->value(LaunchAtLogin::settingsKey), QVariant(false));
    }

    // An entry that cannot be written leaves the switch off and says why; one that cannot be removed leaves it on.
    void launchAtLoginFailureIsShown()
    {
        const QString folder = QFileInfo(autostartEntryPath()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        AccountSettingsModel account;
        QSignalSpy switched(&account, &AccountSettingsModel::launchAtLoginChanged);
        account.setLaunchAtLogin(true);
        QVERIFY(!account.launchAtLogin());
        QVERIFY(!SettingsSuites::standard()->contains(LaunchAtLogin::settingsKey));
        QVERIFY2(account.launchAtLoginProblem().contains(autostartEntryPath()),
                 qPrintable(account.launchAtLoginProblem()));
        QCOMPARE(switched.count(), 0);

        QVERIFY(QFile::remove(folder));
        account.setLaunchAtLogin(true);
        QVERIFY(account.launchAtLogin());
        QVERIFY(account.launchAtLoginProblem().isEmpty());
        QCOMPARE(switched.count(), 1);

        // The entry made a folder that cannot be emptied: removing it fails and the switch stays on.
        QVERIFY(QFile::remove(autostartEntryPath()));
        QVERIFY(QDir().mkpath(autostartEntryPath() + u"/inside"_s));
        account.setLaunchAtLogin(false);
        QVERIFY(account.launchAtLogin());
        QVERIFY(!account.launchAtLoginProblem().isEmpty());
        QVERIFY(QDir(autostartEntryPath()).removeRecursively());
        account.setLaunchAtLogin(false);
        QVERIFY(!account.launchAtLogin());
        QVERIFY(account.launchAtLoginProblem().isEmpty());
    }

    // At launch the entry is made to match the stored flag.
    void launchAtLoginReconciledAtLaunch_data()
    {
        QTest::addColumn<QVariant>("flag");
        QTest::addColumn<QString>("entryBefore");
        QTest::addColumn<bool>("entryAfter");
        const QString current = LaunchAtLogin::entryText();
        const QString older = AutostartEntry::text(u"Zantoc"_s, u"/opt/zantoc-0.9/zantoc"_s);
        QTest::newRow("on, no entry: written") << QVariant(true) << QString() << true;
        QTest::newRow("on, older binary: rewritten") << QVariant(true) << older << true;
        QTest::newRow("on, current entry: kept") << QVariant(true) << current << true;
        QTest::newRow("off, entry: removed") << QVariant(false) << current << false;
        QTest::newRow("never set, entry: removed") << QVariant() << older << false;
        QTest::newRow("not a boolean, entry: removed") << QVariant(u"true"_s) << current << false;
        QTest::newRow("off, no entry: nothing") << QVariant(false) << QString() << false;
    }
    void launchAtLoginReconciledAtLaunch()
    {
        QFETCH(QVariant, flag);
        QFETCH(QString, entryBefore);
        QFETCH(bool, entryAfter);
        if (flag.isValid())
            SettingsSuites::standard()->setValue(LaunchAtLogin::settingsKey, flag);
        if (!entryBefore.isEmpty())
            QCOMPARE(AutostartEntry::write(BuildChannel::appId(), entryBefore), QString());
        QCOMPARE(LaunchAtLogin::reconcile(), QString());
        QCOMPARE(QFile::exists(autostartEntryPath()), entryAfter);
        if (entryAfter) {
            QCOMPARE(autostartEntry(), LaunchAtLogin::entryText());
            QVERIFY(autostartEntry().contains(u"\nExec=\""_s + QCoreApplication::applicationFilePath() + u"\"\n"_s));
        }
        // The flag itself is not touched.
        QCOMPARE(SettingsSuites::standard()->value(LaunchAtLogin::settingsKey), flag);
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--dump-settings") == 0) {
        QCoreApplication app(argc, argv);
        return dumpSettings();
    }
    QGuiApplication app(argc, argv);
    TestSettingsCards test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingscards.moc"
