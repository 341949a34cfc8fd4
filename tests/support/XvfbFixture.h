#pragma once

#include "ProcessGuard.h"

#include <QString>
#include <QStringList>

/**
 * @brief A private X server (Xvfb on a free display, no TCP) for tests that need a real display.
 * start() sets DISPLAY for this process; create it before the QGuiApplication when the app itself needs the display.
 */
class XvfbFixture
{
public:
    ~XvfbFixture();
    /** extraArguments go to Xvfb as they are (for example "-extension", "XFIXES" to run without it). */
    bool start(const QString &screen = QStringLiteral("1280x800x24"), const QStringList &extraArguments = {});
    void stop();
    [[nodiscard]] QString display() const { return m_display; }
    [[nodiscard]] pid_t pid() const { return m_process.pid(); }

private:
    ProcessGuard m_process;
    QString m_display;
    QByteArray m_previousDisplay;
};
