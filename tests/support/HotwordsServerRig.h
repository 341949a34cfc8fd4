#pragma once

#include "DevServer.h"
#include "FakeTokenProvider.h"

#include <QString>
#include <QStringList>

#include <memory>

class ApiSession;
class Clock;
class HotwordsRouteState;
class HotwordsStore;

/**
 * @brief A development server with its vocabulary, a token file the server accepts, and a HotwordsStore on them
 * installed as HotwordsStore::shared(): what the vocabulary page's tests stand on.
 *
 * Needs a TestEnv (the data folder lives under it). reset() gives an empty vocabulary, a fresh token file and a new
 * store without its first fetch.
 */
class HotwordsServerRig
{
public:
    HotwordsServerRig();
    ~HotwordsServerRig();

    /** Listens on 127.0.0.1; false when it cannot. */
    [[nodiscard]] bool start();
    /** Clears scenarios, requests and the vocabulary; writes the token file; installs a new store on clock. */
    [[nodiscard]] bool reset(Clock *clock = nullptr);
    /** Uninstalls and drops the store. */
    void stop();

    [[nodiscard]] DevServer &server() { return m_server; }
    [[nodiscard]] HotwordsRouteState *state();
    [[nodiscard]] HotwordsStore *store() { return m_store.get(); }

    /** Replaces the server's vocabulary: ids "srv-<text>", the first text newest. */
    void seed(const QStringList &texts);
    /** The server's texts, newest first. */
    [[nodiscard]] QStringList serverTexts();
    /** The store's list loaded from the server (waits for the fetch). */
    [[nodiscard]] bool fetch();

private:
    DevServer m_server;
    FakeTokenProvider m_tokens;
    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<ApiSession> m_api;
    std::unique_ptr<HotwordsStore> m_store;
};
