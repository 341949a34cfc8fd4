#pragma once

#include "Account/ApiSession.h"
#include "Core/ConfigStore.h"
#include "DevServer.h"
#include "FakeSettingsSuite.h"
#include "FakeSystemLog.h"
#include "FakeTokenProvider.h"
#include "Platform/Clock.h"
#include "Speech/LLMPostprocess.h"
#include "Speech/Retranscription.h"
#include "Speech/TranslateSettings.h"

#include <memory>

/**
 * @brief Re-transcription against a development server on loopback, installed as Retranscription::shared() for as
 * long as the harness lives. The server answers every recognition with finalText unless a test sets another
 * "speech." scenario (for example "speech.mode" = "slow" with "speech.finalDelayMs").
 */
class RetranscriptionHarness
{
public:
    explicit RetranscriptionHarness(const QString &finalText = QStringLiteral("hello world"));
    ~RetranscriptionHarness();

    [[nodiscard]] bool isListening() const { return m_listening; }

    DevServer server;
    FakeSystemLog systemLog; // installed: a failed recognition writes its diagnostics there
    SystemClock clock;
    ApiSession api{&clock, nullptr};
    FakeTokenProvider tokens;
    FakeSettingsSuite settings;
    std::unique_ptr<ConfigStore> config;
    std::unique_ptr<TranslateSettings> translate;
    std::unique_ptr<LLMPostprocess> postprocess;
    std::unique_ptr<Retranscription> retranscription;

private:
    bool m_listening = false;
};
