#pragma once

#include "Platform/ISoundPlayer.h"

#include <QSet>
#include <QStringList>

/** @brief Records loads and plays; only the names in `available` load. */
class FakeSoundPlayer : public ISoundPlayer
{
    Q_OBJECT
public:
    QSet<QString> available{QStringLiteral("Tink"), QStringLiteral("Pop"), QStringLiteral("Basso")};
    QStringList loads;
    QStringList plays;

    bool load(const QString &name) override
    {
        loads.append(name);
        return available.contains(name);
    }
    void play(const QString &name) override { plays.append(name); }
};
