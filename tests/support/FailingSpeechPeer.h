#pragma once

#include "DevServer.h"

#include <QString>

#include <memory>

/**
 * @brief A speech origin whose session fails before it opens, in one of three ways: "refused" (a port on 127.0.0.1
 * bound and closed again), "handshake" (a development server that answers the upgrade with 503) and "unresolvable"
 * (a name under the reserved ".invalid" top-level domain).
 *
 * addRows() adds one data row per kind, in the column "peer"; ofRow() then makes the peer of the current row.
 */
class FailingSpeechPeer
{
public:
    explicit FailingSpeechPeer(const QString &kind);

    static void addRows();
    [[nodiscard]] static FailingSpeechPeer ofRow();

    /** Empty when the peer could not be set up. */
    QString origin;
    /** The TransportError code the speech client reports, and the text the user reads for it. */
    int code = 0;
    QString description;
    /** The server of "handshake"; null for the other kinds. */
    std::unique_ptr<DevServer> server;
};
