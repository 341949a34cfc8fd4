/*
 * Holds a source list and a default name under one mutex, so a test can change them while other
 * threads query. The setters store first and signal afterwards, so a slot that queries back sees
 * the new state.
 */
#pragma once

#include "Platform/IAudioDevices.h"

#include <QMutex>

/** @brief A device list the test sets; changes emit the interface's signals on the calling thread. Thread-safe. */
class FakeAudioDevices : public IAudioDevices
{
    Q_OBJECT
public:
    using IAudioDevices::IAudioDevices;

    [[nodiscard]] QList<AudioSource> sources() override
    {
        QMutexLocker lock(&m_mutex);
        ++m_listings;
        return m_sources;
    }
    /** How often sources() was asked, from any thread. */
    [[nodiscard]] int listings()
    {
        QMutexLocker lock(&m_mutex);
        return m_listings;
    }
    /* Returns the first source with this index, and does not count as a listing. */
    [[nodiscard]] std::optional<AudioSource> source(quint32 index) override
    {
        QMutexLocker lock(&m_mutex);
        for (const AudioSource &s : std::as_const(m_sources)) {
            if (s.index == index)
                return s;
        }
        return std::nullopt;
    }
    [[nodiscard]] QString defaultSourceName() override
    {
        QMutexLocker lock(&m_mutex);
        return m_default;
    }
    /* Derived from the list alone: any source at all gives an empty reason. */
    [[nodiscard]] QString unavailableReason() override
    {
        QMutexLocker lock(&m_mutex);
        return m_sources.isEmpty() ? QStringLiteral("no input source") : QString();
    }

    void setSources(const QList<AudioSource> &sources)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_sources = sources;
        }
        /* Emitted after the inner scope has released the mutex, which is not recursive: a directly
           connected slot calling sources() would otherwise deadlock. */
        Q_EMIT sourcesChanged();
    }
    void setDefaultSource(const QString &name)
    {
        {
            QMutexLocker lock(&m_mutex);
            /* Stored as given, without checking that a source of this name is listed. */
            m_default = name;
        }
        Q_EMIT defaultSourceChanged();
    }

private:
    QMutex m_mutex;
    QList<AudioSource> m_sources;
    QString m_default;
    int m_listings = 0;
};
