/*
 * Finds out whether a microphone is usable by connecting to the sound server on a private main
 * loop, which runs on the calling thread and is torn down before returning. The check first waits
 * for the context to become ready, then has onSource count the sources the server lists. Both
 * waits draw on one time budget, and a negative answer leaves its explanation in m_reason.
 */
#include "Platform/MicrophonePermissionProbePulse.h"

#include <QElapsedTimer>

#include <pulse/pulseaudio.h>

using namespace Qt::StringLiterals;

namespace {
struct Query {
    bool done = false;
    int sources = 0;
};

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *query = static_cast<Query *>(userdata);
    // Non-zero marks the end of the list (positive) as well as a failed request (negative), and no
    // further call follows either.
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (info && info->monitor_of_sink == PA_INVALID_INDEX)
        ++query->sources;
}
}

bool MicrophonePermissionProbePulse::microphoneAvailable()
{
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Zantoc permission check");
    // Started once for both waits: if connecting takes 700 of the 1000 ms, the listing has 300
    // left.
    QElapsedTimer elapsed;
    elapsed.start();
    auto iterateUntil = [&](auto &&finished) {
        while (!finished() && elapsed.elapsed() < kTimeoutMs) {
            // Poll in short steps so a server that never answers cannot hold the caller past the time-out.
            pa_mainloop_prepare(loop, 20 * 1000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        return finished();
    };

    bool available = false;
    // No autospawn: a check must never start a sound server.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // The wait also ends when the context fails or terminates, so the state is read again to
        // tell ready from failed.
        const bool ready = iterateUntil([&] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(context) == PA_CONTEXT_READY;
        if (!ready) {
            m_reason = u"The sound server (PulseAudio or PipeWire) cannot be reached."_s;
        } else {
            Query query;
            if (pa_operation *op = pa_context_get_source_info_list(context, onSource, &query)) {
                iterateUntil([&] { return query.done; });
                pa_operation_unref(op);
            }
            available = query.done && query.sources > 0;
            if (!available)
                m_reason = u"The sound server offers no microphone."_s;
        }
    } else {
        m_reason = u"The sound server (PulseAudio or PipeWire) cannot be reached."_s;
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (available)
        m_reason.clear();
    return available;
}
