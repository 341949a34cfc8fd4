#pragma once

#include <QString>
#include <QTemporaryDir>

/**
 * @brief Isolates a test from the user's files: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
 * XDG_RUNTIME_DIR and HOME point into a temporary folder, and the app's /tmp log files go to "<tmp>/logs/", also
 * those of the app binary a test starts (ZANTOC_LOG_FOLDER, read by development builds).
 * Create it before anything reads a path (first thing in initTestCase, or in main before the application object).
 */
class TestEnv
{
public:
    TestEnv();
    ~TestEnv();

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString logFolder() const { return m_dir.path() + QStringLiteral("/logs/"); }
    [[nodiscard]] QString runtimeDir() const { return m_dir.path() + QStringLiteral("/runtime"); }

private:
    QTemporaryDir m_dir;
};
