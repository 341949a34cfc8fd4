/*
 * Asks the file manager over D-Bus to show a file, and opens the containing folder when the bus is
 * not connected or the call fails. The call is asynchronous, so reveal() returns before its result
 * is known and the fallback runs later from the watcher.
 */
#include "Platform/FileRevealDBus.h"

#include "Platform/SharedInstance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
constinit SharedInstance<FileReveal> s_shared{"FileReveal::shared()"};

void openFolder(const QString &folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
}

FileReveal *FileReveal::shared()
{
    return s_shared.find();
}

void FileReveal::install(FileReveal *reveal)
{
    s_shared.install(reveal);
}

FileRevealDBus::FileRevealDBus(QObject *parent)
    : FileRevealDBus(QDBusConnection::sessionBus(), parent)
{
}

FileRevealDBus::FileRevealDBus(const QDBusConnection &bus, QObject *parent)
    : FileReveal(parent)
    , m_bus(bus)
{
}

FileReveal::Outcome FileRevealDBus::reveal(const QString &path)
{
    const QFileInfo info(path);
    // A directory is not a file here, so it is reported as Missing too.
    if (path.isEmpty() || !info.isFile())
        return Outcome::Missing;
    const QString file = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    if (!m_bus.isConnected()) {
        openFolder(folder);
        return Outcome::Requested;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // No reply within 3000 ms counts as an error and leads to the folder. The watcher is a child
    // of this object, so destroying it first drops the fallback.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folder] {
        watcher->deleteLater();
        if (watcher->isError())
            openFolder(folder);
    });
    return Outcome::Requested;
}

std::unique_ptr<FileReveal> makeFileReveal()
{
    return std::make_unique<FileRevealDBus>();
}
