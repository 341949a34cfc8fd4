#pragma once

#include "Platform/INetworkPathSource.h"

#include <optional>

/** @brief A network path the test sets: start() reports the initial status (if any), set() reports a change. */
class FakeNetworkPathSource : public INetworkPathSource
{
    Q_OBJECT
public:
    explicit FakeNetworkPathSource(std::optional<PathStatus> initial = PathStatus::Satisfied, QObject *parent = nullptr)
        : INetworkPathSource(parent)
        , m_initial(initial)
    {
    }

    [[nodiscard]] bool isAvailable() const override { return true; }
    [[nodiscard]] QString unavailableReason() const override { return {}; }
    void start() override
    {
        ++startCount;
        if (m_initial)
            Q_EMIT pathUpdated(*m_initial);
    }

    void set(PathStatus status) { Q_EMIT pathUpdated(status); }

    int startCount = 0;

private:
    std::optional<PathStatus> m_initial;
};
