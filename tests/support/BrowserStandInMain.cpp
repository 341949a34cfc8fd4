// zantoc-test-browser: the web browser of the whole-app tests, registered as the desktop's browser in their private
// XDG folders. Given the sign-in page, it does what the person at the browser does (follows the identity provider's
// pages with a cookie jar), then hands the provider's callback link back to the desktop, which starts the app
// registered for it. Only loopback hosts are contacted. Each page it was asked to open is appended (without its
// query) to the file named by ZANTOC_TEST_BROWSER_LOG.

#include "BrowserStandIn.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
void note(const QString &line)
{
    QFile log(qEnvironmentVariable("ZANTOC_TEST_BROWSER_LOG"));
    if (!log.fileName().isEmpty() && log.open(QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zantoc-test-browser URL\n");
        return 2;
    }
    const QUrl page = QUrl::fromUserInput(QString::fromLocal8Bit(argv[1]));
    note(u"open "_s + page.toString(QUrl::RemoveQuery));
    BrowserStandIn browser;
    const QUrl callback = browser.followToCallback(page);
    if (!callback.isValid()) {
        note(u"failed "_s + browser.error());
        return 1;
    }
    note(u"callback "_s + callback.toString(QUrl::RemoveQuery));
    return QProcess::execute(u"xdg-open"_s, {callback.toString(QUrl::FullyEncoded)});
}
