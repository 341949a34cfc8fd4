#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

/** @brief An input device: the server's device identifier, its persistent unique identifier and its display name. */
struct AudioInputDevice {
    /** The sound server's index of the source; it changes when the device is plugged again. */
    quint32 id = 0;
    /** The source's name; stored in the settings as the chosen microphone. */
    QString uid;
    QString name;

    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

inline size_t qHash(const AudioInputDevice &device, size_t seed = 0)
{
    return qHashMulti(seed, device.id, device.uid, device.name);
}

Q_DECLARE_METATYPE(AudioInputDevice)
