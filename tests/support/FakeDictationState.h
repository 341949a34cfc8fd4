/*
 * Holds five observable values that a test writes through plain setters and that QML or C++
 * readers follow through the properties' notify signals. Each setter compares first, stores next
 * and emits last, so a slot that reads the property back sees the new value. The properties have
 * no WRITE accessor, so a binding can read them but not assign them.
 */
#pragma once

#include <QObject>
#include <QString>

/**
 * @brief The observable face of the recording coordinator that pages, the bubble and the tray read ("state",
 * "errorMessage", "showBubbleError", "currentActionId", "audioLevel"), settable by a test.
 */
class FakeDictationState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showBubbleError READ showBubbleError NOTIFY showBubbleErrorChanged)
    Q_PROPERTY(QString currentActionId READ currentActionId NOTIFY currentActionIdChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
public:
    using QObject::QObject;

    [[nodiscard]] QString state() const { return m_state; }
    [[nodiscard]] QString errorMessage() const { return m_error; }
    void setState(const QString &state)
    {
        /* Setting the current value again is silent: on a fresh object setState("idle") emits
           nothing, while setState("x") emits once. */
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

    [[nodiscard]] bool showBubbleError() const { return m_bubbleError; }
    void setShowBubbleError(bool value) { assign(m_bubbleError, value, &FakeDictationState::showBubbleErrorChanged); }
    [[nodiscard]] QString currentActionId() const { return m_actionId; }
    void setCurrentActionId(const QString &id) { assign(m_actionId, id, &FakeDictationState::currentActionIdChanged); }
    [[nodiscard]] float audioLevel() const { return m_level; }
    void setAudioLevel(float level) { assign(m_level, level, &FakeDictationState::audioLevelChanged); }

Q_SIGNALS:
    void stateChanged();
    void errorMessageChanged();
    void showBubbleErrorChanged();
    void currentActionIdChanged();
    void audioLevelChanged();

private:
    /* Shared body of the later setters. T is deduced from both the field and the value, so the two
       must have the same type. */
    template<typename T>
    void assign(T &field, const T &value, void (FakeDictationState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        /* Calls the signal through its member pointer, after the store, so slots never read the
           old value. */
        Q_EMIT(this->*changed)();
    }

    bool m_bubbleError = false;
    QString m_actionId;
    float m_level = 0;
    QString m_state = QStringLiteral("idle");
    QString m_error;
};
