/*
 * Maps the recording state and the trigger source to fixed lower-case words; an out-of-range state
 * gives a null string, while any source but Headphone reads "fn".
 */
#include "Desktop/RecordingCoordinatorPort.h"

using namespace Qt::StringLiterals;

QString recordingStateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Idle:
        return u"idle"_s;
    case RecordingState::Recording:
        return u"recording"_s;
    case RecordingState::Finalizing:
        return u"finalizing"_s;
    case RecordingState::Committing:
        return u"committing"_s;
    }
    return QString();
}

QString triggerSourceName(TriggerSource source)
{
    return source == TriggerSource::Headphone ? u"headphone"_s : u"fn"_s;
}
