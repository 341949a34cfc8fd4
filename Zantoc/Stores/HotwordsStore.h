#pragma once

#include "Stores/HotwordItem.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <optional>

class ApiSession;
class Clock;

/**
 * @brief The user's vocabulary: a local JSON cache ("Hotwords/hotwords.json" in the data folder) kept in step with
 * the API server's "/api/v1/hotwords" endpoints.
 *
 * Main thread only. Requests go through the API session with the stored bearer token as it stands at every call;
 * an HTTP 401 leads to one refresh ("reactive_401") and one resend. Operations report through their results, `error` or
 * the diagnostic log (tag "HotwordsStore"), never by throwing. Tasks take their arguments by value (they outlive the
 * caller's temporaries).
 */
class HotwordsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList hotwords READ hotwordsForQml NOTIFY hotwordsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)

public:
    static constexpr int maxLength = 64;

    struct AddResult {
        enum class Kind { Ok, NetworkError, TooLong, Duplicate, Empty };
        Kind kind = Kind::Empty;
        HotwordItem item; ///< Ok only
        QString message; ///< NetworkError only
    };
    struct ImportResult {
        int added = 0;
        int skipped = 0;
        int failed = 0;
        std::optional<QString> errorMessage;
    };
    struct ClearResult {
        bool success = false;
        int deleted = 0;
        std::optional<QString> error;
    };
    /** The outcome of one request: a transport failure (with its description), or an HTTP answer. */
    struct Response {
        bool failed = false;
        QString errorDescription;
        bool isHttp = false;
        int status = 0;
        QByteArray body;
    };

    struct Dependencies {
        QString apiOrigin; ///< "scheme://host[:port]", no trailing slash
        QString dataFolder; ///< the channel's data folder (the cache lives in it)
        ApiSession *api = nullptr; ///< sends, with the bearer token and the refresh after a 401
        std::function<bool()> isAuthenticated; ///< the sign-in manager's signed-in flag
        Clock *clock = nullptr; ///< runs the 3 s error auto-clear
    };

    /** Loads the cache synchronously, then starts one fetch on the event loop (unless startFetch is false). */
    explicit HotwordsStore(Dependencies deps, bool startFetch = true, QObject *parent = nullptr);
    ~HotwordsStore() override;

    static HotwordsStore *shared();
    static void install(HotwordsStore *store);

    [[nodiscard]] const QList<HotwordItem> &hotwords() const { return m_hotwords; }
    [[nodiscard]] QStringList hotwordTexts() const;
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool hasError() const { return m_error.has_value(); }
    [[nodiscard]] QString fileURL() const { return m_fileURL; }
    [[nodiscard]] QVariantList hotwordsForQml() const;

    void setHotwords(const QList<HotwordItem> &hotwords);

    /** Trims spaces and tabs from both ends and folds every run of white space into one space. */
    [[nodiscard]] static QString normalize(const QString &text);
    [[nodiscard]] static QString makeFileURL(const QString &dataFolder);

    void loadLocalCache();
    void saveLocalCache();

    QCoro::Task<> fetch();
    QCoro::Task<AddResult> add(QString text);
    QCoro::Task<> deleteHotword(QString id);
    QCoro::Task<ClearResult> clearAll();
    QCoro::Task<ImportResult> importTexts(QStringList texts);
    QCoro::Task<QStringList> exportTexts();

    /** "error" of a JSON object body, when it is a string. */
    [[nodiscard]] static std::optional<QString> serverErrorMessage(const QByteArray &body);

Q_SIGNALS:
    void hotwordsChanged();
    void isLoadingChanged();
    void errorChanged();

private:
    QCoro::Task<Response> performRequest(QByteArray method, QString path, std::optional<QJsonObject> body);
    void setIsLoading(bool loading);
    void setError(const std::optional<QString> &error);
    void scheduleErrorClear(const QString &text);
    void clearErrorIfUnchanged(const QString &text);
    void log(const QString &message) const;

    Dependencies m_deps;
    QString m_fileURL;
    QList<HotwordItem> m_hotwords;
    bool m_isLoading = false;
    std::optional<QString> m_error;
};
