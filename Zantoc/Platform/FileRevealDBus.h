#pragma once

#include "Platform/FileReveal.h"

#include <QDBusConnection>

/**
 * @brief org.freedesktop.FileManager1.ShowItems on the session bus; when that call fails (no file manager
 * implements it, no bus), the file's folder is opened with the desktop's default handler for folders.
 */
class FileRevealDBus : public FileReveal
{
    Q_OBJECT
public:
    explicit FileRevealDBus(QObject *parent = nullptr);
    FileRevealDBus(const QDBusConnection &bus, QObject *parent = nullptr);

    Outcome reveal(const QString &path) override;

private:
    QDBusConnection m_bus;
};
