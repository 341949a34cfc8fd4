#include "Speech/SystemAudio.h"

#include "Platform/Clock.h"
#include "Platform/IOutputMute.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<SystemAudio> s_shared{"SystemAudio::shared()"};

const QString &markerKey()
{
    static const QString key = QString::fromLatin1(SystemAudio::kMarkerKey);
    return key;
}

enum class Landing { Landed, NotLanded, Settling, NoServer };

/**
 * Puts one output back; Landed also when the output was found put back already. With unmutedSettles, one found
 * unmuted is Settling instead. Blocks.
 */
Landing land(IOutputMute *output, const QString &sink, bool wasMuted, float volume, bool owed, bool unmutedSettles)
{
    if (owed) {
        // Tried before, or left by an earlier run: time has passed, so the output is looked at first. Not there (or
        // no server): still owed. Found unmuted, or muted as it was before our mute: nothing to put back, and its
        // volume is the user's now; but found unmuted as it appeared or at the start, the server may still be giving
        // it the mute flag it saw last (PipeWire's session manager does so a moment later), so it settles until its
        // own next change or the end of a wait. Found muted as our mute left it: put back below.
        const IOutputMute::Lookup found = output->output(sink);
        if (found.result == IOutputMute::Lookup::Result::Unreachable)
            return Landing::NoServer;
        if (found.result == IOutputMute::Lookup::Result::Missing)
            return Landing::NotLanded;
        if (wasMuted)
            return Landing::Landed;
        if (!found.state.muted)
            return unmutedSettles ? Landing::Settling : Landing::Landed;
    }
    // Refused means gone, in the time since it was muted or looked at: like no answer, it is tried again later.
    switch (output->setMuted(sink, wasMuted)) {
    case IOutputMute::Write::Unreachable:
        return Landing::NoServer;
    case IOutputMute::Write::Refused:
        return Landing::NotLanded;
    case IOutputMute::Write::Done:
        break;
    }
    if (!wasMuted)
        output->setVolume(sink, volume);
    return Landing::Landed;
}

} // namespace

SystemAudio::SystemAudio(IOutputMute *output, SettingsSuite *settings, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_output(output)
    , m_settings(settings)
    , m_clock(clock)
    , m_worker(new QObject)
{
    m_thread.setObjectName(u"xyz.brismor-qd.zantoc-mac.system-audio"_s);
    m_worker->moveToThread(&m_thread);
    m_thread.start();

    // An output that may be back: what is owed is looked at again. A change matters only to the output that changed,
    // when it is settling, or being looked at (it may turn out to be settling); see next().
    connect(m_output, &IOutputMute::outputsAppeared, this, [this] {
        if (m_owed.isEmpty() && !m_busy)
            return;
        m_appeared = true;
        next();
    });
    connect(m_output, &IOutputMute::outputChanged, this, [this](const QString &sink) {
        if (isSettling(m_owed, sink))
            m_lookAgain[sink] = true;
        else if (m_busy && std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const PutBack &each) {
                     return each.sink == sink;
                 }))
            m_lookAgain.insert(sink, m_lookAgain.value(sink, false));
        else
            return;
        next();
    });

    // An earlier run that muted and never restored: its marker says what to put back, before anything else. An
    // output found unmuted settles, as one that appears does: the app may start with the session, while the session
    // manager is still giving the outputs the mute flags it saw last, ours among them.
    m_marker = m_settings->value(markerKey());
    if (!m_marker.isValid())
        return;
    m_inFlight = fromMarker(m_marker);
    if (m_inFlight.isEmpty()) {
        writeMarker();
        return;
    }
    repair(true);
}

SystemAudio::~SystemAudio()
{
    s_shared.uninstall(this);
    disconnect(m_output, nullptr, this, nullptr);
    // The step in flight calls the output, which may go right after this object: it ends first. Its answer to this
    // object goes with the object, so what that answer would have done is done here.
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
    if (!m_inFlight.isEmpty())
        m_owed = std::exchange(m_notLanded, {}) + m_owed;
    // Whatever is still muted by this process is put back now, a restore asked for or not, and what is owed is tried
    // once more: an app that ends in order leaves an output muted only when no server answers (the server went
    // first, as at a logout), the output is gone, or it is still settling (the server may mute it yet). The marker is
    // for that, and for a run that ends without this (a crash, SIGKILL).
    QList<PutBack> putBacks = takeOwed();
    if (m_muted)
        putBacks.prepend(*std::exchange(m_muted, std::nullopt));
    m_owed = putBack(m_output, putBacks) + m_owed;
    writeMarker();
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
        if (wantMuted && !m_muted) {
            mute();
            return;
        }
        // A restore puts back the dictation's mute, and tries again what is owed (an output settling waits on).
        if (!wantMuted && isMutedByUs()) {
            m_inFlight = takeOwed();
            if (m_muted) {
                m_muted->owed = false;
                m_inFlight.prepend(*std::exchange(m_muted, std::nullopt));
            }
            if (!m_inFlight.isEmpty()) {
                repair();
                return;
            }
        }
    }
    // Any output that appeared may be an owed one back.
    if (std::exchange(m_appeared, false) && !m_owed.isEmpty()) {
        m_inFlight = std::exchange(m_owed, {});
        repair(true);
        return;
    }
    // A settling output whose own change came, or whose wait ended, is put back now, or found put back. A change seen
    // while it was being looked at may have come before that look: the look is only made again, and found unmuted it
    // settles on.
    for (const bool ends : {true, false}) {
        QList<PutBack> again;
        for (auto each = m_owed.begin(); each != m_owed.end();) {
            if (each->settling && m_lookAgain.value(each->sink, !ends) == ends) {
                again.append(*each);
                each = m_owed.erase(each);
            } else {
                ++each;
            }
        }
        for (const PutBack &each : std::as_const(again))
            m_lookAgain.remove(each.sink);
        if (!again.isEmpty()) {
            m_inFlight = again;
            repair(!ends);
            return;
        }
    }
    m_lookAgain.clear();
    Q_EMIT settled();
}

void SystemAudio::mute()
{
    m_busy = true;
    // What is owed is tried first, so that the output the mute reads is as the user has it; an output settling waits
    // on.
    m_inFlight = takeOwed();
    IOutputMute *output = m_output;
    using Found = std::pair<QList<PutBack>, std::optional<IOutputMute::OutputState>>;
    onWorker<Found>(
        [this, output, putBacks = m_inFlight] {
            m_notLanded = putBack(output, putBacks);
            return Found{m_notLanded, output->defaultOutput()};
        },
        [this, output](const Found &found) {
            m_inFlight.clear();
            m_owed = found.first + m_owed;
            if (m_asked == false) {
                // Taken back while the server was asked: nothing is changed yet, so nothing is to be put back.
                m_asked.reset();
                writeMarker();
                finish();
                return;
            }
            const std::optional<IOutputMute::OutputState> &state = found.second;
            if (!state || state->sink.isEmpty()) {
                writeMarker();
                finish();
                return;
            }
            PutBack muted{state->sink, state->muted, state->volume, false};
            // Still owed on this very output (its put back did not land, or it is settling, yet it was read): muted
            // by us, so what it was before is the owed one's flag. The volume is as read, the user's latest: a mute
            // does not change it.
            const auto same = std::find_if(m_owed.begin(), m_owed.end(),
                                           [&](const PutBack &owed) { return owed.sink == muted.sink; });
            if (same != m_owed.end()) {
                muted.wasMuted = same->wasMuted;
                m_owed.erase(same);
            }
            m_muted = muted;
            // Written before the mute, so a crash right after it still leaves the way back.
            writeMarker();
            const QString sink = muted.sink;
            onWorker<bool>([output, sink] { return output->setMuted(sink, true) == IOutputMute::Write::Done; },
                           [this](bool) { finish(); });
        });
}

void SystemAudio::repair(bool unmutedSettles)
{
    m_busy = true;
    IOutputMute *output = m_output;
    onWorker<QList<PutBack>>(
        [this, output, putBacks = m_inFlight, unmutedSettles] {
            m_notLanded = putBack(output, putBacks, unmutedSettles);
            return m_notLanded;
        },
        [this](const QList<PutBack> &notLanded) {
            m_inFlight.clear();
            m_owed = notLanded + m_owed;
            writeMarker();
            finish();
        });
}

void SystemAudio::finish()
{
    m_busy = false;
    watchSettling();
    next();
}

QList<SystemAudio::PutBack> SystemAudio::takeOwed()
{
    QList<PutBack> taken;
    for (auto each = m_owed.begin(); each != m_owed.end();) {
        if (each->settling) {
            ++each;
        } else {
            taken.append(*each);
            each = m_owed.erase(each);
        }
    }
    return taken;
}

void SystemAudio::watchSettling()
{
    // The wait of an output begins when it is first found settling; it goes with the output's settling.
    for (auto wait = m_settlingWaits.begin(); wait != m_settlingWaits.end();) {
        if (isSettling(m_owed, wait.key())) {
            ++wait;
        } else {
            m_clock->cancel(wait.value());
            wait = m_settlingWaits.erase(wait);
        }
    }
    for (const PutBack &each : std::as_const(m_owed)) {
        if (!each.settling || m_settlingWaits.contains(each.sink))
            continue;
        const QString sink = each.sink;
        m_settlingWaits.insert(sink, m_clock->schedule(kSettlingMs, this, [this, sink] {
            m_settlingWaits.remove(sink);
            m_lookAgain[sink] = true;
            next();
        }));
    }
}

bool SystemAudio::isSettling(const QList<PutBack> &putBacks, const QString &sink)
{
    return std::any_of(putBacks.begin(), putBacks.end(),
                       [&](const PutBack &each) { return each.settling && each.sink == sink; });
}

QList<SystemAudio::PutBack> SystemAudio::putBack(IOutputMute *output, const QList<PutBack> &putBacks,
                                                 bool unmutedSettles)
{
    QList<PutBack> notLanded;
    bool server = true;
    for (PutBack each : putBacks) {
        // Once no server answered, the others are kept without waiting for one again.
        const Landing landing =
            server ? land(output, each.sink, each.wasMuted, each.volume, each.owed, unmutedSettles) : Landing::NoServer;
        server = landing != Landing::NoServer;
        if (landing != Landing::Landed) {
            each.owed = true;
            each.settling = landing == Landing::Settling;
            notLanded.append(each);
        }
    }
    return notLanded;
}

QVariant SystemAudio::markerOf(const QList<PutBack> &putBacks)
{
    QVariantList entries;
    for (const PutBack &each : putBacks)
        entries.append(QVariantMap{{u"sink"_s, each.sink},
                                   {u"wasMuted"_s, each.wasMuted},
                                   {u"volume"_s, static_cast<double>(each.volume)}});
    if (entries.isEmpty())
        return {};
    // One output, the usual case, as one object; several (one gone, another muted since) as a list of them.
    return entries.size() == 1 ? entries.first() : QVariant(entries);
}

QList<SystemAudio::PutBack> SystemAudio::fromMarker(const QVariant &marker)
{
    const QVariantList entries = marker.typeId() == QMetaType::QVariantList ? marker.toList() : QVariantList{marker};
    QList<PutBack> putBacks;
    for (const QVariant &entry : entries) {
        const QVariantMap values = entry.toMap();
        const QString sink = values.value(u"sink"_s).toString();
        if (!sink.isEmpty())
            putBacks.append({sink, values.value(u"wasMuted"_s).toBool(), values.value(u"volume"_s, 1.0).toFloat(),
                             true});
    }
    return putBacks;
}

void SystemAudio::writeMarker()
{
    QList<PutBack> putBacks = m_owed;
    if (m_muted)
        putBacks.append(*m_muted);
    const QVariant marker = markerOf(putBacks);
    if (marker == m_marker)
        return;
    m_marker = marker;
    if (marker.isValid())
        m_settings->setValue(markerKey(), marker);
    else
        m_settings->remove(markerKey());
    m_settings->sync();
}
