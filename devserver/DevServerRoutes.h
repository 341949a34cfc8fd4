#pragma once

class DevServer;

/**
 * @brief The route modules of the development server. Each installs its routes on a new DevServer; the server's
 * constructor calls them all, in the order of this list.
 */
namespace DevServerRoutes {
void installAccount(DevServer &server);
void installHotwords(DevServer &server);
void installIdentities(DevServer &server);
void installPostprocess(DevServer &server);
void installSpeech(DevServer &server);
void installTokenFaults(DevServer &server);
void installWebsite(DevServer &server);
}
