// The maker's web site as far as the app links to it: GET /terms and GET /privacy, each a short page that says what
// it stands in for. A development build's web site origin is this server, so the sign-in screen's links open a page
// instead of a 404.

#include "DevServer.h"
#include "DevServerRoutes.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray page(const QByteArray &title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zantoc " + title
        + "</title></head>\n<body><h1>Zantoc " + title
        + "</h1>\n<p>This page is served by the development server. A release build links to the " + title.toLower()
        + " on the maker's web site.</p></body></html>\n";
}

void install(DevServer &server)
{
    const QList<QPair<QString, QByteArray>> pages{{u"/terms"_s, "Terms of Service"},
                                                  {u"/privacy"_s, "Privacy Policy"}};
    for (const auto &[path, title] : pages) {
        server.addRoute("GET", path, [body = page(title)](const QHttpServerRequest &request, QTcpSocket *socket) {
            DevServer::respond(request, socket, 200, body, "text/html; charset=utf-8");
        });
    }
}

} // namespace

void DevServerRoutes::installWebsite(DevServer &server)
{
    install(server);
}
