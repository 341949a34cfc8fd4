#pragma once

#include <QString>

#include <exception>
#include <string>

/** @brief A file that exists could not be read; the message is the system's reason, without the path. */
class FileReadError : public std::exception
{
public:
    explicit FileReadError(QString reason)
        : m_message(QStringLiteral("The file couldn't be read: ") + reason)
        , m_what(m_message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};
