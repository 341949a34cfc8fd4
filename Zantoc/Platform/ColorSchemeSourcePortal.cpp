/*
 * Asks the desktop portal over D-Bus for the colour scheme and the two motion settings, keeps the
 * last accepted values and emits changed() when what callers see differs. The constructor
 * subscribes to the change signal and then reads the starting values with blocking calls. Both
 * routes pass through the same static converters, which unwrap the variant and check its type, and
 * then through apply() or applyMotion(), which store and compare. A value the converters reject on
 * the signal route leaves the stored state as it was.
 */
#include "Platform/ColorSchemeSourcePortal.h"

#include <QDBusArgument>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace {
const auto kService = u"org.freedesktop.portal.Desktop"_s;
const auto kPath = u"/org/freedesktop/portal/desktop"_s;
const auto kInterface = u"org.freedesktop.portal.Settings"_s;
const auto kNamespace = u"org.freedesktop.appearance"_s;
const auto kKey = u"color-scheme"_s;
const auto kReducedMotionKey = u"reduced-motion"_s;
const auto kGnomeNamespace = u"org.gnome.desktop.interface"_s;
const auto kAnimationsKey = u"enable-animations"_s;
constexpr int kReadTimeoutMs = 500;

// Read() answers with the value wrapped twice (v containing v); unwrap every layer.
QVariant unwrap(QVariant value)
{
    // The bound of four layers ends the loop even on a deeper nesting; what is still wrapped then
    // fails the callers' type checks.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = qvariant_cast<QDBusVariant>(value).variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = qvariant_cast<QDBusArgument>(value);
            // A container or plain argument cannot be read as a variant, so the invalid QVariant
            // returned here makes the converters reject it.
            if (argument.currentType() != QDBusArgument::VariantType)
                return {};
            value = argument.asVariant();
        } else
            break;
    }
    return value;
}
// Checks the type before any conversion, because toLongLong() also accepts booleans and strings: a
// boolean true would otherwise become 1 and count as dark.
bool isNumber(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}
} // namespace

std::unique_ptr<ColorSchemeSource> makeColorSchemeSource()
{
    return std::make_unique<ColorSchemeSourcePortal>();
}

ColorSchemeSourcePortal::ColorSchemeSourcePortal(QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent)
    , m_bus(std::move(bus))
{
    // Without a bus the defaults stay: no scheme, and no reduced motion.
    if (!m_bus.isConnected())
        return;
    // Subscribed before the first read, so that a change made while that read is under way is not
    // missed.
    m_bus.connect(kService, kPath, kInterface, u"SettingChanged"_s, this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readInitial();
}

std::optional<ColorSchemeSource::Scheme> ColorSchemeSourcePortal::schemeFromValue(const QVariant &value,
                                                                                  bool *recognised)
{
    if (recognised)
        *recognised = false;
    const QVariant plain = unwrap(value);
    if (!isNumber(plain))
        return std::nullopt;
    const qlonglong number = plain.toLongLong();
    // Separates "no preference" from "not understood", since both return an empty scheme: 0 gives
    // empty with recognised true and clears a stored scheme, while 7 gives empty with recognised
    // false and is ignored.
    if (recognised)
        *recognised = number >= 0 && number <= 2;
    if (number == 1)
        return Scheme::Dark;
    if (number == 2)
        return Scheme::Light;
    return std::nullopt;
}

std::optional<bool> ColorSchemeSourcePortal::reducedMotionFromValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    if (!isNumber(plain))
        return std::nullopt;
    return plain.toLongLong() == 1;
}

std::optional<bool> ColorSchemeSourcePortal::animationsEnabledFromValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    // Strictly a boolean: a number is rejected here, just as reducedMotionFromValue() rejects a
    // boolean.
    if (plain.userType() != QMetaType::Bool)
        return std::nullopt;
    return plain.toBool();
}

void ColorSchemeSourcePortal::readInitial()
{
    // Asked once at start-up, synchronously with a short limit: the first frame is drawn in the right colours and
    // moves as the desktop wants. A portal that does not answer the first question is not asked the others.
    bool portalAnswered = false;
    const auto read = [this, &portalAnswered](const QString &nameSpace, const QString &key) -> QVariant {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Read"_s);
        call << nameSpace << key;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, kReadTimeoutMs);
        // An error reply (a key this desktop does not keep) still shows that the portal is there.
        if (reply.type() == QDBusMessage::ErrorMessage
            && reply.errorName() == u"org.freedesktop.portal.Error.NotFound"_s)
            portalAnswered = true;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        portalAnswered = true;
        return reply.arguments().constFirst();
    };
    bool recognised = false;
    const auto scheme = schemeFromValue(read(kNamespace, kKey), &recognised);
    if (recognised)
        apply(scheme);
    // Limits the wait at a silent portal to one timeout of 500 ms instead of three.
    if (!portalAnswered)
        return;
    const auto reduced = reducedMotionFromValue(read(kNamespace, kReducedMotionKey));
    const auto animations = animationsEnabledFromValue(read(kGnomeNamespace, kAnimationsKey));
    // A setting that could not be read counts as not asking for reduced motion, so either one
    // alone can turn it on.
    applyMotion(reduced.value_or(false), animations.value_or(true));
}

void ColorSchemeSourcePortal::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace == kNamespace && key == kKey) {
        bool recognised = false;
        const auto scheme = schemeFromValue(value.variant(), &recognised);
        if (recognised)
            apply(scheme);
    } else if (nameSpace == kNamespace && key == kReducedMotionKey) {
        // Only one of the two switches arrives per signal; the other is passed on with its stored
        // value.
        if (const auto reduced = reducedMotionFromValue(value.variant()))
            applyMotion(*reduced, m_animationsEnabled);
    } else if (nameSpace == kGnomeNamespace && key == kAnimationsKey) {
        if (const auto enabled = animationsEnabledFromValue(value.variant()))
            applyMotion(m_reducedMotion, *enabled);
    }
}

void ColorSchemeSourcePortal::applyMotion(bool reducedMotion, bool animationsEnabled)
{
    // Compares the combined answer, not the fields: with reduced motion already 1, switching
    // animations off is stored but emits nothing, as the result stays true.
    const bool before = this->reducedMotion();
    m_reducedMotion = reducedMotion;
    m_animationsEnabled = animationsEnabled;
    if (this->reducedMotion() != before)
        Q_EMIT changed();
}

void ColorSchemeSourcePortal::apply(std::optional<Scheme> scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT changed();
}
