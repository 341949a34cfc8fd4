#pragma once

#include "Platform/IAccessibilityTree.h"

#include <QHash>
#include <QMap>

class FakeClock;

/**
 * @brief An accessibility tree built by the test. Every read counts, and costs delayMs on the fake clock (a slow
 * or stalled application) but never more than the read's time-out, as with a real bus.
 */
class FakeAccessibilityTree : public IAccessibilityTree
{
public:
    struct Node {
        QMap<StringAttribute, QString> strings;
        QList<QString> children;
        QString focusedWindow;
        QString focusedElement;
    };

    explicit FakeAccessibilityTree(FakeClock *clock = nullptr)
        : m_clock(clock)
    {
    }

    /** Adds (or replaces) a node and returns its id. */
    QString add(const QString &id, Node node = {});
    Node &node(const QString &id) { return nodes[id]; }
    /** Adds a chain of depth nodes below parent, each the only child of the one before; returns the last id. */
    QString chain(const QString &parent, int depth, const QString &prefix);

    std::optional<AccessibleRef> application(qint64 pid, int timeoutMs) override;
    std::optional<AccessibleRef> element(const AccessibleRef &of, ElementAttribute attribute, int timeoutMs) override;
    std::optional<QString> string(const AccessibleRef &of, StringAttribute attribute, int timeoutMs) override;
    std::optional<QList<AccessibleRef>> children(const AccessibleRef &of, int timeoutMs) override;

    static AccessibleRef ref(const QString &id) { return {QStringLiteral(":fake"), id}; }

    QHash<QString, Node> nodes;
    QHash<qint64, QString> applications;
    int reads = 0;
    /** Ids whose children were listed, in order. */
    QStringList visited;
    qint64 delayMs = 0;
    /** Fake monotonic time at which each read started. */
    QList<qint64> readStarts;

private:
    void spend(int timeoutMs);
    FakeClock *m_clock;
};
