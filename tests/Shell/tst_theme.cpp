/*
 * Checks how Theme picks its colours and its reduced-motion flag, from fixed tables up to a
 * desktop portal on a private D-Bus session bus. Static functions are tested row by row without a
 * bus: token values, the choice between dark and light, and the decoding of portal values. Theme
 * objects also run on a fake source that reports changes directly. One test joins the whole chain:
 * FakePortalSettings answers reads from its own thread, ColorSchemeSourcePortal turns replies and
 * change signals into state, and Theme passes that on through its getters and signals.
 */
#include "FakeColorSchemeSource.h"
#include "Platform/ColorSchemeSource.h"
#include "Platform/ColorSchemeSourcePortal.h"
#include "SessionBusFixture.h"
#include "Shell/Theme.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QEasingCurve>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Stands in for xdg-desktop-portal's Settings: answers Read from its table, NotFound for anything else.
class FakePortalSettings : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // "namespace key" -> value
    void setValues(const QMap<QString, QVariant> &values)
    {
        // The test's thread calls this while Read() runs on the thread the object was moved to, so
        // both take the lock. The map is replaced as a whole: a key absent from the new one
        // answers NotFound from then on.
        QMutexLocker lock(&m_mutex);
        m_values = values;
    }

public Q_SLOTS:
    // The slot's name is the method name on the bus, capital letter included. Namespace and key
    // are joined by one space, as in "org.freedesktop.appearance color-scheme", and setValues()
    // must use the same form.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        const QString name = nameSpace + u' ' + key;
        if (!m_values.contains(name)) {
            // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty
            // variant below never reaches the caller.
            sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
            return {};
        }
        return QDBusVariant(m_values.value(name));
    }

private:
    QMutex m_mutex;
    QMap<QString, QVariant> m_values;
};

// Leaves out alpha, so a test that cares about opacity has to check it separately.
QString rgbText(const QColor &c)
{
    return u"%1, %2, %3"_s.arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tokenTable_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        // The design table, value for value.
        const char *rows[][3] = {
            {"accentSubtle", "6, 8, 8", "248, 252, 253"},
            {"accentBackground", "16, 22, 23", "224, 236, 238"},
            {"accent", "0, 143, 159", "0, 143, 159"},
            {"accentStrong", "28, 157, 173", "0, 124, 139"},
            {"background", "7, 7, 7", "251, 251, 251"},
            {"surface", "12, 12, 12", "245, 245, 245"},
            {"border", "21, 21, 21", "233, 233, 234"},
            {"borderStrong", "27, 28, 28", "221, 222, 222"},
            {"borderHover", "35, 36, 36", "208, 209, 209"},
            {"iconInactive", "48, 48, 49", "184, 187, 187"},
            {"textTertiary", "65, 67, 67", "156, 159, 160"},
            {"textMuted", "122, 126, 127", "122, 126, 127"},
            {"textSecondary", "137, 141, 142", "105, 109, 109"},
            {"borderContrast", "207, 209, 210", "54, 56, 57"},
            {"textPrimary", "234, 235, 235", "30, 31, 32"},
            {"successSubtle", "6, 8, 6", "249, 252, 249"},
            {"successBackground", "10, 13, 10", "242, 247, 242"},
            {"success", "62, 146, 69", "62, 146, 69"},
            {"successText", "128, 184, 129", "33, 98, 39"},
            {"warningSubtle", "9, 7, 6", "254, 250, 247"},
            {"warningBackground", "26, 19, 15", "244, 231, 222"},
            {"warning", "190, 96, 0", "190, 96, 0"},
            {"warningText", "204, 113, 37", "168, 80, 0"},
            {"dangerSubtle", "16, 11, 10", "252, 243, 242"},
            {"dangerBackground", "27, 18, 18", "246, 229, 227"},
            {"danger", "203, 78, 74", "203, 78, 74"},
            {"dangerStrong", "217, 97, 91", "179, 63, 60"},
            {"dangerText", "230, 139, 132", "140, 46, 44"},
            {"infoSubtle", "6, 8, 8", "248, 252, 253"},
            {"info", "0, 142, 169", "0, 142, 169"},
            {"dynamicWhiteTint", "240, 246, 247", "255, 255, 255"},
        };
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1])
                                  << QString::fromLatin1(row[2]);
        // The rows test only the names they list. Comparing the counts also catches a token that
        // was added to Theme without a row here.
        QCOMPARE(Theme::colorTokens().size(), std::size(rows));
    }

    void tokenTable()
    {
        QFETCH(QString, token);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        // Asks for the values without a Theme object first, so a wrong table entry can be told
        // apart from a wrong switch of appearance further down.
        QCOMPARE(rgbText(Theme::tokenValue(token, true)), dark);
        QCOMPARE(rgbText(Theme::tokenValue(token, false)), light);

        // The QML property of that name yields the value of the current appearance, fully opaque.
        Theme theme(nullptr);
        theme.setAppearance(u"Dark"_s);
        // The token is looked up by name at run time. A name that is no property yields an invalid
        // colour, which rgbText() shows as "0, 0, 0"; no row holds that value, so a missing
        // property fails.
        const QColor shownDark = theme.property(token.toLatin1()).value<QColor>();
        QCOMPARE(rgbText(shownDark), dark);
        QCOMPARE(shownDark.alpha(), 255);
        // The same object is switched in place, so the property must follow the current appearance
        // and not keep the colour from the first read.
        theme.setAppearance(u"Light"_s);
        QCOMPARE(rgbText(theme.property(token.toLatin1()).value<QColor>()), light);
    }

    void fixedTokens()
    {
        const QColor black25 = Theme::black25();
        QCOMPARE(rgbText(black25), u"0, 0, 0"_s);
        // Rounding to thousandths allows for the way QColor stores alpha, yet is still strict:
        // 0.25 gives 250, while an 8-bit alpha of 64 would be 64/255 and give 251.
        QCOMPARE(qRound(black25.alphaF() * 1000), 250);
        QCOMPARE(Theme::weightMedium(), int(QFont::Medium));
        QCOMPARE(Theme::weightSemibold(), int(QFont::DemiBold));
        QCOMPARE(Theme::easeInOut().value(u"duration"_s).toInt(), 130);
        QCOMPARE(Theme::easeInOut().value(u"type"_s).toInt(), int(QEasingCurve::InOutQuad));
        const QVariantMap spring = Theme::spring();
        QCOMPARE(spring.value(u"mass"_s).toDouble(), 1.0);
        QCOMPARE(spring.value(u"stiffness"_s).toDouble(), 170.0);
        QCOMPARE(spring.value(u"damping"_s).toDouble(), 18.6);
        QCOMPARE(spring.value(u"initialVelocity"_s).toDouble(), 0.0);
    }

    void appearanceChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("desktop"); // -1 none, 0 light, 1 dark
        QTest::addColumn<QColor>("palette");
        QTest::addColumn<bool>("dark");
        const QColor lightWindow(239, 239, 239), darkWindow(40, 40, 40);
        // In the rows with a stored choice or a desktop preference the palette points the other
        // way from the expected result, so a palette consulted too early fails them.
        QTest::newRow("stored Dark beats a light desktop") << u"Dark"_s << 0 << lightWindow << true;
        QTest::newRow("stored Light beats a dark desktop") << u"Light"_s << 1 << darkWindow << false;
        // Stored names must match exactly: "dark" is not "Dark", so the light desktop decides,
        // against the dark palette.
        QTest::newRow("letter case differs: follow the desktop") << u"dark"_s << 0 << darkWindow << false;
        QTest::newRow("broken value: follow the desktop") << u"Dark\n"_s << 1 << lightWindow << true;
        QTest::newRow("nothing stored, desktop dark") << QString() << 1 << lightWindow << true;
        QTest::newRow("nothing stored, desktop light") << QString() << 0 << darkWindow << false;
        // Only without a stored choice and a desktop preference does the palette count: a window
        // of 40, 40, 40 means dark, 239, 239, 239 means light, and an invalid colour falls back to
        // light.
        QTest::newRow("no desktop preference, dark palette") << QString() << -1 << darkWindow << true;
        QTest::newRow("no desktop preference, light palette") << QString() << -1 << lightWindow << false;
        QTest::newRow("no palette at all") << QString() << -1 << QColor() << false;
    }

    void appearanceChoice()
    {
        QFETCH(QString, stored);
        QFETCH(int, desktop);
        QFETCH(QColor, palette);
        QFETCH(bool, dark);
        // "No preference" has to stay distinct from "light": -1 becomes an empty optional and lets
        // the palette decide, 0 becomes false and settles the matter, 1 becomes true.
        const std::optional<bool> preference = desktop < 0 ? std::nullopt : std::optional<bool>(desktop == 1);
        QCOMPARE(Theme::resolveDark(stored, preference, palette), dark);
    }

    void followsTheDesktopLive()
    {
        FakeColorSchemeSource desktop;
        // Assigned before the Theme exists, so this is its starting state. Later changes go
        // through set(), which reaches the Theme at once; the checks after it need no event loop.
        desktop.scheme = ColorSchemeSource::Scheme::Light;
        Theme theme(&desktop);
        QVERIFY(!theme.dark());
        QSignalSpy darkChanged(&theme, &Theme::darkChanged);

        desktop.set(ColorSchemeSource::Scheme::Dark);
        QVERIFY(theme.dark());
        QCOMPARE(darkChanged.size(), 1);
        QCOMPARE(rgbText(theme.background()), u"7, 7, 7"_s);
        QCOMPARE(rgbText(theme.textPrimary()), u"234, 235, 235"_s);

        // A stored choice wins over the desktop until it is removed again.
        theme.setAppearance(u"Light"_s);
        QVERIFY(!theme.dark());
        // The desktop reports dark while Light is stored, and the stored choice holds. Removing it
        // with an empty string brings the desktop's dark back without a new report.
        desktop.set(ColorSchemeSource::Scheme::Dark);
        QVERIFY(!theme.dark());
        theme.setAppearance(QString());
        QVERIFY(theme.dark());
        QCOMPARE(rgbText(theme.background()), u"7, 7, 7"_s);

        // The same value again is no change.
        darkChanged.clear();
        desktop.set(ColorSchemeSource::Scheme::Dark);
        QCOMPARE(darkChanged.size(), 0);
    }

    void reducedMotionFollowsTheDesktop()
    {
        FakeColorSchemeSource desktop;
        Theme theme(&desktop);
        QVERIFY(!theme.reducedMotion());
        QSignalSpy changed(&theme, &Theme::reducedMotionChanged);
        desktop.setReducedMotion(true);
        QVERIFY(theme.reducedMotion());
        // A change of colour scheme between the two motion changes must not emit
        // reducedMotionChanged, so the count below is 2, once for on and once for off.
        desktop.set(ColorSchemeSource::Scheme::Dark);
        desktop.setReducedMotion(false);
        QVERIFY(!theme.reducedMotion());
        QCOMPARE(changed.size(), 2);
        // Without a desktop source nothing asks for it.
        QVERIFY(!Theme(nullptr).reducedMotion());
    }

    void motionPortalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("reduced"); // -1 ignored
        QTest::addColumn<int>("animations"); // -1 ignored
        // Each value goes to both decoders, and its type decides which one answers: an unsigned
        // number belongs to reduced-motion, a bool to the animation switch, text to neither.
        QTest::newRow("1 reduced") << QVariant(1u) << 1 << -1;
        QTest::newRow("0 no preference") << QVariant(0u) << 0 << -1;
        // An unknown number still counts as an answer here, namely no reduction. For the colour
        // scheme, portalValues_data() expects an unknown number to yield nothing.
        QTest::newRow("unknown number") << QVariant(5u) << 0 << -1;
        // The number sits inside two D-Bus variants, and the decoder has to unwrap both to reach
        // the 1.
        QTest::newRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
                                       << 1 << -1;
        QTest::newRow("animations off") << QVariant(false) << -1 << 0;
        QTest::newRow("animations on") << QVariant(true) << -1 << 1;
        QTest::newRow("text") << QVariant(u"reduce"_s) << -1 << -1;
    }

    void motionPortalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, reduced);
        QFETCH(int, animations);
        const auto r = ColorSchemeSourcePortal::reducedMotionFromValue(value);
        // Presence is compared first: -1 asks for an empty optional, which must not be
        // dereferenced below.
        QCOMPARE(r.has_value(), reduced >= 0);
        if (r)
            QCOMPARE(*r, reduced == 1);
        const auto a = ColorSchemeSourcePortal::animationsEnabledFromValue(value);
        QCOMPARE(a.has_value(), animations >= 0);
        if (a)
            QCOMPARE(*a, animations == 1);
    }

    void motionFromThePortal()
    {
        TestEnv env;
        // A bus of its own keeps the real desktop's settings out of the test. It has to run before
        // a connection can use its address.
        SessionBusFixture bus;
        QVERIFY(bus.start());
        {
            // No portal on the bus: no wish, and no long wait for one.
            QElapsedTimer timer;
            timer.start();
            // Connections are kept by name, and an open one is returned again for the same name.
            // Each source and the portal therefore use a name of their own.
            ColorSchemeSourcePortal source(QDBusConnection::connectToBus(bus.address(), u"none"_s));
            QVERIFY(!source.reducedMotion());
            QVERIFY(!source.colorScheme());
            // The time covers building the source and both questions. Waiting out the usual D-Bus
            // reply timeout of about 25 seconds even once would fail this.
            QVERIFY(timer.elapsed() < 3000);
        }
        QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address(), u"portal"_s);
        // The source asks synchronously, so the portal answers from a thread of its own.
        FakePortalSettings portal;
        QThread portalThread;
        portal.moveToThread(&portalThread);
        portalThread.start();
        // A failed QVERIFY leaves the function early, and destroying a QThread that still runs
        // aborts the program. The guard is declared after the thread, so it runs first and has the
        // thread stopped by then.
        const auto stopThread = qScopeGuard([&] {
            portalThread.quit();
            portalThread.wait();
        });
        QVERIFY(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));
        // Read() goes onto the bus under the interface name given by Q_CLASSINFO, which is the one
        // a portal client asks for.
        QVERIFY(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal, QDBusConnection::ExportAllSlots));
        // Sends the signal only and leaves the portal's table as it is. The value is wrapped in a
        // variant, since the signal carries two strings and a variant. A QVERIFY that fails in
        // here returns from the lambda, not from the test.
        const auto settingChanged = [&](const QString &nameSpace, const QString &key, const QVariant &value) {
            QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                             u"org.freedesktop.portal.Settings"_s, u"SettingChanged"_s);
            signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
            QVERIFY(portalBus.send(signal));
        };

        // A desktop that keeps only GNOME's switch, turned off.
        portal.setValues({{u"org.gnome.desktop.interface enable-animations"_s, false}});
        {
            ColorSchemeSourcePortal source(QDBusConnection::connectToBus(bus.address(), u"gnome"_s));
            // The reduced-motion key answers NotFound, so animations being off stands in as the
            // wish. The colour scheme has no entry either and stays empty.
            QVERIFY(source.reducedMotion());
            QVERIFY(!source.colorScheme());
        }

        // The appearance namespace's own key, read at start and followed live.
        portal.setValues({{u"org.freedesktop.appearance color-scheme"_s, 1u},
                          {u"org.freedesktop.appearance reduced-motion"_s, 1u},
                          {u"org.gnome.desktop.interface enable-animations"_s, true}});
        ColorSchemeSourcePortal source(QDBusConnection::connectToBus(bus.address(), u"appearance"_s));
        Theme theme(&source);
        // Reduced-motion is 1 while animations are on: one of the two wishes is enough.
        QVERIFY(theme.reducedMotion());
        QVERIFY(theme.dark());
        QSignalSpy changed(&theme, &Theme::reducedMotionChanged);
        // The table still holds 1 for this key, so the flag can drop only if the source takes the
        // value from the signal and does not read it again.
        settingChanged(u"org.freedesktop.appearance"_s, u"reduced-motion"_s, 0u);
        // The signal travels over the bus and is handled in the event loop, so the check is
        // repeated until it holds or times out.
        QTRY_VERIFY(!theme.reducedMotion());
        // Reduced-motion stays at 0 here, so the animation switch alone turns the flag on, and
        // back off again with the next signal.
        settingChanged(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, false);
        QTRY_VERIFY(theme.reducedMotion());
        settingChanged(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, true);
        QTRY_VERIFY(!theme.reducedMotion());
        // Another key, or a value of the wrong type, changes nothing.
        settingChanged(u"org.freedesktop.appearance"_s, u"contrast"_s, 1u);
        settingChanged(u"org.freedesktop.appearance"_s, u"reduced-motion"_s, u"yes"_s);
        // Nothing observable marks the arrival of an ignored signal, so the loop runs for a while
        // before the state is checked.
        QTest::qWait(200);
        QVERIFY(!theme.reducedMotion());
        // The three changes are off, on and off again; the two ignored signals add none.
        QCOMPARE(changed.size(), 3);
        QVERIFY(theme.dark());
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<int>("scheme"); // -1 none, 0 light, 1 dark
        // The portal's numbers differ from the "scheme" column: the portal's 1 is dark and 2 is
        // light, while the column uses 1 for dark and 0 for light.
        QTest::newRow("1 prefers dark") << QVariant(1u) << true << 1;
        QTest::newRow("2 prefers light") << QVariant(2u) << true << 0;
        // Recognised and empty at once: 0 is a valid answer that names no scheme. An unknown
        // number or text is also empty but not recognised, and the flag is what tells them apart.
        QTest::newRow("0 no preference") << QVariant(0u) << true << -1;
        QTest::newRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
                                       << true << 1;
        QTest::newRow("unknown number") << QVariant(7u) << false << -1;
        QTest::newRow("text") << QVariant(u"dark"_s) << false << -1;
        QTest::newRow("nothing") << QVariant() << false << -1;
    }

    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, recognised);
        QFETCH(int, scheme);
        // Starts as true, so a false in the rows that are not recognised can come only from the
        // function.
        bool wasRecognised = true;
        const auto result = ColorSchemeSourcePortal::schemeFromValue(value, &wasRecognised);
        QCOMPARE(wasRecognised, recognised);
        QCOMPARE(result.has_value(), scheme >= 0);
        // Only two schemes are expected, so "is it Dark" settles both: the portal's 2 gives Light,
        // which is not Dark and matches scheme 0.
        if (result)
            QCOMPARE(*result == ColorSchemeSource::Scheme::Dark, scheme == 1);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
