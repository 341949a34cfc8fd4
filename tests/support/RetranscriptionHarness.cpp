/*
 * Connects a Retranscription to a local server and fake settings and tokens, then installs it as
 * the shared instance. Services hold plain pointers to one another, so each is built after those
 * it uses.
 */
#include "RetranscriptionHarness.h"

using namespace Qt::StringLiterals;

RetranscriptionHarness::RetranscriptionHarness(const QString &finalText)
{
    settings.values.insert(u"zantoc.asrLanguage"_s, u"en-US"_s);
    config = std::make_unique<ConfigStore>(&settings);
    translate = std::make_unique<TranslateSettings>(&settings, QLocale(QLocale::English));
    server.setScenario(u"speech.mode"_s, u"fixed"_s);
    server.setScenario(u"speech.finalText"_s, finalText);
    // A failure is only recorded here; tests learn of it through isListening().
    m_listening = server.listen();
    api.setTokenProvider(&tokens);
    postprocess = std::make_unique<LLMPostprocess>(server.origin(), &api);
    postprocess->setOutput([](const QString &) {});
    retranscription = std::make_unique<Retranscription>(Retranscription::Dependencies{
        server.origin(), &tokens, config.get(), &clock, postprocess.get(), translate.get(), nullptr, nullptr});
    Retranscription::install(retranscription.get());
}

RetranscriptionHarness::~RetranscriptionHarness()
{
    // A request still in flight ends while the services that wait for it stand, as in the app.
    api.endRequests();
    // An instance installed later by other code is left in place.
    if (Retranscription::shared() == retranscription.get())
        Retranscription::install(nullptr);
}
