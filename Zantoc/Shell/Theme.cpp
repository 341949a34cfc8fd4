/*
 * Holds the colour table and decides which of its two columns applies. The stored style, the
 * desktop source and the application palette all feed reevaluate(), which recomputes the state and
 * signals just what changed; the colour getters then read the table through m_dark. QML gets its
 * instance from create(), which prefers the installed theme, so install() has to run before the
 * engine first asks for the singleton.
 */
#include "Shell/Theme.h"

#include "Platform/ColorSchemeSource.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QQmlEngine>

#include <array>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<Theme> s_shared{"Theme::shared()"};

// The header's getters address this table by position: accent() is color(2), the third row.
// Inserting, removing or moving a row therefore means renumbering the getters, and the array size
// has to follow.
const std::array<Theme::ColorToken, 31> kColorTokens = {{
    {"accentSubtle", qRgb(6, 8, 8), qRgb(248, 252, 253)},
    {"accentBackground", qRgb(16, 22, 23), qRgb(224, 236, 238)},
    {"accent", qRgb(0, 143, 159), qRgb(0, 143, 159)},
    {"accentStrong", qRgb(28, 157, 173), qRgb(0, 124, 139)},
    {"background", qRgb(7, 7, 7), qRgb(251, 251, 251)},
    {"surface", qRgb(12, 12, 12), qRgb(245, 245, 245)},
    {"border", qRgb(21, 21, 21), qRgb(233, 233, 234)},
    {"borderStrong", qRgb(27, 28, 28), qRgb(221, 222, 222)},
    {"borderHover", qRgb(35, 36, 36), qRgb(208, 209, 209)},
    {"iconInactive", qRgb(48, 48, 49), qRgb(184, 187, 187)},
    {"textTertiary", qRgb(65, 67, 67), qRgb(156, 159, 160)},
    {"textMuted", qRgb(122, 126, 127), qRgb(122, 126, 127)},
    {"textSecondary", qRgb(137, 141, 142), qRgb(105, 109, 109)},
    {"borderContrast", qRgb(207, 209, 210), qRgb(54, 56, 57)},
    {"textPrimary", qRgb(234, 235, 235), qRgb(30, 31, 32)},
    {"successSubtle", qRgb(6, 8, 6), qRgb(249, 252, 249)},
    {"successBackground", qRgb(10, 13, 10), qRgb(242, 247, 242)},
    {"success", qRgb(62, 146, 69), qRgb(62, 146, 69)},
    {"successText", qRgb(128, 184, 129), qRgb(33, 98, 39)},
    {"warningSubtle", qRgb(9, 7, 6), qRgb(254, 250, 247)},
    {"warningBackground", qRgb(26, 19, 15), qRgb(244, 231, 222)},
    {"warning", qRgb(190, 96, 0), qRgb(190, 96, 0)},
    {"warningText", qRgb(204, 113, 37), qRgb(168, 80, 0)},
    {"dangerSubtle", qRgb(16, 11, 10), qRgb(252, 243, 242)},
    {"dangerBackground", qRgb(27, 18, 18), qRgb(246, 229, 227)},
    {"danger", qRgb(203, 78, 74), qRgb(203, 78, 74)},
    {"dangerStrong", qRgb(217, 97, 91), qRgb(179, 63, 60)},
    {"dangerText", qRgb(230, 139, 132), qRgb(140, 46, 44)},
    {"infoSubtle", qRgb(6, 8, 8), qRgb(248, 252, 253)},
    {"info", qRgb(0, 142, 169), qRgb(0, 142, 169)},
    {"dynamicWhiteTint", qRgb(240, 246, 247), qRgb(255, 255, 255)},
}};
} // namespace

std::span<const Theme::ColorToken> Theme::colorTokens()
{
    return kColorTokens;
}

bool Theme::resolveDark(const QString &storedStyle, std::optional<bool> desktopPrefersDark, const QColor &paletteWindow)
{
    if (storedStyle == u"Dark"_s)
        return true;
    if (storedStyle == u"Light"_s)
        return false;
    if (desktopPrefersDark)
        return *desktopPrefersDark;
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light. An invalid colour,
    // meaning no palette is available, gives light.
    return paletteWindow.isValid() && paletteWindow.lightness() < 128;
}

Theme::Theme(ColorSchemeSource *desktop, QObject *parent)
    : QObject(parent)
    , m_desktop(desktop)
{
    if (m_desktop)
        connect(m_desktop, &ColorSchemeSource::changed, this, &Theme::reevaluate);
    // The palette follows the desktop too: without a portal it is the last word.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    // Sets the initial state, so the getters are right as soon as the constructor returns.
    reevaluate();
}

Theme::~Theme()
{
    s_shared.uninstall(this);
}

Theme *Theme::shared()
{
    return s_shared.find();
}

void Theme::install(Theme *theme)
{
    s_shared.install(theme);
}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *)
{
    if (Theme *theme = s_shared.find()) {
        // The QML engine would otherwise take ownership of an object its singleton factory returns
        // and delete it along with itself, although the installed theme belongs to C++ code.
        QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
        return theme;
    }
    // The fallback is owned by the engine as its parent and is not installed, so shared() does not
    // return it.
    return new Theme(nullptr, engine);
}

void Theme::setAppearance(const QString &style)
{
    if (style == m_appearance)
        return;
    // Stored before the signal, so handlers read the new style. A new style need not change the
    // colours: going from "Dark" to "" on a dark desktop emits appearanceChanged() but not
    // darkChanged().
    m_appearance = style;
    Q_EMIT appearanceChanged();
    reevaluate();
}

QColor Theme::color(qsizetype index) const
{
    // at() checks the range: an index past the table throws, and so does a negative one, which
    // turns into a huge size_t.
    const ColorToken &token = kColorTokens.at(size_t(index));
    return QColor::fromRgb(m_dark ? token.dark : token.light);
}

QColor Theme::tokenValue(const QString &name, bool dark)
{
    for (const ColorToken &token : kColorTokens) {
        if (name == QLatin1StringView(token.name))
            return QColor::fromRgb(dark ? token.dark : token.light);
    }
    return {};
}

QColor Theme::black25()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.25f);
}

QVariantMap Theme::spring()
{
    // Damping ratio 18.6 / (2 * sqrt(170)) = 0.71: about 4 % overshoot, settled (2 %) after 4 / (18.6 / 2) s.
    return {{u"mass"_s, 1.0},     {u"stiffness"_s, 170.0},
            {u"damping"_s, 18.6}, {u"initialVelocity"_s, 0.0},
            {u"duration"_s, 430}, {u"type"_s, int(QEasingCurve::OutBack)},
            {u"overshoot"_s, 0.4}};
}

QVariantMap Theme::easeInOut()
{
    return {{u"duration"_s, 130}, {u"type"_s, int(QEasingCurve::InOutQuad)}};
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects as well, hence the test
    // of the receiver. The event is passed on and not consumed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        reevaluate();
    return QObject::eventFilter(watched, event);
}

void Theme::reevaluate()
{
    // Handled before the appearance, because the function returns early when dark stays the same
    // and a change of motion alone would then be lost.
    const bool reducedMotion = m_desktop && m_desktop->reducedMotion();
    if (reducedMotion != m_reducedMotion) {
        m_reducedMotion = reducedMotion;
        Q_EMIT reducedMotionChanged();
    }
    // Stays empty when there is no desktop source or it states no preference, which lets
    // resolveDark() go on to the palette.
    std::optional<bool> desktop;
    if (m_desktop) {
        if (const auto scheme = m_desktop->colorScheme())
            desktop = *scheme == ColorSchemeSource::Scheme::Dark;
    }
    QColor window;
    // Palettes need a QGuiApplication; under a plain QCoreApplication the colour stays invalid and
    // counts as light.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        window = QGuiApplication::palette().color(QPalette::Window);
    const bool dark = resolveDark(m_appearance, desktop, window);
    if (dark == m_dark)
        return;
    // Updated before the signal, since bindings read the colours again while it is being emitted.
    m_dark = dark;
    Q_EMIT darkChanged();
}
