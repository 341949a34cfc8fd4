#pragma once

#include <QString>

/** @brief Creates folders for the user's data: every folder this creates is readable by its owner only (0700). */
namespace PrivateFolder {
/** Creates path and any missing parents (new ones with mode 0700). True when the folder exists afterwards. */
bool ensure(const QString &path);
}
