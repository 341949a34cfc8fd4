#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

#include <optional>
#include <span>

class ColorSchemeSource;
class QJSEngine;
class QQmlEngine;

/**
 * @brief The design tokens every view takes its colours, font weights and animations from, as the QML singleton
 * `Theme` of module Zantoc.
 *
 * Each colour has a dark and a light value; the property yields the one of the current appearance, so views never
 * test the appearance themselves. The appearance is dark when the stored choice ("AppleInterfaceStyle" in the
 * standard settings, applied through setAppearance()) is exactly "Dark", light when it is exactly "Light", and
 * otherwise follows the desktop: its colour-scheme preference when it states one (live), else the lightness of the
 * palette's window colour.
 *
 * `reducedMotion` follows the desktop's wish for less motion: views then drop movement (slides, scaling, size and
 * rotation changes) and keep their fades, which move nothing.
 */
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(QColor accentSubtle READ accentSubtle NOTIFY darkChanged)
    Q_PROPERTY(QColor accentBackground READ accentBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY darkChanged)
    Q_PROPERTY(QColor accentStrong READ accentStrong NOTIFY darkChanged)
    Q_PROPERTY(QColor background READ background NOTIFY darkChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY darkChanged)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY darkChanged)
    Q_PROPERTY(QColor borderHover READ borderHover NOTIFY darkChanged)
    Q_PROPERTY(QColor iconInactive READ iconInactive NOTIFY darkChanged)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY darkChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY darkChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY darkChanged)
    Q_PROPERTY(QColor borderContrast READ borderContrast NOTIFY darkChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY darkChanged)
    Q_PROPERTY(QColor successSubtle READ successSubtle NOTIFY darkChanged)
    Q_PROPERTY(QColor successBackground READ successBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor success READ success NOTIFY darkChanged)
    Q_PROPERTY(QColor successText READ successText NOTIFY darkChanged)
    Q_PROPERTY(QColor warningSubtle READ warningSubtle NOTIFY darkChanged)
    Q_PROPERTY(QColor warningBackground READ warningBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY darkChanged)
    Q_PROPERTY(QColor warningText READ warningText NOTIFY darkChanged)
    Q_PROPERTY(QColor dangerSubtle READ dangerSubtle NOTIFY darkChanged)
    Q_PROPERTY(QColor dangerBackground READ dangerBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY darkChanged)
    Q_PROPERTY(QColor dangerStrong READ dangerStrong NOTIFY darkChanged)
    Q_PROPERTY(QColor dangerText READ dangerText NOTIFY darkChanged)
    Q_PROPERTY(QColor infoSubtle READ infoSubtle NOTIFY darkChanged)
    Q_PROPERTY(QColor info READ info NOTIFY darkChanged)
    Q_PROPERTY(QColor dynamicWhiteTint READ dynamicWhiteTint NOTIFY darkChanged)
    Q_PROPERTY(QColor black25 READ black25 CONSTANT)
    Q_PROPERTY(int weightMedium READ weightMedium CONSTANT)
    Q_PROPERTY(int weightSemibold READ weightSemibold CONSTANT)
    Q_PROPERTY(QVariantMap spring READ spring CONSTANT)
    Q_PROPERTY(QVariantMap easeInOut READ easeInOut CONSTANT)

public:
    /** One colour token: its property name and its two values, both fully opaque. */
    struct ColorToken {
        const char *name;
        QRgb dark;
        QRgb light;
    };

    /** Every colour token, in the order of the design table (dynamicWhiteTint last). */
    [[nodiscard]] static std::span<const ColorToken> colorTokens();

    /**
     * Whether the dark values apply: a stored style of exactly "Dark" or "Light" decides; otherwise the desktop's
     * preference; otherwise a palette window colour darker than mid-grey.
     */
    [[nodiscard]] static bool resolveDark(const QString &storedStyle, std::optional<bool> desktopPrefersDark,
                                          const QColor &paletteWindow);

    /**
     * Follows `desktop` (may be null: then only the stored style and the palette count; must outlive the theme).
     * There is deliberately no default constructor: QML then takes its instance from create().
     */
    explicit Theme(ColorSchemeSource *desktop, QObject *parent = nullptr);
    ~Theme() override;

    /** The theme the composition root installed; QML's `Theme` is this instance. */
    [[nodiscard]] static Theme *shared();
    static void install(Theme *theme);
    /** QML's factory: the installed theme, or (when none is installed) one of the engine's own that follows the
     * palette. */
    static Theme *create(QQmlEngine *engine, QJSEngine *scriptEngine);

    [[nodiscard]] bool dark() const { return m_dark; }
    /** Whether the desktop asks for reduced motion (false without a desktop source). */
    [[nodiscard]] bool reducedMotion() const { return m_reducedMotion; }
    /** The stored appearance choice: "Dark", "Light", or anything else for following the desktop. */
    [[nodiscard]] QString appearance() const { return m_appearance; }
    void setAppearance(const QString &style);

    /** The value of colour token `index` (into colorTokens()) in the current appearance. */
    [[nodiscard]] QColor color(qsizetype index) const;
    /** The value of the named token in the given appearance; invalid for an unknown name. */
    [[nodiscard]] static QColor tokenValue(const QString &name, bool dark);

    [[nodiscard]] QColor accentSubtle() const { return color(0); }
    [[nodiscard]] QColor accentBackground() const { return color(1); }
    [[nodiscard]] QColor accent() const { return color(2); }
    [[nodiscard]] QColor accentStrong() const { return color(3); }
    [[nodiscard]] QColor background() const { return color(4); }
    [[nodiscard]] QColor surface() const { return color(5); }
    [[nodiscard]] QColor border() const { return color(6); }
    [[nodiscard]] QColor borderStrong() const { return color(7); }
    [[nodiscard]] QColor borderHover() const { return color(8); }
    [[nodiscard]] QColor iconInactive() const { return color(9); }
    [[nodiscard]] QColor textTertiary() const { return color(10); }
    [[nodiscard]] QColor textMuted() const { return color(11); }
    [[nodiscard]] QColor textSecondary() const { return color(12); }
    [[nodiscard]] QColor borderContrast() const { return color(13); }
    [[nodiscard]] QColor textPrimary() const { return color(14); }
    [[nodiscard]] QColor successSubtle() const { return color(15); }
    [[nodiscard]] QColor successBackground() const { return color(16); }
    [[nodiscard]] QColor success() const { return color(17); }
    [[nodiscard]] QColor successText() const { return color(18); }
    [[nodiscard]] QColor warningSubtle() const { return color(19); }
    [[nodiscard]] QColor warningBackground() const { return color(20); }
    [[nodiscard]] QColor warning() const { return color(21); }
    [[nodiscard]] QColor warningText() const { return color(22); }
    [[nodiscard]] QColor dangerSubtle() const { return color(23); }
    [[nodiscard]] QColor dangerBackground() const { return color(24); }
    [[nodiscard]] QColor danger() const { return color(25); }
    [[nodiscard]] QColor dangerStrong() const { return color(26); }
    [[nodiscard]] QColor dangerText() const { return color(27); }
    [[nodiscard]] QColor infoSubtle() const { return color(28); }
    [[nodiscard]] QColor info() const { return color(29); }
    [[nodiscard]] QColor dynamicWhiteTint() const { return color(30); }
    [[nodiscard]] static QColor black25();
    [[nodiscard]] static int weightMedium() { return 500; }
    [[nodiscard]] static int weightSemibold() { return 600; }
    /**
     * mass 1, stiffness 170, damping 18.6, initialVelocity 0; for a QML animation also duration (the spring's settle
     * time, ms), type (Easing.OutBack) and overshoot, which approximate it.
     */
    [[nodiscard]] static QVariantMap spring();
    /** duration 130 (ms) and type (Easing.InOutQuad), for a NumberAnimation or ColorAnimation. */
    [[nodiscard]] static QVariantMap easeInOut();

Q_SIGNALS:
    void darkChanged();
    void appearanceChanged();
    void reducedMotionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reevaluate();

    ColorSchemeSource *m_desktop;
    QString m_appearance;
    bool m_dark = false;
    bool m_reducedMotion = false;
};
