/*
 * Logs each call as a string in one list, so a test can check both the calls and their order. The
 * calls never change currentState or actionId; the test sets those itself to stage a situation.
 */
#pragma once

#include "Desktop/RecordingCoordinatorPort.h"

#include <QStringList>

/** @brief Records the matcher's calls ("press:dictation", "release", "cancel", "upgrade:translate"). */
class FakeRecordingCoordinator : public RecordingCoordinatorPort
{
public:
    RecordingState currentState = RecordingState::Idle;
    std::optional<QString> actionId;
    TriggerSource source = TriggerSource::Fn;
    QStringList calls;
    int triggerSourceWrites = 0;

    [[nodiscard]] RecordingState state() const override { return currentState; }
    [[nodiscard]] std::optional<QString> currentActionId() const override { return actionId; }
    [[nodiscard]] TriggerSource triggerSource() const override { return source; }
    void setTriggerSource(TriggerSource value) override
    {
        /* Counts writes of an unchanged value too, so redundant writes show up. */
        ++triggerSourceWrites;
        source = value;
    }
    QCoro::Task<> handleKeyPress(QString id) override
    {
        /* QCoro tasks start eagerly, so the entry is logged during the call, even if the caller
           never awaits the task. */
        calls.append(QStringLiteral("press:") + id);
        co_return;
    }
    QCoro::Task<> handleKeyRelease() override
    {
        calls.append(QStringLiteral("release"));
        co_return;
    }
    QCoro::Task<> cancelPending() override
    {
        calls.append(QStringLiteral("cancel"));
        co_return;
    }
    void upgradeActionId(const QString &id) override { calls.append(QStringLiteral("upgrade:") + id); }
};
