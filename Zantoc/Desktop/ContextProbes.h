#pragma once

#include "Desktop/AXBudget.h"
#include "Desktop/FrontmostAppInfo.h"
#include "Desktop/WebInfo.h"
#include "Platform/IAccessibilityTree.h"

#include <QStringList>

#include <optional>

class Clock;
class IActiveWindowSource;

/**
 * @brief Reads the focused application's context (application, window title, selection, browser address) for the
 * post-processing request, all under one time budget.
 *
 * The frontmost application and its title come from the window manager; selection and address from the
 * accessibility tree. Every budgeted read first checks the deadline and then waits at most kReadTimeoutMs for the
 * application. No probe reports an error: a failed or late read gives nothing. Synchronous; main thread.
 */
class ContextProbes
{
public:
    static constexpr int kReadTimeoutMs = 300;
    static constexpr int kAddressFieldMaxDepth = 8;
    static constexpr int kWebAreaMaxDepth = 10;
    static constexpr int kMaxVisitedElements = 150;

    ContextProbes(IActiveWindowSource *windows, IAccessibilityTree *tree, Clock *clock);

    static ContextProbes *shared();
    static void install(ContextProbes *probes);

    /** A budget ending seconds from now (whole milliseconds, truncated). */
    [[nodiscard]] AXBudget contextDeadline(double seconds) const;

    [[nodiscard]] std::optional<FrontmostAppInfo> frontmostAppInfo();
    [[nodiscard]] std::optional<QString> focusedSelectedText(const AXBudget &budget);
    [[nodiscard]] std::optional<QString> focusedWindowTitle(const AXBudget &budget);
    [[nodiscard]] std::optional<WebInfo> frontmostBrowserURL(const AXBudget &budget);

    // The budgeted reads.
    [[nodiscard]] std::optional<AccessibleRef> copyAXApplication(qint64 pid, const AXBudget &budget);
    [[nodiscard]] std::optional<AccessibleRef> copyAXElementAttribute(const AccessibleRef &element,
                                                                      IAccessibilityTree::ElementAttribute attribute,
                                                                      const AXBudget &budget);
    [[nodiscard]] std::optional<QString> copyAXStringAttribute(const AccessibleRef &element,
                                                               IAccessibilityTree::StringAttribute attribute,
                                                               const AXBudget &budget);
    [[nodiscard]] std::optional<QList<AccessibleRef>> copyAXChildren(const AccessibleRef &element,
                                                                     const AXBudget &budget);

    // Depth-first searches below a window; counter is shared by every level of one search.
    [[nodiscard]] std::optional<QString> findAddressFieldValue(const AccessibleRef &element, int depth,
                                                               const AXBudget &budget, int &counter);
    [[nodiscard]] std::optional<QString> findWebAreaDocument(const AccessibleRef &element, int depth,
                                                             const AXBudget &budget, int &counter);

    /** Browsers (WM_CLASS) whose address is found in their address field. */
    static const QStringList &addressFieldBrowsers();
    /** Browsers (WM_CLASS) whose address is their document's URL. */
    static const QStringList &documentBrowsers();

private:
    [[nodiscard]] bool expired(const AXBudget &budget) const;
    enum class SearchKind { AddressField, WebArea };
    std::optional<QString> search(SearchKind kind, const AccessibleRef &element, int depth, const AXBudget &budget,
                                  int &counter);

    IActiveWindowSource *m_windows;
    IAccessibilityTree *m_tree;
    Clock *m_clock;
};
