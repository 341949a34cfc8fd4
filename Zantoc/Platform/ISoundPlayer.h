#pragma once

#include <QObject>
#include <QString>

#include <memory>

class PulseConnection;

/** @brief Plays the app's named feedback sounds without blocking. Main thread. */
class ISoundPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ISoundPlayer() override = default;

    /** Prepares the named sound; false when there is no sound of that name (it is then never played). */
    virtual bool load(const QString &name) = 0;
    /** Starts a loaded sound and returns at once; it plays to its end in the background. */
    virtual void play(const QString &name) = 0;
};

/** Plays the app's sounds through the sound server on connection; with a null connection they are never heard. */
std::unique_ptr<ISoundPlayer> makeSoundPlayer(std::shared_ptr<PulseConnection> connection);
