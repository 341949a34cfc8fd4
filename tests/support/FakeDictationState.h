#pragma once

#include <QObject>
#include <QString>

/**
 * @brief The observable face of the recording coordinator that pages read ("state" and "errorMessage"), settable
 * by a test.
 */
class FakeDictationState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    using QObject::QObject;

    [[nodiscard]] QString state() const { return m_state; }
    [[nodiscard]] QString errorMessage() const { return m_error; }
    void setState(const QString &state)
    {
        if (state == m_state)
            return;
        m_state = state;
        Q_EMIT stateChanged();
    }
    void setErrorMessage(const QString &error)
    {
        if (error == m_error)
            return;
        m_error = error;
        Q_EMIT errorMessageChanged();
    }

Q_SIGNALS:
    void stateChanged();
    void errorMessageChanged();

private:
    QString m_state = QStringLiteral("idle");
    QString m_error;
};
