/*
 * Copies of a token share one State through a shared pointer. cancel() sets its flag once and runs
 * the stored callbacks in order of registration.
 */
#include "Core/CancelToken.h"

#include <map>

struct CancelToken::State {
    bool cancelled = false;
    // Starts at 1 because onCancel() returns 0 when it ran the callback at once and stored
    // nothing.
    Registration next = 1;
    std::map<Registration, std::function<void()>> callbacks;
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

void CancelToken::cancel() const
{
    if (m_state->cancelled)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a nested onCancel()
    // runs its callback directly.
    m_state->cancelled = true;
    // A callback may remove registrations (its own included) while we run: take them out first.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled;
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> callback) const
{
    if (m_state->cancelled) {
        callback();
        return 0;
    }
    const Registration id = m_state->next++;
    m_state->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(Registration id) const
{
    m_state->callbacks.erase(id);
}
