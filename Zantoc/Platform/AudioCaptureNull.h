/*
 * Answers each start with NoServer, error code 0 and the reason given at construction; the sink
 * and lost handler are dropped uncalled.
 */
#pragma once

#include "Platform/IAudioCapture.h"

/** @brief Capture that never starts, reporting why. */
class AudioCaptureNull : public IAudioCapture
{
public:
    explicit AudioCaptureNull(QString reason)
        : m_reason(std::move(reason))
    {
    }

    StartResult start(const QString &, ChunkSink, LostHandler) override { return {Outcome::NoServer, 0, m_reason}; }
    void stop() override { }

private:
    QString m_reason;
};
