#pragma once

#include "Pages/History/Statistics.h"

#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

class TranscribeRecordStore;

/**
 * @brief The statistics page: the chosen period's five stat cards and the weekly chart over every record.
 *
 * The figures come from the store's cached per-record figures in one pass and are worked out again when the store
 * reports a change or the period changes; the clock's moment is read then.
 */
class AnalyticsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** "today", "week" or "total"; any other text is ignored. */
    Q_PROPERTY(QString period READ period WRITE setPeriod NOTIFY periodChanged)
    /** Five maps {icon, color, value, label}; color names a theme token. */
    Q_PROPERTY(QVariantList statCards READ statCards NOTIFY figuresChanged)
    Q_PROPERTY(bool hasRecords READ hasRecords NOTIFY figuresChanged)
    /** Seven maps {id, label, isToday, durationMin, characters, minutesHeight, charactersHeight, minutesText,
     *  charactersText}, oldest first. */
    Q_PROPERTY(QVariantList chartDays READ chartDays NOTIFY figuresChanged)
    Q_PROPERTY(QStringList minutesTicks READ minutesTicks NOTIFY figuresChanged)
    Q_PROPERTY(QStringList charactersTicks READ charactersTicks NOTIFY figuresChanged)

public:
    explicit AnalyticsViewModel(QObject *parent = nullptr);
    explicit AnalyticsViewModel(TranscribeRecordStore *store, QObject *parent = nullptr);

    [[nodiscard]] QString period() const { return Statistics::periodCode(m_period); }
    void setPeriod(const QString &code);
    [[nodiscard]] QVariantList statCards() const;
    [[nodiscard]] bool hasRecords() const { return m_summary.recordCount > 0; }
    [[nodiscard]] QVariantList chartDays() const;
    [[nodiscard]] QStringList minutesTicks() const;
    [[nodiscard]] QStringList charactersTicks() const;
    [[nodiscard]] const Statistics::Summary &summary() const { return m_summary; }

    /** The zone of days and periods; the system's unless a test sets another. */
    void setTimeZone(const QTimeZone &zone);

public Q_SLOTS:
    /** Reads the store's figures and the clock again. */
    void refresh();

Q_SIGNALS:
    void periodChanged();
    void figuresChanged();

private:
    QPointer<TranscribeRecordStore> m_store;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    Statistics::Period m_period = Statistics::Period::Today;
    Statistics::Summary m_summary;
};
