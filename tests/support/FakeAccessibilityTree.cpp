/*
 * Answers accessibility reads from the nodes map, looked up by the id that a ref carries in its
 * path. The reads share one order: spend() first counts the read and moves the clock, then the
 * lookup decides the answer. Reads that find nothing or time out are therefore counted too.
 */
#include "FakeAccessibilityTree.h"

#include "FakeClock.h"

QString FakeAccessibilityTree::add(const QString &id, Node node)
{
    nodes.insert(id, std::move(node));
    return id;
}

// Ids are the prefix plus a number: depth 3 with prefix "n" links parent, n0, n1, n2 and returns
// n2. Depth 0 returns parent itself. A parent without a node gets an empty one through
// nodes[last].
QString FakeAccessibilityTree::chain(const QString &parent, int depth, const QString &prefix)
{
    QString last = parent;
    for (int i = 0; i < depth; ++i) {
        const QString id = prefix + QString::number(i);
        add(id);
        nodes[last].children.append(id);
        last = id;
    }
    return last;
}

// The start is noted before the clock moves. With delayMs 500 and a time-out of 200 the clock
// advances 200, and the caller then answers nullopt because 500 >= 200; a delay equal to the
// time-out fails as well. Without a clock no time passes, yet the same comparison applies.
void FakeAccessibilityTree::spend(int timeoutMs)
{
    ++reads;
    if (m_clock)
        readStarts.append(m_clock->monotonicMs());
    if (m_clock && delayMs > 0)
        m_clock->advance(std::min<qint64>(delayMs, timeoutMs));
}

std::optional<AccessibleRef> FakeAccessibilityTree::application(qint64 pid, int timeoutMs)
{
    spend(timeoutMs);
    if (!applications.contains(pid) || delayMs >= timeoutMs)
        return std::nullopt;
    return ref(applications.value(pid));
}

std::optional<AccessibleRef> FakeAccessibilityTree::element(const AccessibleRef &of, ElementAttribute attribute,
                                                            int timeoutMs)
{
    spend(timeoutMs);
    if (!nodes.contains(of.path) || delayMs >= timeoutMs)
        return std::nullopt;
    const Node &node = nodes[of.path];
    const QString id = attribute == ElementAttribute::FocusedWindow ? node.focusedWindow : node.focusedElement;
    if (id.isEmpty())
        return std::nullopt;
    return ref(id);
}

std::optional<QString> FakeAccessibilityTree::string(const AccessibleRef &of, StringAttribute attribute, int timeoutMs)
{
    spend(timeoutMs);
    if (!nodes.contains(of.path) || delayMs >= timeoutMs || !nodes[of.path].strings.contains(attribute))
        return std::nullopt;
    return nodes[of.path].strings.value(attribute);
}

std::optional<QList<AccessibleRef>> FakeAccessibilityTree::children(const AccessibleRef &of, int timeoutMs)
{
    spend(timeoutMs);
    // Noted before the checks, so a listing that times out or names an unknown node appears in
    // visited too.
    visited.append(of.path);
    if (!nodes.contains(of.path) || delayMs >= timeoutMs)
        return std::nullopt;
    QList<AccessibleRef> list;
    for (const QString &id : nodes[of.path].children)
        list.append(ref(id));
    return list;
}
