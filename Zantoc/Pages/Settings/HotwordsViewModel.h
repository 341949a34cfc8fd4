#pragma once

#include "Pages/Settings/HotwordTagModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class HotwordsStore;

/**
 * @brief The vocabulary page: the input field, the tag cloud, deletions, import, export and clearing, with the
 * page's message lines. Every change goes through HotwordsStore::shared().
 *
 * Work the page starts outlives the page: its completions are bound to this object and are dropped once it is gone.
 */
class HotwordsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString newText READ newText WRITE setNewText NOTIFY newTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY messagesChanged)
    Q_PROPERTY(QString successMessage READ successMessageText NOTIFY messagesChanged)
    /** The error line: the page's own error, else the store's. Empty: no error line. */
    Q_PROPERTY(QString shownError READ shownError NOTIFY messagesChanged)
    Q_PROPERTY(bool isAdding READ isAdding NOTIFY busyChanged)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY busyChanged)
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY busyChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    Q_PROPERTY(HotwordTagModel *tags READ tags CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY storeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY storeChanged)
    Q_PROPERTY(bool showEmptyState READ showEmptyState NOTIFY storeChanged)
    Q_PROPERTY(QString clearConfirmMessage READ clearConfirmMessage NOTIFY storeChanged)
    Q_PROPERTY(QString exportFileName READ exportFileName NOTIFY exportReady)
    /** The suggested file name in the user's documents folder. */
    Q_PROPERTY(QUrl suggestedExportUrl READ suggestedExportUrl NOTIFY exportReady)

public:
    explicit HotwordsViewModel(QObject *parent = nullptr);
    ~HotwordsViewModel() override;

    [[nodiscard]] QString newText() const { return m_newText; }
    void setNewText(const QString &text);
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<QString> &successMessage() const { return m_successMessage; }
    [[nodiscard]] QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] QString successMessageText() const { return m_successMessage.value_or(QString()); }
    [[nodiscard]] QString shownError() const;
    [[nodiscard]] bool isAdding() const { return m_isAdding; }
    [[nodiscard]] bool isImporting() const { return m_isImporting; }
    [[nodiscard]] bool isClearing() const { return m_isClearing; }
    [[nodiscard]] bool canAdd() const;
    [[nodiscard]] HotwordTagModel *tags() { return &m_tags; }
    [[nodiscard]] int count() const;
    [[nodiscard]] bool isLoading() const;
    [[nodiscard]] bool showEmptyState() const { return count() == 0 && !isLoading(); }
    [[nodiscard]] QString clearConfirmMessage() const;
    [[nodiscard]] QString exportFileName() const { return m_exportFileName; }
    [[nodiscard]] QUrl suggestedExportUrl() const;
    [[nodiscard]] const QByteArray &exportContent() const { return m_exportContent; }
    [[nodiscard]] const QSet<QString> &deletingIds() const { return m_deletingIds; }

    /** The words of an input: split at commas, each trimmed of spaces and tabs, empty ones dropped. */
    [[nodiscard]] static QStringList splitInput(const QString &input);

    /** Each time the page is shown: the store fetches the list again. */
    Q_INVOKABLE void appear();
    /** Return in the field or the Add button. */
    Q_INVOKABLE void addFromInput();
    Q_INVOKABLE void deleteHotword(const QString &id);
    /** The open dialog's choice: reads the file and imports its first fields. */
    Q_INVOKABLE void importFile(const QUrl &file);
    /** The menu's Export: fetches the texts, then emits exportReady() for the save dialog. */
    Q_INVOKABLE void requestExport();
    /**
     * The save dialog's choice: writes the prepared content; a success shows its line. A write that fails returns
     * false and leaves a file already at that place as it was.
     */
    Q_INVOKABLE bool saveExport(const QUrl &file);
    /** The confirmation's Clear All. */
    Q_INVOKABLE void confirmClearAll();

Q_SIGNALS:
    void newTextChanged();
    void messagesChanged();
    void busyChanged();
    void canAddChanged();
    void storeChanged();
    /** The export content is ready: the page opens its save dialog. */
    void exportReady();

private:
    QCoro::Task<> addWords(QStringList words);
    QCoro::Task<> runDelete(QString id);
    QCoro::Task<> importValues(QStringList values);
    QCoro::Task<> exportAll();
    QCoro::Task<> clearAll();

    void showSuccess(const QString &text);
    void setErrorMessage(const std::optional<QString> &text);
    void clearSuccessLater();
    void clearErrorLater();
    void setBusy(bool &flag, bool value);
    void log(const QString &message) const;

    QPointer<HotwordsStore> m_store;
    HotwordTagModel m_tags;
    QString m_newText;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    bool m_isAdding = false;
    bool m_isImporting = false;
    bool m_isClearing = false;
    QSet<QString> m_deletingIds;
    QByteArray m_exportContent;
    QString m_exportFileName;
};
