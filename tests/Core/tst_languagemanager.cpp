/*
 * Checks which translation is in force for a system locale and a stored language code, and that
 * texts follow a switch at run time. initTestCase compiles a fixture table and installs an
 * in-memory suite, both needed before a LanguageManager is built. The tests look up one string and
 * expect either its source text or the Chinese translation. The default locale and the suite are
 * shared, so each test sets both first.
 */
#include "Core/LanguageManager.h"
#include "Core/SettingsSuites.h"
#include "FakeSettingsSuite.h"
#include "QmlWarningGuard.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLanguageManager : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestEnv> m_env;
    QString m_tables;
    FakeSettingsSuite m_suite;

    // Without a matching table, translate() returns the source text, so "Settings" stands for no
    // translation.
    QString settingsText() const { return QCoreApplication::translate("Main", "Settings"); }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_tables = m_env->path() + u"/i18n"_s;
        QDir().mkpath(m_tables);
        // Compile the fixture table the way the build compiles the app's own.
        const int rc = QProcess::execute(u"/usr/lib/qt6/bin/lrelease"_s,
                                         {QStringLiteral(DATA_DIR "/i18n/zantoc_zh_Hans.ts"), u"-qm"_s,
                                          m_tables + u"/zantoc_zh_Hans.qm"_s, u"-silent"_s});
        // A negative result means that lrelease could not be started or crashed.
        QCOMPARE(rc, 0);
        SettingsSuites::install(&m_suite, &m_suite);
    }

    void modes_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty follows system (zh)") << u"zh_Hans_CN"_s << u""_s << u"设置"_s;
        QTest::newRow("empty follows system (en)") << u"en_US"_s << u""_s << u"Settings"_s;
        QTest::newRow("en forces source on a zh system") << u"zh_Hans_CN"_s << u"en"_s << u"Settings"_s;
        QTest::newRow("zh-Hans on an en system") << u"en_US"_s << u"zh-Hans"_s << u"设置"_s;
        // Only exact known codes override the system: "fr" and "en-US" are both ignored, so the zh
        // system locale decides.
        QTest::newRow("unknown code follows system") << u"zh_Hans_CN"_s << u"fr"_s << u"设置"_s;
        QTest::newRow("en-US is not en") << u"zh_Hans_CN"_s << u"en-US"_s << u"设置"_s;
    }
    void modes()
    {
        QFETCH(QString, system);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(system));
        m_suite.values.insert(u"zantoc.uiLanguage"_s, stored);
        LanguageManager manager(m_tables);
        manager.installBundleOverride();
        QCOMPARE(settingsText(), expected);
    }

    void switchingBackFollowsSystemAgain()
    {
        QLocale::setDefault(QLocale(u"en_US"_s));
        m_suite.values.remove(u"zantoc.uiLanguage"_s);
        LanguageManager manager(m_tables);
        manager.installBundleOverride();
        manager.installBundleOverride(); // a second call changes nothing
        QCOMPARE(settingsText(), u"Settings"_s);
        manager.setLanguage(u"zh-Hans"_s);
        QCOMPARE(manager.activeTable(), u"zh-Hans"_s);
        QCOMPARE(settingsText(), u"设置"_s);
        // An empty code drops the override, and the en_US default locale decides again.
        manager.setLanguage(u""_s);
        QCOMPARE(settingsText(), u"Settings"_s);
        QVERIFY(m_suite.values.value(u"zantoc.uiLanguage"_s).isNull()); // setLanguage stores nothing
    }

    void qmlTextsAreTranslatedAgain()
    {
        QmlWarningGuard guard;
        QLocale::setDefault(QLocale(u"en_US"_s));
        m_suite.values.remove(u"zantoc.uiLanguage"_s);
        LanguageManager manager(m_tables);
        manager.installBundleOverride();
        QQmlEngine engine;
        // Installing a translator does not re-evaluate qsTr() bindings by itself, so the manager
        // must know the engine before the language is switched.
        manager.setEngine(&engine);
        QQmlComponent component(&engine);
        // qsTr() takes its context from the file name, so the Main.qml URL makes this the same
        // "Main" entry that settingsText() looks up.
        component.setData("import QtQml\nQtObject { property string label: qsTr(\"Settings\") }",
                          QUrl(u"file:///Main.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("label").toString(), u"Settings"_s);
        manager.setLanguage(u"zh-Hans"_s);
        QCOMPARE(object->property("label").toString(), u"设置"_s);
        QVERIFY(guard.failOnWarning());
    }
};

QTEST_MAIN(TestLanguageManager)
#include "tst_languagemanager.moc"
