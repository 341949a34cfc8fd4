#pragma once

#include <QString>

#include <exception>
#include <string>

/**
 * @brief Failures of re-transcribing a saved recording, each with its fixed English message.
 *
 * AsrFailed carries the recognition failure's message; FileNotFound and FileTooSmall come from reading the audio
 * file; SaveFailed from a history store that did not take the new texts. A missing sign-in reaches the caller as
 * AuthError instead.
 */
class RetranscribeError : public std::exception
{
public:
    enum class Kind { AsrFailed, FileNotFound, FileTooSmall, NotAuthenticated, SaveFailed };

    static RetranscribeError asrFailed(const QString &message) { return RetranscribeError(Kind::AsrFailed, message); }
    static RetranscribeError fileNotFound() { return RetranscribeError(Kind::FileNotFound, {}); }
    static RetranscribeError fileTooSmall() { return RetranscribeError(Kind::FileTooSmall, {}); }
    static RetranscribeError notAuthenticated() { return RetranscribeError(Kind::NotAuthenticated, {}); }
    /** The history store did not take the new texts; the record keeps the ones it holds. */
    static RetranscribeError saveFailed() { return RetranscribeError(Kind::SaveFailed, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString message() const
    {
        switch (m_kind) {
        case Kind::AsrFailed:
            return QStringLiteral("ASR failed: ") + m_detail;
        case Kind::FileNotFound:
            return QStringLiteral("Audio file not found");
        case Kind::FileTooSmall:
            return QStringLiteral("Audio file is too small");
        case Kind::NotAuthenticated:
            return QStringLiteral("Not authenticated");
        case Kind::SaveFailed:
            return QStringLiteral("Could not save the transcription");
        }
        return {};
    }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    RetranscribeError(Kind kind, QString detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
        , m_what(message().toStdString())
    {
    }

    Kind m_kind;
    QString m_detail;
    std::string m_what;
};
