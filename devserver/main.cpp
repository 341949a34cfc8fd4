// zantoc-devserver: the development API server for running the app locally and for tests that need a process.
//
//   zantoc-devserver [--port N] [--scenario key=value]...
//
// Prints "listening on http://127.0.0.1:<port>" once it accepts connections; stops cleanly on SIGINT or SIGTERM.

#include "DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
int s_signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(s_signalFds[1], &byte, 1);
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"zantoc-devserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Development API server for Zantoc"_s);
    parser.addHelpOption();
    QCommandLineOption portOption(u"port"_s, u"Port on 127.0.0.1 (0 picks a free one)."_s, u"port"_s, u"0"_s);
    QCommandLineOption scenarioOption(u"scenario"_s, u"Scenario switch key=value (repeatable)."_s, u"key=value"_s);
    parser.addOption(portOption);
    parser.addOption(scenarioOption);
    parser.process(app);

    DevServer server;
    for (const QString &item : parser.values(scenarioOption)) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq > 0)
            server.setScenario(item.left(eq), item.mid(eq + 1));
    }
    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "zantoc-devserver: cannot listen on port %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalFds) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto *notifier = new QSocketNotifier(s_signalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }

    std::printf("listening on %s\n", qPrintable(server.origin()));
    std::fflush(stdout);
    return app.exec();
}
