#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class PermissionsManager;

/**
 * @brief The permissions screen over PermissionsManager::shared(): both flags, the instruction texts that say what
 * the user can do on this desktop, the product name and the subtitle. Keeps no state and checks nothing by itself.
 */
class PermissionsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString microphoneInstructions READ microphoneInstructions NOTIFY changed)
    Q_PROPERTY(QString accessibilityInstructions READ accessibilityInstructions NOTIFY changed)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged)

public:
    explicit PermissionsViewModel(QObject *parent = nullptr);

    [[nodiscard]] bool microphoneGranted() const;
    [[nodiscard]] bool accessibilityGranted() const;
    /** "Continue" is enabled (and drawn opaque) exactly when both are granted. */
    [[nodiscard]] bool canContinue() const { return microphoneGranted() && accessibilityGranted(); }
    [[nodiscard]] QString microphoneInstructions() const;
    [[nodiscard]] QString accessibilityInstructions() const;
    /** "Zantoc", or "Zantoc (Beta)" on the beta channel. */
    [[nodiscard]] static QString productName();
    /** The localised subtitle with the product name in place. */
    [[nodiscard]] QString subtitle() const;

    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void requestAccessibility();

Q_SIGNALS:
    void changed();
    void subtitleChanged();

private:
    QPointer<PermissionsManager> m_manager;
};
