#include "Speech/SystemAudio.h"

#include "Platform/IOutputMute.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QVariantMap>

#include <utility>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<SystemAudio> s_shared{"SystemAudio::shared()"};

const QString &markerKey()
{
    static const QString key = QString::fromLatin1(SystemAudio::kMarkerKey);
    return key;
}

/**
 * Puts a sink back as it was found: its mute flag, and its volume when it was not muted. Blocks. False when no server
 * answered; a server that refused (the sink is gone) leaves nothing to put back later either.
 */
bool putBack(IOutputMute *output, const QString &sink, bool wasMuted, float volume)
{
    if (output->setMuted(sink, wasMuted) == IOutputMute::Write::Unreachable)
        return false;
    if (!wasMuted)
        output->setVolume(sink, volume);
    return true;
}
} // namespace

SystemAudio::SystemAudio(IOutputMute *output, SettingsSuite *settings, QObject *parent)
    : QObject(parent)
    , m_output(output)
    , m_settings(settings)
    , m_worker(new QObject)
{
    m_thread.setObjectName(u"xyz.brismor-qd.zantoc-mac.system-audio"_s);
    m_worker->moveToThread(&m_thread);
    m_thread.start();

    // An earlier run that muted and never restored: its marker says what to put back, before anything else.
    const QVariant marker = m_settings->value(markerKey());
    if (!marker.isValid())
        return;
    const QVariantMap values = marker.toMap();
    const QString sink = values.value(u"sink"_s).toString();
    if (sink.isEmpty()) {
        removeMarker();
        return;
    }
    const bool wasMuted = values.value(u"wasMuted"_s).toBool();
    const float volume = values.value(u"volume"_s, 1.0).toFloat();
    m_busy = true;
    m_step = Step::Repair;
    putBackOnWorker(sink, wasMuted, volume);
}

SystemAudio::~SystemAudio()
{
    s_shared.uninstall(this);
    // The step in flight calls the output, which may go right after this object: it ends first. Its answer to this
    // object goes with the object, so what that answer would have done is done here.
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
    if ((m_step == Step::Repair || m_step == Step::Restore) && m_putBack)
        removeMarker();
    // Whatever is still muted by this process is put back now, a restore asked for or not: an app that ends in order
    // leaves the output muted only when no server answers (the server went first, as at a logout). The marker is for
    // that, and for a run that ends without this (a crash, SIGKILL).
    if (m_mutedByUs && putBack(m_output, m_mutedSink, m_wasMuted, m_savedVolume))
        removeMarker();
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
    m_asked = true;
    next();
}

void SystemAudio::restoreOutput()
{
    m_asked = false;
    next();
}

template<typename Result>
void SystemAudio::onWorker(std::function<Result()> work, std::function<void(Result)> then)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, work = std::move(work), then = std::move(then)] {
            Result result = work();
            // The destructor waits for this job, so the object is still there to be posted to; a post it never
            // reads is dropped with it.
            QMetaObject::invokeMethod(
                this, [then, result] { then(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SystemAudio::next()
{
    if (m_busy)
        return;
    while (m_asked) {
        const bool wantMuted = *m_asked;
        m_asked.reset();
        if (wantMuted && !m_mutedByUs) {
            mute();
            return;
        }
        if (!wantMuted && m_mutedByUs) {
            restore();
            return;
        }
    }
    Q_EMIT settled();
}

void SystemAudio::mute()
{
    m_busy = true;
    m_step = Step::Query;
    IOutputMute *output = m_output;
    onWorker<std::optional<IOutputMute::OutputState>>(
        [output] { return output->defaultOutput(); },
        [this, output](const std::optional<IOutputMute::OutputState> &found) {
            if (m_asked == false) {
                // Taken back while the server was asked: nothing is changed yet, so nothing is to be put back.
                m_asked.reset();
                finish();
                return;
            }
            if (!found || found->sink.isEmpty()) {
                finish();
                return;
            }
            m_mutedSink = found->sink;
            m_wasMuted = found->muted;
            m_savedVolume = found->volume;
            m_mutedByUs = true;
            // Written before the mute, so a crash right after it still leaves the way back.
            m_settings->setValue(markerKey(),
                                 QVariantMap{{u"sink"_s, m_mutedSink},
                                             {u"wasMuted"_s, m_wasMuted},
                                             {u"volume"_s, static_cast<double>(m_savedVolume)}});
            m_settings->sync();
            m_step = Step::Mute;
            const QString sink = m_mutedSink;
            onWorker<bool>([output, sink] { return output->setMuted(sink, true) == IOutputMute::Write::Done; },
                           [this](bool) { finish(); });
        });
}

void SystemAudio::restore()
{
    m_busy = true;
    m_step = Step::Restore;
    const QString sink = std::exchange(m_mutedSink, QString());
    const bool wasMuted = m_wasMuted;
    const float volume = m_savedVolume;
    m_mutedByUs = false;
    putBackOnWorker(sink, wasMuted, volume);
}

void SystemAudio::putBackOnWorker(const QString &sink, bool wasMuted, float volume)
{
    IOutputMute *output = m_output;
    onWorker<bool>(
        [this, output, sink, wasMuted, volume] {
            m_putBack = putBack(output, sink, wasMuted, volume);
            return m_putBack;
        },
        [this, sink, wasMuted, volume](bool done) {
            if (done) {
                removeMarker();
            } else {
                // Still muted by us, as the marker says: a later restore, the object's end or the next start tries
                // again. Meanwhile a mute changes nothing, so the marker keeps what the output was before.
                m_mutedByUs = true;
                m_mutedSink = sink;
                m_wasMuted = wasMuted;
                m_savedVolume = volume;
            }
            finish();
        });
}

void SystemAudio::finish()
{
    m_busy = false;
    m_step = Step::None;
    next();
}

void SystemAudio::removeMarker()
{
    m_settings->remove(markerKey());
    m_settings->sync();
}
