// zantoc-devserver: the development API server for running the app locally and for tests that need a process.
//
//   zantoc-devserver [--port N] [--scenario key=value]... [--oidc-issuer URL --audience CLIENT_ID]
//
// Prints "listening on http://127.0.0.1:<port>" once it accepts connections; stops cleanly on SIGINT or SIGTERM.

#include "DevServer.h"
#include "JwtValidator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The pair links the signal handler to the event loop: the handler writes to end 1, the notifier
// in main() watches end 0. Both stay -1 until main() has created the pair, which it does before
// installing the handler.
int s_signalFds[2] = {-1, -1};

// A signal can interrupt the program at any point, so only async-signal-safe calls are allowed
// here. write() is one; quitting the Qt application directly is not.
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
    QCommandLineOption issuerOption(
        u"oidc-issuer"_s, u"Accept only ID tokens of this provider (its JWKS is fetched at start)."_s, u"url"_s);
    QCommandLineOption audienceOption(u"audience"_s, u"Expected audience of the ID tokens (the sign-in client id)."_s,
                                      u"client-id"_s);
    parser.addOption(portOption);
    parser.addOption(scenarioOption);
    parser.addOption(issuerOption);
    parser.addOption(audienceOption);
    parser.process(app);

    // Declared ahead of the server, so it is destroyed after it and outlives the function the
    // server takes from it.
    std::unique_ptr<JwtValidator> validator;
    if (parser.isSet(issuerOption)) {
        const QString issuer = parser.value(issuerOption);
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(issuer + u"/jwks"_s)));
        // The request is asynchronous; this local loop holds start-up here until the reply has
        // finished.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject jwks = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        validator = std::make_unique<JwtValidator>(jwks, parser.value(audienceOption), issuer);
        if (validator->keyCount() == 0) {
            std::fprintf(stderr, "zantoc-devserver: no signing keys at %s/jwks\n", qPrintable(issuer));
            return 1;
        }
    }

    DevServer server;
    if (validator)
        server.setTokenValidator(validator->asTokenValidator());
    for (const QString &item : parser.values(scenarioOption)) {
        // Splits at the first '=': "token.sub=a=b" sets "token.sub" to "a=b". An item without '='
        // (-1) or with an empty key (0) is skipped without a message.
        const qsizetype eq = item.indexOf(u'=');
        if (eq > 0)
            server.setScenario(item.left(eq), item.mid(eq + 1));
    }
    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "zantoc-devserver: cannot listen on port %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }

    // Without the pair no handler is installed, so both signals keep their default action and end
    // the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalFds) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto *notifier = new QSocketNotifier(s_signalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }

    std::printf("listening on %s\n", qPrintable(server.origin()));
    // stdout is fully buffered when it is a pipe; without the flush a parent process waiting for
    // this line would not see it.
    std::fflush(stdout);
    return app.exec();
}
