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
constexpr int kReadTimeoutMs = 500;

// Read() answers with the value wrapped twice (v containing v); unwrap every layer.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = qvariant_cast<QDBusVariant>(value).variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = qvariant_cast<QDBusArgument>(value);
            if (argument.currentType() != QDBusArgument::VariantType)
                return {};
            value = argument.asVariant();
        } else
            break;
    }
    return value;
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
    if (!m_bus.isConnected())
        return;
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
    switch (plain.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return std::nullopt;
    }
    const qlonglong number = plain.toLongLong();
    if (recognised)
        *recognised = number >= 0 && number <= 2;
    if (number == 1)
        return Scheme::Dark;
    if (number == 2)
        return Scheme::Light;
    return std::nullopt;
}

void ColorSchemeSourcePortal::readInitial()
{
    // Asked once at start-up, synchronously with a short limit: the first frame is drawn in the right colours.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Read"_s);
    call << kNamespace << kKey;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kReadTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    bool recognised = false;
    const auto scheme = schemeFromValue(reply.arguments().constFirst(), &recognised);
    if (recognised)
        apply(scheme);
}

void ColorSchemeSourcePortal::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != kNamespace || key != kKey)
        return;
    bool recognised = false;
    const auto scheme = schemeFromValue(value.variant(), &recognised);
    if (recognised)
        apply(scheme);
}

void ColorSchemeSourcePortal::apply(std::optional<Scheme> scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT changed();
}
