/*
 * Mirrors the settings of one suite in member fields, so reading a setting does not touch the
 * suite. The constructor runs load(), which puts each stored value, or a default, into its field.
 * A later bool change goes from the public setter to its assign helper, which updates the field
 * and signals, and then to storeBool(), which writes the suite. The text setters end at the field,
 * so load() can use them without writing anything back.
 */
#include "Core/ConfigStore.h"

#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<ConfigStore> s_shared{"ConfigStore::shared()"};

const QString kSelectedMicrophoneId = u"zantoc.selectedMicrophoneId"_s;
const QString kEnableSoundEffects = u"zantoc.enableSoundEffects"_s;
const QString kMuteSystemDuringRecording = u"zantoc.muteSystemDuringRecording"_s;
const QString kAsrLanguage = u"zantoc.asrLanguage"_s;
const QString kRecordingMode = u"zantoc.recordingMode"_s;
const QString kInterceptSystemKey = u"zantoc.interceptSystemKey"_s;
const QString kCopyToClipboard = u"zantoc.copyToClipboard"_s;
const QString kEnableHeadphoneButtonTrigger = u"zantoc.enableHeadphoneButtonTrigger"_s;
const QString kAutoEnterAfterPaste = u"zantoc.autoEnterAfterPaste"_s;
const QString kUiLanguage = u"zantoc.uiLanguage"_s;
}

ConfigStore::ConfigStore(SettingsSuite *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // No slot can be connected yet, so the change signals that load() raises here reach nobody;
    // users read the getters for the starting values.
    load();
}

ConfigStore *ConfigStore::shared()
{
    return s_shared.get();
}

void ConfigStore::install(ConfigStore *store)
{
    s_shared.install(store);
}

void ConfigStore::load()
{
    const QVariant mic = m_defaults->value(kSelectedMicrophoneId);
    setSelectedMicrophoneId(mic.isValid() ? mic.toString() : QString());
    // The fallbacks here decide what a user without stored keys gets, not the field initialisers:
    // sound effects start as false in the class but become true here when the key is absent.
    assignEnableSoundEffects(readBool(kEnableSoundEffects, true));
    assignMuteSystemDuringRecording(readBool(kMuteSystemDuringRecording, false));
    const QVariant language = m_defaults->value(kAsrLanguage);
    // The default applies only when the key is absent. A stored empty text is valid and stays
    // empty.
    setAsrLanguage(language.isValid() ? language.toString() : u"zh-CN"_s);
    // An absent key gives an empty text, which fromRaw() turns into PressToggle.
    m_recordingMode = RecordingModes::fromRaw(m_defaults->value(kRecordingMode).toString());
    assignInterceptSystemKey(readBool(kInterceptSystemKey, true));
    assignCopyToClipboard(readBool(kCopyToClipboard, true));
    assignEnableHeadphoneButtonTrigger(readBool(kEnableHeadphoneButtonTrigger, false));
    assignAutoEnterAfterPaste(readBool(kAutoEnterAfterPaste, false));
    const QVariant ui = m_defaults->value(kUiLanguage);
    setUiLanguage(ui.isValid() ? ui.toString() : u""_s);
}

bool ConfigStore::readBool(const QString &key, bool fallback) const
{
    const QVariant value = m_defaults->value(key);
    // Only a value of boolean type counts; others are not converted. With a fallback of true, a
    // key holding the text "false" therefore reads as true.
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

void ConfigStore::storeBool(const QString &key, bool value)
{
    m_defaults->setValue(key, value);
    m_defaults->sync();
}

// Contains a return that leaves the enclosing function when the value is unchanged. That is why
// the bool settings have separate assign helpers: used directly in a persisting setter, it would
// skip storeBool() for an unchanged value. The field is written before the signal, so a slot that
// calls the getter sees the new value.
#define ZANTOC_ASSIGN(member, value, signal)                                                                           \
    if (member == value)                                                                                               \
        return;                                                                                                        \
    member = value;                                                                                                    \
    Q_EMIT signal();

void ConfigStore::setSelectedMicrophoneId(const QString &id)
{
    // An empty device id means the system default, as does none.
    const QString normalized = id.isEmpty() ? QString() : id;
    if (m_selectedMicrophoneId == normalized && m_selectedMicrophoneId.isNull() == normalized.isNull())
        return;
    m_selectedMicrophoneId = normalized;
    Q_EMIT selectedMicrophoneIdChanged();
}

void ConfigStore::setAsrLanguage(const QString &language)
{
    ZANTOC_ASSIGN(m_asrLanguage, language, asrLanguageChanged)
}
void ConfigStore::setUiLanguage(const QString &language)
{
    ZANTOC_ASSIGN(m_uiLanguage, language, uiLanguageChanged)
}

void ConfigStore::assignEnableSoundEffects(bool value)
{
    ZANTOC_ASSIGN(m_enableSoundEffects, value, enableSoundEffectsChanged)
}
void ConfigStore::assignMuteSystemDuringRecording(bool value)
{
    ZANTOC_ASSIGN(m_muteSystemDuringRecording, value, muteSystemDuringRecordingChanged)
}
void ConfigStore::assignInterceptSystemKey(bool value)
{
    ZANTOC_ASSIGN(m_interceptSystemKey, value, interceptSystemKeyChanged)
}
void ConfigStore::assignCopyToClipboard(bool value)
{
    ZANTOC_ASSIGN(m_copyToClipboard, value, copyToClipboardChanged)
}
void ConfigStore::assignAutoEnterAfterPaste(bool value)
{
    ZANTOC_ASSIGN(m_autoEnterAfterPaste, value, autoEnterAfterPasteChanged)
}

void ConfigStore::assignEnableHeadphoneButtonTrigger(bool value)
{
    // The field is atomic because another thread may read it, so the load and store are spelled
    // out here instead of using the macro.
    if (m_enableHeadphoneButtonTrigger.load() == value)
        return;
    m_enableHeadphoneButtonTrigger.store(value);
    Q_EMIT enableHeadphoneButtonTriggerChanged();
}

#undef ZANTOC_ASSIGN

void ConfigStore::setEnableSoundEffects(bool value)
{
    // The signal goes out before the key is stored: a directly connected slot sees the new value
    // in the getter but still the previous one in defaults(). The other persisting setters keep
    // the same order.
    assignEnableSoundEffects(value);
    storeBool(kEnableSoundEffects, value);
}

void ConfigStore::setMuteSystemDuringRecording(bool value)
{
    assignMuteSystemDuringRecording(value);
    storeBool(kMuteSystemDuringRecording, value);
}

void ConfigStore::setInterceptSystemKey(bool value)
{
    assignInterceptSystemKey(value);
    storeBool(kInterceptSystemKey, value);
}

void ConfigStore::setCopyToClipboard(bool value)
{
    assignCopyToClipboard(value);
    storeBool(kCopyToClipboard, value);
}

void ConfigStore::setEnableHeadphoneButtonTrigger(bool value)
{
    assignEnableHeadphoneButtonTrigger(value);
    storeBool(kEnableHeadphoneButtonTrigger, value);
}

void ConfigStore::setAutoEnterAfterPaste(bool value)
{
    assignAutoEnterAfterPaste(value);
    storeBool(kAutoEnterAfterPaste, value);
}
