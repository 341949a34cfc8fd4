/*
 * Pins how a stored target language code becomes a prompt sentence, which default the locale
 * gives, and when a change is announced or written. The tests that need settings build their own
 * FakeSettingsSuite, fill it first and then create a TranslateSettings on it, so no stored value
 * passes from one row to the next. Checks read both the object's answers and the suite's map,
 * which tells a change held in memory from one that was stored.
 */
#include "FakeSettingsSuite.h"
#include "Speech/TranslateSettings.h"
#include "TestEnv.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTranslateSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    void instruction_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("instruction");
        // Builds the expected sentence with the name in both places. The "ja" row spells its
        // sentence out in full, so the wording is also held against a plain literal.
        const auto named = [](const QString &name) {
            return u"Translate the result into "_s + name + u". If the input is already in "_s + name
                + u", keep it as-is."_s;
        };
        QTest::newRow("auto") << u"auto"_s
                              << u"If the text is in Chinese, translate to English.\nIf the text is in English, "
                                 u"translate to Chinese.\nOtherwise, translate to English."_s;
        QTest::newRow("ja")
            << u"ja"_s << u"Translate the result into Japanese. If the input is already in Japanese, keep it as-is."_s;
        QTest::newRow("zh-CN") << u"zh-CN"_s << named(u"Simplified Chinese"_s);
        QTest::newRow("en") << u"en"_s << named(u"English"_s);
        QTest::newRow("ko") << u"ko"_s << named(u"Korean"_s);
        QTest::newRow("fr") << u"fr"_s << named(u"French"_s);
        QTest::newRow("de") << u"de"_s << named(u"German"_s);
        QTest::newRow("es") << u"es"_s << named(u"Spanish"_s);
        // Codes match by exact case: "AUTO" does not get the three-line automatic rule but names
        // English, as an unknown code does.
        QTest::newRow("AUTO is not auto") << u"AUTO"_s << named(u"English"_s);
        QTest::newRow("zh-cn lower case unknown") << u"zh-cn"_s << named(u"English"_s);
        QTest::newRow("unknown code") << u"pt-BR"_s << named(u"English"_s);
        // Empty text still counts as a stored value. The English locale used below would default
        // to zh-CN, so a prompt naming English shows that the default did not step in.
        QTest::newRow("empty") << QString() << named(u"English"_s);
    }
    void instruction()
    {
        QFETCH(QString, target);
        QFETCH(QString, instruction);
        FakeSettingsSuite suite;
        suite.values.insert(TranslateSettings::settingsKey, target);
        TranslateSettings settings(&suite, QLocale(QLocale::English));
        // A stored value is used as it stands, known or not.
        QCOMPARE(settings.targetLanguage(), target);
        QCOMPARE(settings.translationPrompt(), instruction);
    }

    void defaultFollowsLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("target");
        QTest::newRow("zh") << QLocale(QLocale::Chinese, QLocale::China) << u"en"_s;
        // The language decides, not the territory. Cantonese is a QLocale language of its own and
        // so falls on the zh-CN side.
        QTest::newRow("zh_TW") << QLocale(QLocale::Chinese, QLocale::Taiwan) << u"en"_s;
        QTest::newRow("en") << QLocale(QLocale::English) << u"zh-CN"_s;
        QTest::newRow("ja") << QLocale(QLocale::Japanese) << u"zh-CN"_s;
        QTest::newRow("cantonese") << QLocale(QLocale::Cantonese) << u"zh-CN"_s;
        QTest::newRow("C locale") << QLocale::c() << u"zh-CN"_s;
    }
    void defaultFollowsLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, target);
        FakeSettingsSuite suite;
        TranslateSettings settings(&suite, locale);
        QCOMPARE(settings.targetLanguage(), target);
        // A default written on first read would later count as a stored choice and hide a change
        // of locale.
        QVERIFY2(suite.values.isEmpty(), "the default is not written");
    }

    void nonTextStoredValueGivesDefault()
    {
        FakeSettingsSuite suite;
        // QVariant could turn 42 into the text "42", so getting "en" shows that the stored type is
        // checked before the value is used.
        suite.values.insert(TranslateSettings::settingsKey, 42);
        TranslateSettings settings(&suite, QLocale(QLocale::Chinese));
        QCOMPARE(settings.targetLanguage(), u"en"_s);
    }

    void assignmentNotifiesOnlyOnChangeAndNeverStores()
    {
        FakeSettingsSuite suite;
        suite.values.insert(TranslateSettings::settingsKey, u"ja"_s);
        TranslateSettings settings(&suite);
        QSignalSpy spy(&settings, &TranslateSettings::targetLanguageChanged);
        settings.setTargetLanguage(u"ja"_s);
        QCOMPARE(spy.count(), 0);
        settings.setTargetLanguage(u"fr"_s);
        QCOMPARE(spy.count(), 1);
        // Plain assignment changes the object alone: the suite keeps "ja" while the prompt already
        // says French.
        QCOMPARE(suite.values.value(TranslateSettings::settingsKey).toString(), u"ja"_s);
        QVERIFY(settings.translationPrompt().contains(u"French"_s));

        // Storing does both jobs, one signal and one write. Storing the same code again adds no
        // signal.
        settings.storeTargetLanguage(u"de"_s);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(suite.values.value(TranslateSettings::settingsKey).toString(), u"de"_s);
        settings.storeTargetLanguage(u"de"_s);
        QCOMPARE(spy.count(), 2);
    }

    void optionList()
    {
        const QList<TranslateLanguageOption> &options = TranslateSettings::languageOptions();
        QStringList ids;
        for (const auto &option : options)
            ids.append(option.id);
        // The order is compared too, and the index checks below depend on it.
        QCOMPARE(ids, (QStringList{u"auto"_s, u"en"_s, u"zh-CN"_s, u"ja"_s, u"ko"_s, u"fr"_s, u"de"_s, u"es"_s}));
        QCOMPARE(options.at(2).label, u"中文（简体）"_s);
        QCOMPARE(options.at(5).label, u"Français"_s);
        const TranslateLanguageOption a{u"ja"_s, u"日本語"_s};
        const TranslateLanguageOption b{u"ja"_s, u"Japanese"_s};
        QVERIFY(a == options.at(3));
        // Equality covers the label as well as the id. Options that compare equal must also hash
        // equal to work as QHash or QSet keys.
        QVERIFY(!(a == b));
        QVERIFY(qHash(a) == qHash(options.at(3)));
    }

private:
    std::unique_ptr<TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestTranslateSettings)
#include "tst_translatesettings.moc"
