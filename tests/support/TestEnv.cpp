/*
 * Builds a private folder tree in one temporary directory, points the environment and the log
 * folder into it, and resets the log settings on destruction; the tree itself goes with the
 * QTemporaryDir member.
 */
#include "TestEnv.h"

#include "Platform/SafeLogFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

TestEnv::TestEnv()
    : m_dir(QDir::tempPath() + QStringLiteral("/zantoc-test-XXXXXX"))
{
    const QString root = m_dir.path();
    const auto set = [&](const char *name, const QString &sub) {
        const QString p = root + sub;
        QDir().mkpath(p);
        qputenv(name, QFile::encodeName(p));
    };
    set("XDG_CONFIG_HOME", QStringLiteral("/config"));
    set("XDG_DATA_HOME", QStringLiteral("/data"));
    set("XDG_CACHE_HOME", QStringLiteral("/cache"));
    set("XDG_STATE_HOME", QStringLiteral("/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("/runtime"));
    set("HOME", QStringLiteral("/home"));
    // The XDG base directory specification wants this folder accessible to its owner alone, while
    // mkpath() by itself leaves the mode to the umask.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(logFolder());
    SafeLogFile::setFolder(logFolder());
    // The app binary started by a test (a development build) writes its log files there too.
    qputenv("ZANTOC_LOG_FOLDER", QFile::encodeName(logFolder()));
}

TestEnv::~TestEnv()
{
    qunsetenv("ZANTOC_LOG_FOLDER");
    SafeLogFile::setFolder(QStringLiteral("/tmp/"));
}
