#include "XvfbFixture.h"

XvfbFixture::~XvfbFixture()
{
    stop();
}

bool XvfbFixture::start(const QString &screen, const QStringList &extraArguments)
{
    // -displayfd 1: Xvfb picks a free display and writes its number to our stdout pipe once it accepts clients.
    // -noreset: by default the server resets whenever its last client leaves and refuses connections meanwhile, so a
    // helper that connects and leaves (the accessibility bus launcher) made the test's next connection fail.
    if (!m_process.start(QStringLiteral("Xvfb"),
                         QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                     QStringLiteral("-noreset")}
                             + extraArguments))
        return false;
    const QByteArray number = m_process.readLine(20000).trimmed();
    if (number.isEmpty()) {
        m_process.stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    m_previousDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", m_display.toLatin1());
    return true;
}

void XvfbFixture::stop()
{
    if (m_display.isEmpty())
        return;
    m_process.stop();
    m_display.clear();
    if (m_previousDisplay.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", m_previousDisplay);
}
