#include "Platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// A desktop entry Exec argument: quoted, with ", `, $ and \ escaped by a backslash (and \ doubled once more for
// the string escape of the key's value); % is written %%.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += u"\\\\"_s + c;
        else if (c == u'\\')
            quoted += u"\\\\\\\\"_s;
        else if (c == u'%')
            quoted += u"%%"_s;
        else
            quoted += c;
    }
    return u'"' + quoted + u'"';
}

}

namespace AutostartEntry {

QString path(const QString &appId)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/"_s + appId
        + u".desktop"_s;
}

QString text(const QString &name, const QString &binary)
{
    return u"[Desktop Entry]\nType=Application\nName="_s + name + u"\nExec="_s + quotedExecArgument(binary)
        + u"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"_s;
}

std::optional<QString> read(const QString &appId)
{
    QFile file(path(appId));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QString write(const QString &appId, const QString &text)
{
    const QString target = path(appId);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return u"the folder "_s + folder + u" cannot be created"_s;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // Flushed before commit(), which in Qt 6.4 puts the file in place even when that last flush fails.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return file.errorString();
    return {};
}

QString remove(const QString &appId)
{
    QFile file(path(appId));
    if (!file.exists() || file.remove())
        return {};
    return file.errorString();
}

}
