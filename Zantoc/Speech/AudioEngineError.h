#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

/** @brief Why the audio engine could not start; message() is the fixed English text shown to the user. */
class AudioEngineError : public std::exception
{
public:
    enum class Kind {
        auhalSetupFailed,
        notAuthorized,
        converterCreationFailed,
        engineStartFailed,
    };

    static AudioEngineError auhalSetupFailed(qint32 status);
    static AudioEngineError notAuthorized();
    static AudioEngineError converterCreationFailed();
    static AudioEngineError engineStartFailed(const QString &underlyingDescription);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /** The platform status of auhalSetupFailed; 0 otherwise. */
    [[nodiscard]] qint32 status() const { return m_status; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

private:
    AudioEngineError(Kind kind, qint32 status, QString message);

    Kind m_kind;
    qint32 m_status;
    QString m_message;
    QByteArray m_utf8;
};
