// The speech socket "/api/v1/asr/proxy": token check, recorder, scripted sessions and pocketsphinx recognition.

#include "SpeechRoutes.h"

#include "DevServer.h"
#include "DevServerRoutes.h"
#include "PocketsphinxRecognizer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

using namespace Qt::StringLiterals;

// Counts only the frames still held, so it is 0 for an old session whose audio was cleared.
qint64 RecordedSpeechSession::audioBytes() const
{
    qint64 total = 0;
    for (const QByteArray &frame : frames)
        total += frame.size();
    return total;
}

SpeechRouteState::SpeechRouteState(QObject *parent)
    : QObject(parent)
{
}

SpeechRouteState::~SpeechRouteState() = default;

// Hands out an idle recognizer loaded for exactly this grammar, or loads a new one, which is slow.
// The caller becomes its owner and it leaves the idle list, so two sessions never feed the same
// decoder. error is touched only when a new one has to be created.
std::unique_ptr<PocketsphinxRecognizer> SpeechRouteState::takeRecognizer(const QString &grammarPath, QString *error)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it->first == grammarPath) {
            std::unique_ptr<PocketsphinxRecognizer> recognizer = std::move(it->second);
            m_idle.erase(it);
            return recognizer;
        }
    }
    return PocketsphinxRecognizer::create(grammarPath, error);
}

// grammarPath must be the one the recognizer was taken with, since it is the only key for finding
// it again.
void SpeechRouteState::returnRecognizer(const QString &grammarPath, std::unique_ptr<PocketsphinxRecognizer> recognizer)
{
    if (recognizer)
        m_idle.emplace_back(grammarPath, std::move(recognizer));
}

namespace SpeechRoutes {
// Finds the object by the name that install() gives it; null when the speech routes are not
// installed on this server.
SpeechRouteState *state(DevServer &server)
{
    return server.findChild<SpeechRouteState *>(u"speechState"_s, Qt::FindDirectChildrenOnly);
}
}

namespace {

// Full decoding turns percent escapes in the token back into plain characters before it is
// compared.
QString queryToken(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(u"token"_s, QUrl::FullyDecoded);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// "is_last_package" is left out, not set to false, on events that are not the last.
QJsonObject resultEvent(const QString &text, bool last = false)
{
    QJsonObject event{{u"type"_s, u"result"_s}, {u"result"_s, QJsonObject{{u"text"_s, text}}}};
    if (last)
        event.insert(u"is_last_package"_s, true);
    return event;
}

// Session 100 clears the frames of session 0, session 101 those of session 1. The records
// themselves stay, so the indices of later sessions do not shift.
constexpr int keptAudioSessions = 100;

/** One accepted socket: records what the client sends and answers as the scenario says. */
class SpeechSession : public QObject
{
public:
    // Being a child of the socket, the session is deleted with it. Mode and grammar are fixed here
    // for the whole session, while the drop, delay and final text settings are read when they are
    // needed.
    SpeechSession(DevServer &server, SpeechRouteState *state, QWebSocket *socket)
        : QObject(socket)
        , m_server(server)
        , m_state(state)
        , m_socket(socket)
    {
        m_mode = server.scenario(u"speech.mode"_s, u"recognize"_s).toString();
        m_grammar = server.scenario(u"speech.grammar"_s).toString();
        RecordedSpeechSession record;
        record.query = socket->requestUrl().query(QUrl::FullyEncoded);
        // Taken before the append, so it is the position of the new record. It stays right only as
        // long as no record before it is removed.
        m_index = int(state->sessions.size());
        state->sessions.append(record);
        // A long-running server keeps the audio of its recent sessions only.
        if (m_index >= keptAudioSessions)
            state->sessions[m_index - keptAudioSessions].frames.clear();

        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { onText(text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) { onBinary(data); });
        connect(socket, &QWebSocket::aboutToClose, this, [this] { m_closeSeen = true; });
        connect(socket, &QWebSocket::disconnected, this, [this] { onDisconnected(); });
        changed();
    }

    // Covers a socket that goes away before "finish". The recognizer may still be inside an
    // utterance, which its next startUtterance() ends. If the state is already gone, the
    // recognizer is simply freed.
    ~SpeechSession() override
    {
        if (m_recognizer && m_state)
            m_state->returnRecognizer(m_grammar, std::move(m_recognizer));
    }

private:
    // Looked up afresh for each use, because a new session's append can move the records in
    // memory.
    RecordedSpeechSession &record()
    {
        static RecordedSpeechSession s_detached; // the server is going away: nothing more is kept
        return m_state ? m_state->sessions[m_index] : s_detached;
    }
    void changed()
    {
        if (m_state)
            Q_EMIT m_state->sessionChanged(m_index);
    }

    // Silent once the last event is out, so a late partial or a second final never reaches the
    // client. sendRaw() skips this gate, which junk mode relies on.
    void send(const QJsonObject &event)
    {
        if (m_socket && !m_lastSent)
            m_socket->sendTextMessage(QString::fromUtf8(compact(event)));
    }
    void sendRaw(const QString &text)
    {
        if (m_socket)
            m_socket->sendTextMessage(text);
    }
    void sendLast(const QJsonObject &event)
    {
        // Must come before the flag is set, or send() would drop this very event.
        send(event);
        m_lastSent = true;
    }

    void onText(const QString &text)
    {
        // Stored before parsing, so text that is not JSON or has an unknown type is recorded too.
        record().textMessages.append(text.toUtf8());
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(u"type"_s).toString();
        if (type == "start"_L1) {
            record().start = message;
            changed();
            onStart();
        } else if (type == "finish"_L1) {
            record().finished = true;
            // Frames that arrive after "finish" are still appended, so comparing this with the
            // final count shows how many came late.
            record().framesBeforeFinish = record().frames.size();
            changed();
            onFinish();
        } else {
            changed();
        }
    }

    // A recognizer that cannot be had is not reported here: the client still gets "started", and
    // onFinish() sends the stored reason.
    void onStart()
    {
        if (m_mode == "recognize"_L1) {
            if (m_state)
                m_recognizer = m_state->takeRecognizer(m_grammar, &m_unavailableReason);
            if (m_recognizer)
                m_recognizer->startUtterance();
        }
        send(QJsonObject{{u"type"_s, u"started"_s}});
    }

    void onBinary(const QByteArray &data)
    {
        // The socket hands each message over in its 16 KB receive buffer: kept as it is, a long recording would
        // hold 25 times its audio.
        record().frames.append(QByteArray(data.constData(), data.size()));
        changed();
        ++m_frameCount;
        m_audioBytes += data.size();

        if (m_mode == "recognize"_L1) {
            if (!m_recognizer)
                return;
            m_recognizer->feed(data);
            const QString partial = m_recognizer->partial();
            // The hypothesis often stays the same from one frame to the next; only a changed one
            // is sent.
            if (!partial.isEmpty() && partial != m_lastPartial) {
                m_lastPartial = partial;
                send(resultEvent(partial));
            }
            return;
        }
        // The current frame is already counted: with a limit of 6400 and frames of 3200 bytes, the
        // first is answered as usual and the second drops the connection. The default of 1 drops
        // at the first frame that has any data.
        if (m_mode == "drop"_L1 && m_audioBytes >= m_server.scenario(u"speech.dropAfterBytes"_s, 1).toLongLong()) {
            drop();
            return;
        }
        if (m_mode == "silent"_L1 || m_mode == "refuse"_L1)
            return;
        // Scripted answers depend on the frame's number, not its content; from the third frame on
        // nothing is sent until "finish".
        if (m_frameCount == 1) {
            // This error is not marked as last, so the session goes on and the second frame still
            // brings "hello world".
            if (m_mode == "error"_L1)
                send(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"upstream hiccup"_s}});
            else
                send(resultEvent(u"hello"_s));
            if (m_mode == "junk"_L1)
                sendJunk();
        } else if (m_frameCount == 2) {
            QJsonObject event = resultEvent(u"hello world"_s);
            event.insert(u"meta"_s, QJsonObject{{u"resultEventsCount"_s, 5}});
            send(event);
        }
    }

    // Each message breaks the event format in another way: no JSON, a missing or mistyped field,
    // an array as root, or a well-formed event sent as binary instead of text.
    void sendJunk()
    {
        sendRaw(u"not json"_s);
        sendRaw(u"{\"result\":{\"text\":\"no type\"}}"_s);
        sendRaw(u"{\"type\":\"result\",\"result\":{\"text\":7}}"_s);
        sendRaw(
            u"{\"type\":\"result\",\"result\":{\"text\":\"bad utterance\",\"utterances\":[{\"definite\":true}]}}"_s);
        sendRaw(u"{\"type\":\"result\",\"is_last_package\":\"yes\",\"result\":{\"text\":\"string last\"}}"_s);
        sendRaw(u"[1,2,3]"_s);
        if (m_socket)
            m_socket->sendBinaryMessage(QByteArrayLiteral("{\"type\":\"result\",\"result\":{\"text\":\"binary\"}}"));
    }

    void drop()
    {
        if (!m_socket)
            return;
        // Set before the socket is closed, since onDisconnected() reads it and can run from within
        // close() or abort().
        m_dropped = true;
        // close() performs the closing handshake with the normal code; abort() cuts the connection
        // without one.
        if (m_server.scenario(u"speech.dropKind"_s, u"abort"_s).toString() == "close"_L1)
            m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        else
            m_socket->abort();
    }

    // Reads the text when it is sent, so in slow mode a change made during the delay still counts.
    QJsonObject normalLast() const
    {
        return resultEvent(m_server.scenario(u"speech.finalText"_s, u"hello world"_s).toString(), true);
    }

    void onFinish()
    {
        if (m_mode == "recognize"_L1) {
            if (!m_recognizer) {
                const QString reason = m_unavailableReason.isEmpty() ? u"no recogniser"_s : m_unavailableReason;
                sendLast(QJsonObject{{u"type"_s, u"error"_s},
                                     {u"error"_s, u"speech recognition is unavailable: "_s + reason},
                                     {u"is_last_package"_s, true}});
                return;
            }
            const QString text = m_recognizer->finish();
            // Given back before the answer goes out, ready for the next session. The move leaves
            // m_recognizer null, so the destructor does not return it twice and late frames are
            // ignored.
            if (m_state)
                m_state->returnRecognizer(m_grammar, std::move(m_recognizer));
            sendLast(resultEvent(text, true));
        } else if (m_mode == "silent"_L1 || m_dropped) {
            return;
        } else if (m_mode == "slow"_L1) {
            const int delay = m_server.scenario(u"speech.finalDelayMs"_s, 1500).toInt();
            // With this as context the timer does nothing if the socket, and so the session, is
            // gone before it fires.
            QTimer::singleShot(delay, this, [this] { sendLast(normalLast()); });
        } else if (m_mode == "error-last"_L1) {
            sendLast(
                QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"quota exceeded"_s}, {u"is_last_package"_s, true}});
        } else if (m_mode == "error-last-bare"_L1) {
            sendLast(QJsonObject{{u"type"_s, u"error"_s}, {u"is_last_package"_s, true}});
        } else {
            sendLast(normalLast());
            // These two go out after the final on purpose, to show whether a client stops
            // listening at the last event.
            if (m_mode == "junk"_L1) {
                sendRaw(u"{\"type\":\"result\",\"result\":{\"text\":\"after last\"}}"_s);
                sendRaw(u"{\"type\":\"result\",\"is_last_package\":true,\"result\":{\"text\":\"second last\"}}"_s);
            }
        }
    }

    void onDisconnected()
    {
        // "ended" is set however the connection went down; the close code is filled in only when
        // the closing was not this side's drop.
        RecordedSpeechSession &session = record();
        session.ended = true;
        // A close frame from the client makes the socket close in answer; a dropped connection does not.
        if (m_closeSeen && !m_dropped && m_socket)
            session.closeCode = int(m_socket->closeCode());
        changed();
    }

    DevServer &m_server;
    // The session belongs to the socket, not to the state, so the state can be destroyed first;
    // the QPointer then turns null and recording stops.
    QPointer<SpeechRouteState> m_state;
    QPointer<QWebSocket> m_socket;
    QString m_mode;
    QString m_grammar;
    int m_index = 0;
    int m_frameCount = 0;
    qint64 m_audioBytes = 0;
    bool m_lastSent = false;
    bool m_closeSeen = false;
    bool m_dropped = false;
    // Held only in recognize mode, from "start" until "finish" or the end of the session.
    std::unique_ptr<PocketsphinxRecognizer> m_recognizer;
    QString m_unavailableReason;
    QString m_lastPartial;
};

void install(DevServer &server)
{
    // Owned by the server; the name set below must match the one SpeechRoutes::state() looks for.
    auto *state = new SpeechRouteState(&server);
    state->setObjectName(u"speechState"_s);

    // The first callback decides before the upgrade and has to answer the request itself when it
    // returns false; the second receives only sockets that were let through.
    server.addWebSocketRoute(
        u"/api/v1/asr/proxy"_s,
        [&server](const QHttpServerRequest &request, QTcpSocket *socket) {
            if (!server.isTokenAccepted(queryToken(request.url()))) {
                DevServer::respond(request, socket, 401, R"({"error":"unauthorized"})");
                return false;
            }
            // Checked after the token, so a bad token gets 401 in this mode as well.
            if (server.scenario(u"speech.mode"_s).toString() == "refuse"_L1) {
                DevServer::respond(request, socket, server.scenario(u"speech.handshakeStatus"_s, 503).toInt(),
                                   R"({"error":"unavailable"})");
                return false;
            }
            return true;
        },
        [&server, state](QWebSocket *socket) { new SpeechSession(server, state, socket); });
}

} // namespace

void DevServerRoutes::installSpeech(DevServer &server)
{
    install(server);
}
