/*
 * Reads, merges and replaces one JSON file of strings. A save runs through saveTokensToFile:
 * readAll loads the current map, withTokens lays the new values over it, and saveTokens hands the
 * result to writeAll and logs the outcome. writeAll uses POSIX calls in a fixed order (write a
 * temporary file, fsync, close, rename), so the old file stays in place until the new one is
 * complete. The object holds only the path and caches no tokens.
 */
#include "Account/AuthTokenStore.h"

#include "Account/AuthLog.h"
#include "Core/BuildChannel.h"
#include "Core/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Loops because write() may accept only part of the data: if 60 of 100 bytes go out, the next call
// sends 40 from offset 60. On failure errno is left set for the caller to read.
bool writeWholeFile(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            // A signal that interrupts the call before anything is written is no failure; the same
            // range is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

AuthTokenStore::AuthTokenStore()
    : AuthTokenStore(defaultFilePath())
{
}

AuthTokenStore::AuthTokenStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString AuthTokenStore::defaultFilePath()
{
    return BuildChannel::appDataFolder() + u"/auth-tokens.json"_s;
}

AuthTokenStore::TokenMap AuthTokenStore::readAll() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    TokenMap map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type discards the whole map, so a caller never gets part of a file:
        // {"a":"x","n":1} reads as empty.
        if (!it.value().isString())
            return {};
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

bool AuthTokenStore::writeAll(const TokenMap &map) const
{
    // A folder that cannot be made shows up as the failed open below, which logs why.
    PrivateFolder::ensure(QFileInfo(m_filePath).path());

    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) {
        AuthLog::log(u"AuthTokenStore.writeAll — encode failed"_s);
        return false;
    }

    // QSaveFile would create the file with the umask's mode and pick its own temporary name; the token file must
    // never exist readable by others, not even for a moment.
    const QByteArray target = QFile::encodeName(m_filePath);
    // The temporary file sits in the target's folder because rename() cannot move a file across
    // file systems.
    const QByteArray temporary = target + ".tmp";
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, O_TRUNC drops bytes
    // left from an earlier write, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        AuthLog::log(u"AuthTokenStore.writeAll — error: "_s + errnoText(errno));
        return false;
    }
    // A temporary file left by an earlier failed write may carry another mode.
    int error = 0;
    // The chain stops at the first failure, so errno belongs to that step. fsync must come before
    // the rename, or a crash could leave the final name pointing at data that never reached the
    // disk.
    if (::fchmod(fd, 0600) != 0 || !writeWholeFile(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    // close() runs on every path, and its own error counts only when no earlier one was recorded.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        AuthLog::log(u"AuthTokenStore.writeAll — error: "_s + errnoText(error));
        ::unlink(temporary.constData());
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        AuthLog::log(u"AuthTokenStore.writeAll — error: "_s + errnoText(errno));
        return false;
    }
    return true;
}

void AuthTokenStore::clearAll() const
{
    ::unlink(QFile::encodeName(m_filePath).constData());
    AuthLog::log(u"AuthTokenStore.clearAll() — token file removed"_s);
}

AuthTokenStore::TokenMap AuthTokenStore::withTokens(TokenMap map, const QString &bearer, const QString &refreshToken,
                                                    qint64 lifetimeSeconds, const std::optional<QString> &email,
                                                    const std::optional<QString> &userId, const QDateTime &now)
{
    map.insert(accessTokenKey(), bearer);
    map.insert(refreshTokenKey(), refreshToken);
    map.insert(tokenExpiryKey(), formatExpiry(now.addSecs(lifetimeSeconds)));
    if (email)
        map.insert(emailKey(), *email);
    if (userId)
        map.insert(userIdKey(), *userId);
    return map;
}

bool AuthTokenStore::saveTokens(const TokenMap &map) const
{
    const bool saved = writeAll(map);
    // A failed write has already logged its reason; it must not read as "saved".
    AuthLog::log(saved ? u"saveTokensToFile() — saved"_s : u"saveTokensToFile() — save failed"_s);
    return saved;
}

bool AuthTokenStore::saveTokensToFile(const QString &bearer, const QString &refreshToken, qint64 lifetimeSeconds,
                                      const std::optional<QString> &email, const std::optional<QString> &userId,
                                      const QDateTime &now) const
{
    return saveTokens(withTokens(readAll(), bearer, refreshToken, lifetimeSeconds, email, userId, now));
}

QString AuthTokenStore::formatExpiry(const QDateTime &moment)
{
    QDateTime utc = moment.toUTC();
    // Cuts the milliseconds off without rounding: 09:15:42.900 becomes 09:15:42.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

std::optional<QDateTime> AuthTokenStore::parseExpiry(const QString &text)
{
    // Qt's ISO parser also takes zone-less local times and fractions; the stored form is stricter.
    static const QRegularExpression pattern(uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks only the shape; a month 13 matches it and is rejected here.
    if (!parsed.isValid())
        return std::nullopt;
    // An offset is converted, so "2026-03-01T10:15:42+01:00" comes back as 09:15:42 UTC.
    return parsed.toUTC();
}
