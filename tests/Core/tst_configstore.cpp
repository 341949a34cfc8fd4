/*
 * Checks how ConfigStore reads settings from a suite, which setters write back, and when change
 * signals fire. Most tests seed or inspect the value map of an in-memory suite; the last two use a
 * JSON suite and take the file on disk as evidence. Seeding comes before the store is constructed,
 * and the suite is created first so that it outlives the store that was given its pointer.
 */
#include "Core/ConfigStore.h"
#include "FakeSettingsSuite.h"
#include "Platform/SettingsSuiteJson.h"
#include "TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestConfigStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshInstallGivesDefaultsAndStoresNothing()
    {
        FakeSettingsSuite suite;
        ConfigStore store(&suite);
        // No chosen microphone is a null string, which isNull() tells apart from an empty one;
        // QCOMPARE would accept either.
        QVERIFY(store.selectedMicrophoneId().isNull());
        QCOMPARE(store.enableSoundEffects(), true);
        QCOMPARE(store.muteSystemDuringRecording(), false);
        QCOMPARE(store.asrLanguage(), u"zh-CN"_s);
        QCOMPARE(store.recordingMode(), RecordingMode::PressToggle);
        QCOMPARE(store.interceptSystemKey(), true);
        QCOMPARE(store.copyToClipboard(), true);
        QCOMPARE(store.enableHeadphoneButtonTrigger(), false);
        QCOMPARE(store.autoEnterAfterPaste(), false);
        QCOMPARE(store.uiLanguage(), QString());
        // Reading defaults must not store them.
        QVERIFY(suite.values.isEmpty());
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("bool stored") << u"zantoc.enableSoundEffects"_s << QVariant(false) << u"enableSoundEffects"_s
                                     << QVariant(false);
        // In the two string rows the text says the opposite of the default, so a store that
        // converted "false" or "true" to a bool would be caught.
        QTest::newRow("string in bool key -> default true")
            << u"zantoc.enableSoundEffects"_s << QVariant(u"false"_s) << u"enableSoundEffects"_s << QVariant(true);
        QTest::newRow("string in bool key -> default false")
            << u"zantoc.muteSystemDuringRecording"_s << QVariant(u"true"_s) << u"muteSystemDuringRecording"_s
            << QVariant(false);
        QTest::newRow("number in bool key -> default")
            << u"zantoc.autoEnterAfterPaste"_s << QVariant(1.0) << u"autoEnterAfterPaste"_s << QVariant(false);
        QTest::newRow("PRESS_HOLD") << u"zantoc.recordingMode"_s << QVariant(u"PRESS_HOLD"_s) << u"recordingModeRaw"_s
                                    << QVariant(u"PRESS_HOLD"_s);
        // Modes are matched exactly; another spelling or an empty string reads as PRESS_TOGGLE.
        QTest::newRow("press_hold lower case") << u"zantoc.recordingMode"_s << QVariant(u"press_hold"_s)
                                               << u"recordingModeRaw"_s << QVariant(u"PRESS_TOGGLE"_s);
        QTest::newRow("empty mode") << u"zantoc.recordingMode"_s << QVariant(u""_s) << u"recordingModeRaw"_s
                                    << QVariant(u"PRESS_TOGGLE"_s);
        // An empty language is a valid stored string and does not fall back to zh-CN.
        QTest::newRow("empty language stays empty")
            << u"zantoc.asrLanguage"_s << QVariant(u""_s) << u"asrLanguage"_s << QVariant(u""_s);
        QTest::newRow("ui language") << u"zantoc.uiLanguage"_s << QVariant(u"zh-Hans"_s) << u"uiLanguage"_s
                                     << QVariant(u"zh-Hans"_s);
        QTest::newRow("microphone") << u"zantoc.selectedMicrophoneId"_s << QVariant(u"alsa_input.usb"_s)
                                    << u"selectedMicrophoneId"_s << QVariant(u"alsa_input.usb"_s);
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        FakeSettingsSuite suite;
        suite.values.insert(key, stored);
        ConfigStore store(&suite);
        // Reading by property name lets one body serve all keys. A name that is not a property
        // gives an invalid QVariant, which fails the comparison.
        QCOMPARE(store.property(property.toUtf8().constData()), expected);
    }

    void persistingSetterAlwaysWritesButNotifiesOnChange()
    {
        FakeSettingsSuite suite;
        ConfigStore store(&suite);
        QSignalSpy spy(&store, &ConfigStore::enableSoundEffectsChanged);
        store.setEnableSoundEffects(true); // unchanged
        QCOMPARE(spy.count(), 0);
        // The suite was empty before, so the value is written even though it equals the default
        // and no signal was sent.
        QCOMPARE(suite.values.value(u"zantoc.enableSoundEffects"_s), QVariant(true));
        store.setEnableSoundEffects(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(suite.values.value(u"zantoc.enableSoundEffects"_s), QVariant(false));

        QSignalSpy headphone(&store, &ConfigStore::enableHeadphoneButtonTriggerChanged);
        store.setEnableHeadphoneButtonTrigger(true);
        QCOMPARE(headphone.count(), 1);
        // This separate getter must follow the setter too.
        QVERIFY(store.headphoneTriggerEnabledAtomic());
    }

    // The language setter changes the value in memory and notifies, but unlike
    // setEnableSoundEffects it leaves the suite untouched. "zh-CN" is already the default, so the
    // first call is no change.
    void plainWritesStoreNothing()
    {
        FakeSettingsSuite suite;
        ConfigStore store(&suite);
        QSignalSpy spy(&store, &ConfigStore::asrLanguageChanged);
        store.setAsrLanguage(u"zh-CN"_s);
        QCOMPARE(spy.count(), 0);
        store.setAsrLanguage(u"en-US"_s);
        QCOMPARE(spy.count(), 1);
        QVERIFY(suite.values.isEmpty());
        QSignalSpy mic(&store, &ConfigStore::selectedMicrophoneIdChanged);
        store.setSelectedMicrophoneId(QString()); // none -> none
        QCOMPARE(mic.count(), 0);
    }

    void jsonFileKeepsTypesAcrossProcesses()
    {
        TestEnv env;
        const QString path = env.path() + u"/config/suite-types.json"_s;
        {
            auto suite = SettingsSuiteJson::atPath(path);
            ConfigStore store(suite.get());
            store.setCopyToClipboard(false);
            // Written straight to the suite, because the store's language setter does not persist.
            suite->setValue(u"zantoc.asrLanguage"_s, u"en-US"_s);
            suite->sync();
        }
        // What another process will read: the file itself.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        // The type is checked first, since toBool() also returns false for a missing or non-bool
        // value and would hide a wrong type.
        QVERIFY(object.value(u"zantoc.copyToClipboard"_s).isBool());
        QCOMPARE(object.value(u"zantoc.copyToClipboard"_s).toBool(), false);
        QCOMPARE(object.value(u"zantoc.asrLanguage"_s).toString(), u"en-US"_s);
    }

    void corruptFileReadsAsDefaultsAndIsKeptUntilAWrite()
    {
        TestEnv env;
        const QString path = env.path() + u"/config/corrupt.json"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();
        auto suite = SettingsSuiteJson::atPath(path);
        {
            ConfigStore store(suite.get());
            QCOMPARE(store.enableSoundEffects(), true);
            QCOMPARE(store.asrLanguage(), u"zh-CN"_s);
        }
        // With nothing written through the store, a sync must leave the broken bytes exactly as
        // they were.
        suite->sync();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{ not json"));
        file.close();
        ConfigStore store(suite.get());
        store.setAutoEnterAfterPaste(true);
        // No sync comes before this read, so the setter itself must have brought the value to
        // disk. Text that still did not parse would give an empty object and thus false.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(u"zantoc.autoEnterAfterPaste"_s).toBool(),
                 true);
    }
};

QTEST_GUILESS_MAIN(TestConfigStore)
#include "tst_configstore.moc"
