#pragma once

#include "Speech/ASRClient.h"

#include <QString>

#include <memory>
#include <optional>

/**
 * @brief Runs ASRClient::waitForFinal as a detached coroutine and keeps its outcome, so a test can start a wait,
 * drive the server and the clock, and check when and how the wait ended.
 */
struct ASRWaitProbe {
    bool done = false;
    std::optional<QString> text;
    std::optional<ASRClientError> clientError;
    std::optional<ASRTransportError> transportError;

    static std::shared_ptr<ASRWaitProbe> start(ASRClient *client, double timeoutSeconds);
};
