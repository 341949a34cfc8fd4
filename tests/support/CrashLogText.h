#pragma once

#include "Core/CrashLogger.h"

#include <QFile>
#include <QString>

/** Everything the diagnostic log holds, once the lines queued so far are written; empty when there is no file. */
inline QString crashLogText()
{
    CrashLogger::flush();
    QFile file(CrashLogger::fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
