/*
 * Puts a local development server, an API session and a HotwordsStore together for tests, and
 * takes them apart in an order that keeps their plain pointers valid. start() comes first, as
 * reset() builds the store on the origin of the listening server. After that seed() and
 * serverTexts() work on the server's own list, while fetch() brings it into the store.
 */
#include "HotwordsServerRig.h"

#include "Account/ApiSession.h"
#include "Core/BuildChannel.h"
#include "FakeClock.h"
#include "HotwordsRoutes.h"
#include "Stores/HotwordsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

HotwordsServerRig::HotwordsServerRig() = default;

HotwordsServerRig::~HotwordsServerRig()
{
    stop();
}

bool HotwordsServerRig::start()
{
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

HotwordsRouteState *HotwordsServerRig::state()
{
    return HotwordsRoutes::state(m_server);
}

bool HotwordsServerRig::reset(Clock *clock)
{
    stop();
    m_server.clearScenarios();
    m_server.clearRequests();
    state()->items.clear();
    state()->limit = 1000;
    const QString dataFolder = BuildChannel::appDataFolder();
    QDir(dataFolder).removeRecursively();
    QDir().mkpath(dataFolder);
    QFile token(dataFolder + u"/auth-tokens.json"_s);
    if (!token.open(QIODevice::WriteOnly))
        return false;
    token.write(R"({"access_token":"good","token_expiry":"2030-01-01T00:00:00Z"})");
    token.close();

    if (!clock) {
        // Made once and kept, so its time carries on from one reset() to the next.
        if (!m_ownClock)
            m_ownClock = std::make_unique<FakeClock>();
        clock = m_ownClock.get();
    }
    m_api = std::make_unique<ApiSession>(clock, nullptr);
    m_api->setTokenProvider(&m_tokens);

    HotwordsStore::Dependencies deps;
    deps.apiOrigin = m_server.origin();
    deps.dataFolder = dataFolder;
    deps.api = m_api.get();
    deps.isAuthenticated = [] { return true; };
    deps.clock = clock;
    m_store = std::make_unique<HotwordsStore>(deps, false);
    HotwordsStore::install(m_store.get());
    return true;
}

void HotwordsServerRig::stop()
{
    // Requests still on the way finish before the session goes: a request dropped unanswered never frees its task.
    if (m_api)
        QTRY_VERIFY_WITH_TIMEOUT(m_api->manager()->findChildren<QNetworkReply *>().isEmpty(), 10000);
    if (m_store && HotwordsStore::shared() == m_store.get())
        HotwordsStore::install(nullptr);
    // The store was given a plain pointer to the session, so it goes first.
    m_store.reset();
    m_api.reset();
}

void HotwordsServerRig::seed(const QStringList &texts)
{
    state()->items.clear();
    // Added from the back: for {"a", "b"} srv-b goes in first and srv-a last, which makes "a" the
    // newest.
    for (auto it = texts.crbegin(); it != texts.crend(); ++it)
        state()->addText(u"srv-"_s + *it, *it);
}

QStringList HotwordsServerRig::serverTexts()
{
    QStringList texts;
    for (const QJsonObject &item : std::as_const(state()->items))
        texts.append(item.value(u"text"_s).toString());
    return texts;
}

bool HotwordsServerRig::fetch()
{
    if (!m_store)
        return false;
    bool done = false;
    // The store and the flag are parameters, not captures: the lambda object is gone after this
    // statement, while the coroutine's frame keeps its parameters.
    [](HotwordsStore *store, bool &flag) -> QCoro::Task<> {
        co_await store->fetch();
        flag = true;
    }(m_store.get(), done);
    return QTest::qWaitFor([&] { return done; }, 10000);
}
