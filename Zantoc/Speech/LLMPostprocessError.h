/*
 * Carries a post-processing failure as an exception: its kind, plus the HTTP status and reply body
 * where there are any. Instances come from the static factories, because the constructor is
 * private, and the kind picks the wording in message(). That text is built once at construction
 * and kept as UTF-8 for what().
 */
#pragma once

#include <QString>

#include <exception>
#include <string>

/**
 * @brief Failures of the post-processing client and of the time limits raced against it, each with its fixed
 * English message.
 *
 * The client throws HttpError and DecodingError; a time limit that passes first throws Disabled.
 */
class LLMPostprocessError : public std::exception
{
public:
    enum class Kind { HttpError, Disabled, NotAuthenticated, DecodingError };

    /* Keeps the body as passed in, so message() can be far longer than the shortened log line. */
    static LLMPostprocessError httpError(qint64 status, const QString &body)
    {
        return LLMPostprocessError(Kind::HttpError, status, body);
    }
    static LLMPostprocessError disabled() { return LLMPostprocessError(Kind::Disabled, 0, {}); }
    static LLMPostprocessError notAuthenticated() { return LLMPostprocessError(Kind::NotAuthenticated, 0, {}); }
    static LLMPostprocessError decodingError() { return LLMPostprocessError(Kind::DecodingError, 0, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] qint64 status() const { return m_status; }
    [[nodiscard]] QString body() const { return m_body; }

    /* Status 502 with body "busy" reads "Server error 502: busy"; the other kinds ignore status
       and body. */
    [[nodiscard]] QString message() const
    {
        switch (m_kind) {
        case Kind::HttpError:
            return QStringLiteral("Server error ") + QString::number(m_status) + QStringLiteral(": ") + m_body;
        case Kind::Disabled:
            return QStringLiteral("LLM post-processing is disabled");
        case Kind::NotAuthenticated:
            return QStringLiteral("Not signed in");
        case Kind::DecodingError:
            return QStringLiteral("Response decoding failed");
        }
        /* Reached only by a value outside the enumerators; without a default case, compilers can
           warn when a new kind has no text. */
        return {};
    }

    /* The pointer stays valid only as long as this exception object does. */
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    LLMPostprocessError(Kind kind, qint64 status, QString body)
        : m_kind(kind)
        , m_status(status)
        , m_body(std::move(body))
        , m_what(message().toStdString())
    {
    }

    Kind m_kind;
    qint64 m_status;
    QString m_body;
    /* Must stay declared last: members are initialised in declaration order, and message() reads
       the three above to fill it. */
    std::string m_what;
};
