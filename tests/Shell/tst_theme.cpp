#include "Platform/ColorSchemeSource.h"
#include "Platform/ColorSchemeSourcePortal.h"
#include "Shell/Theme.h"

#include <QDBusVariant>
#include <QEasingCurve>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
class FakeColorSchemeSource : public ColorSchemeSource
{
public:
    [[nodiscard]] std::optional<Scheme> colorScheme() const override { return scheme; }
    void set(std::optional<Scheme> value)
    {
        scheme = value;
        Q_EMIT changed();
    }
    std::optional<Scheme> scheme;
};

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
        QCOMPARE(Theme::colorTokens().size(), std::size(rows));
    }

    void tokenTable()
    {
        QFETCH(QString, token);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        QCOMPARE(rgbText(Theme::tokenValue(token, true)), dark);
        QCOMPARE(rgbText(Theme::tokenValue(token, false)), light);

        // The QML property of that name yields the value of the current appearance, fully opaque.
        Theme theme(nullptr);
        theme.setAppearance(u"Dark"_s);
        const QColor shownDark = theme.property(token.toLatin1()).value<QColor>();
        QCOMPARE(rgbText(shownDark), dark);
        QCOMPARE(shownDark.alpha(), 255);
        theme.setAppearance(u"Light"_s);
        QCOMPARE(rgbText(theme.property(token.toLatin1()).value<QColor>()), light);
    }

    void fixedTokens()
    {
        const QColor black25 = Theme::black25();
        QCOMPARE(rgbText(black25), u"0, 0, 0"_s);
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
        QTest::newRow("stored Dark beats a light desktop") << u"Dark"_s << 0 << lightWindow << true;
        QTest::newRow("stored Light beats a dark desktop") << u"Light"_s << 1 << darkWindow << false;
        QTest::newRow("letter case differs: follow the desktop") << u"dark"_s << 0 << darkWindow << false;
        QTest::newRow("broken value: follow the desktop") << u"Dark\n"_s << 1 << lightWindow << true;
        QTest::newRow("nothing stored, desktop dark") << QString() << 1 << lightWindow << true;
        QTest::newRow("nothing stored, desktop light") << QString() << 0 << darkWindow << false;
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
        const std::optional<bool> preference = desktop < 0 ? std::nullopt : std::optional<bool>(desktop == 1);
        QCOMPARE(Theme::resolveDark(stored, preference, palette), dark);
    }

    void followsTheDesktopLive()
    {
        FakeColorSchemeSource desktop;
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

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<int>("scheme"); // -1 none, 0 light, 1 dark
        QTest::newRow("1 prefers dark") << QVariant(1u) << true << 1;
        QTest::newRow("2 prefers light") << QVariant(2u) << true << 0;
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
        bool wasRecognised = true;
        const auto result = ColorSchemeSourcePortal::schemeFromValue(value, &wasRecognised);
        QCOMPARE(wasRecognised, recognised);
        QCOMPARE(result.has_value(), scheme >= 0);
        if (result)
            QCOMPARE(*result == ColorSchemeSource::Scheme::Dark, scheme == 1);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
