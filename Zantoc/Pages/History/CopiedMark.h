#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

/**
 * @brief A "copied" look that turns itself off again: trigger() turns it on and schedules it off after durationMs
 * on the app's clock. Earlier schedules are not cancelled, so the mark goes off durationMs after the first of
 * several quick copies.
 */
class CopiedMark : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(int durationMs READ durationMs WRITE setDurationMs NOTIFY durationMsChanged)

public:
    explicit CopiedMark(QObject *parent = nullptr);

    [[nodiscard]] bool active() const { return m_active; }
    [[nodiscard]] int durationMs() const { return m_durationMs; }
    void setDurationMs(int ms);

    Q_INVOKABLE void trigger();

Q_SIGNALS:
    void activeChanged();
    void durationMsChanged();

private:
    void setActive(bool active);

    bool m_active = false;
    int m_durationMs = 1000;
};
