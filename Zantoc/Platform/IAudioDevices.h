#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

/** @brief One recording source of the sound server. */
struct AudioSource {
    /** The server's index for the source; not stable across plug and unplug. */
    quint32 index = 0;
    /** The source's unique name, stable across sessions. */
    QString name;
    /** The human-readable description. */
    QString description;

    friend bool operator==(const AudioSource &, const AudioSource &) = default;
};

/**
 * @brief The sound server's recording sources (monitors of outputs excluded) and its default source.
 *
 * The queries block briefly and may be called from any thread. The signals are emitted on the object's own thread:
 * sourcesChanged when a source appears or disappears, defaultSourceChanged when the server's default source changes.
 */
class IAudioDevices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IAudioDevices() override = default;

    /** Empty when the server cannot be reached or lists no source. */
    [[nodiscard]] virtual QList<AudioSource> sources() = 0;
    /** One source by index; none for a monitor, an unknown index or an unreachable server. */
    [[nodiscard]] virtual std::optional<AudioSource> source(quint32 index) = 0;
    /** The default source's name; empty when unknown. */
    [[nodiscard]] virtual QString defaultSourceName() = 0;
    /** Why the devices cannot be listed right now; empty while the server answers. */
    [[nodiscard]] virtual QString unavailableReason() = 0;

Q_SIGNALS:
    void sourcesChanged();
    void defaultSourceChanged();
};
