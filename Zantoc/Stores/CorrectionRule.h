#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

/** @brief One correction rule of an identity: the right form, the forms recognition produces instead, a note. */
class CorrectionRule
{
    Q_GADGET
    Q_PROPERTY(QString correct MEMBER correct)
    Q_PROPERTY(QStringList misheardList READ misheardList)
    Q_PROPERTY(QString noteText READ noteText)

public:
    QString correct;
    std::optional<QStringList> misheard;
    std::optional<QString> note;

    [[nodiscard]] QStringList misheardList() const { return misheard.value_or(QStringList()); }
    [[nodiscard]] QString noteText() const { return note.value_or(QString()); }

    /** "correct" is required; "misheard" (array of strings) and "note" may be missing or null. */
    [[nodiscard]] static std::optional<CorrectionRule> fromJson(const QJsonObject &object, QString *error = nullptr);
    /** Only present members are written. */
    [[nodiscard]] QJsonObject toJson() const;

    friend bool operator==(const CorrectionRule &a, const CorrectionRule &b)
    {
        return a.correct == b.correct && a.misheard == b.misheard && a.note == b.note;
    }
};

Q_DECLARE_METATYPE(CorrectionRule)
