#pragma once

#include "Platform/IAccessibilityTree.h"

#include <QDBusConnection>

#include <optional>

class QDBusMessage;

/**
 * @brief Reads the AT-SPI accessibility bus with blocking D-Bus calls, each bounded by the caller's time-out.
 *
 * The bus address is asked from the session bus (org.a11y.Bus) on first use; without it every read gives nothing.
 */
class AccessibilityTreeAtspi : public IAccessibilityTree
{
public:
    AccessibilityTreeAtspi();
    ~AccessibilityTreeAtspi() override;

    [[nodiscard]] std::optional<AccessibleRef> application(qint64 pid, int timeoutMs) override;
    [[nodiscard]] std::optional<AccessibleRef> element(const AccessibleRef &of, ElementAttribute attribute,
                                                       int timeoutMs) override;
    [[nodiscard]] std::optional<QString> string(const AccessibleRef &of, StringAttribute attribute,
                                                int timeoutMs) override;
    [[nodiscard]] std::optional<QList<AccessibleRef>> children(const AccessibleRef &of, int timeoutMs) override;

private:
    bool ensureConnected(int timeoutMs);
    std::optional<QDBusMessage> call(const AccessibleRef &of, const QString &interface, const QString &method,
                                     const QVariantList &arguments, int timeoutMs);
    std::optional<quint64> states(const AccessibleRef &of, int timeoutMs);
    std::optional<QString> property(const AccessibleRef &of, const QString &name, int timeoutMs);
    std::optional<QString> textOf(const AccessibleRef &of, bool selectionOnly, int timeoutMs);
    std::optional<AccessibleRef> activeWindow(const AccessibleRef &application, int timeoutMs);
    std::optional<AccessibleRef> focusedDescendant(const AccessibleRef &window, int timeoutMs);

    std::optional<qint64> processOf(const QString &service, int timeoutMs);

    std::optional<QDBusConnection> m_bus;
    // The last application found, checked again before reuse: a bus name can be taken by another process.
    qint64 m_cachedPid = 0;
    AccessibleRef m_cachedApplication;
    QString m_connectionName;
};
