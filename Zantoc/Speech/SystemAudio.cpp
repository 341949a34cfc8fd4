#include "Speech/SystemAudio.h"

#include "Platform/IOutputMute.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<SystemAudio> s_shared{"SystemAudio::shared()"};

const QString &markerKey()
{
    static const QString key = QString::fromLatin1(SystemAudio::kMarkerKey);
    return key;
}
} // namespace

SystemAudio::SystemAudio(IOutputMute *output, SettingsSuite *settings, QObject *parent)
    : QObject(parent)
    , m_output(output)
    , m_settings(settings)
{
    restoreAfterEarlierRun();
}

SystemAudio::~SystemAudio()
{
    s_shared.uninstall(this);
}

SystemAudio *SystemAudio::shared()
{
    return s_shared.find();
}

void SystemAudio::install(SystemAudio *systemAudio)
{
    s_shared.install(systemAudio);
}

void SystemAudio::muteOutput()
{
    if (m_mutedByUs)
        return;
    const std::optional<IOutputMute::OutputState> output = m_output->defaultOutput();
    if (!output || output->sink.isEmpty())
        return;

    m_mutedSink = output->sink;
    m_restored = false;
    m_wasMuted = output->muted;
    m_savedVolume = output->volume;
    m_mutedByUs = true;

    // Written before the mute, so a crash right after it still leaves the way back.
    m_settings->setValue(markerKey(),
                         QVariantMap{{u"sink"_s, m_mutedSink},
                                     {u"wasMuted"_s, m_wasMuted},
                                     {u"volume"_s, static_cast<double>(m_savedVolume)}});
    m_settings->sync();
    m_output->setMuted(m_mutedSink, true);
}

void SystemAudio::restoreOutput()
{
    if (!m_mutedByUs || m_restored)
        return;
    const QString sink = m_mutedSink;
    m_mutedByUs = false;
    m_mutedSink.clear();
    m_restored = true;

    m_output->setMuted(sink, m_wasMuted);
    if (!m_wasMuted)
        m_output->setVolume(sink, m_savedVolume);
    m_settings->remove(markerKey());
    m_settings->sync();
}

void SystemAudio::restoreAfterEarlierRun()
{
    const QVariant marker = m_settings->value(markerKey());
    if (!marker.isValid())
        return;
    const QVariantMap values = marker.toMap();
    const QString sink = values.value(u"sink"_s).toString();
    if (!sink.isEmpty()) {
        const bool wasMuted = values.value(u"wasMuted"_s).toBool();
        m_output->setMuted(sink, wasMuted);
        if (!wasMuted)
            m_output->setVolume(sink, values.value(u"volume"_s, 1.0).toFloat());
    }
    m_settings->remove(markerKey());
    m_settings->sync();
}
