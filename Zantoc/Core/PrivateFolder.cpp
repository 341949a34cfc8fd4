#include "Core/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace PrivateFolder {

bool ensure(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    // Create top-down so that only the folders made here get the private mode; existing ones keep theirs.
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += u'/' + part;
        if (QFileInfo(current).isDir())
            continue;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && !QFileInfo(current).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}

}
