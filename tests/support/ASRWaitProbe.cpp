/*
 * Awaits the final text in a task that nobody waits for, stores the text or the caught error in a
 * shared probe, and sets done last.
 */
#include "ASRWaitProbe.h"

namespace {
// The probe comes by value, so the coroutine frame co-owns it after start() has returned.
QCoro::Task<> runWait(ASRClient *client, double timeoutSeconds, std::shared_ptr<ASRWaitProbe> probe)
{
    try {
        probe->text = co_await client->waitForFinal(timeoutSeconds);
    } catch (const ASRClientError &error) {
        probe->clientError = error;
    } catch (const ASRTransportError &error) {
        probe->transportError = error;
    }
    probe->done = true;
}
}

std::shared_ptr<ASRWaitProbe> ASRWaitProbe::start(ASRClient *client, double timeoutSeconds)
{
    auto probe = std::make_shared<ASRWaitProbe>();
    runWait(client, timeoutSeconds, probe);
    return probe;
}
