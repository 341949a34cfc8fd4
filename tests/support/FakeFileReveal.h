#pragma once

#include "Platform/FileReveal.h"

#include <QFileInfo>
#include <QStringList>

/** @brief Records the paths it was asked to show; a path without a file is missing, as on the real backend. */
class FakeFileReveal : public FileReveal
{
    Q_OBJECT
public:
    using FileReveal::FileReveal;

    Outcome reveal(const QString &path) override
    {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return Outcome::Missing;
        revealed.append(path);
        return Outcome::Requested;
    }

    QStringList revealed;
};
