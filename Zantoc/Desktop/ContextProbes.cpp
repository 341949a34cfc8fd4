/*
 * Answers questions about the frontmost application from two sources: the window manager names the
 * window, its process and its title, and the accessibility tree gives the selection and the
 * browser address. A capture starts with contextDeadline(), and the same AXBudget is meant for
 * each probe that follows, so slow reads early on leave less time for later ones. The probes reach
 * the tree through the copyAX wrappers, which start no read once the deadline has passed. A
 * browser address comes from the focused document or from a bounded depth-first search of the
 * window.
 */
#include "Desktop/ContextProbes.h"

#include "Platform/Clock.h"
#include "Platform/IActiveWindowSource.h"
#include "Platform/SharedInstance.h"

#include <QCoreApplication>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;
using Element = IAccessibilityTree::ElementAttribute;
using Text = IAccessibilityTree::StringAttribute;

namespace {
constinit SharedInstance<ContextProbes> s_shared{"ContextProbes::shared()"};

const QString kWebAreaRole = u"document web"_s;
const QString kTextFieldRole = u"entry"_s;
}

ContextProbes::ContextProbes(IActiveWindowSource *windows, IAccessibilityTree *tree, Clock *clock)
    : m_windows(windows)
    , m_tree(tree)
    , m_clock(clock)
{
}

ContextProbes *ContextProbes::shared()
{
    return s_shared.find();
}

void ContextProbes::install(ContextProbes *probes)
{
    s_shared.install(probes);
}

const QStringList &ContextProbes::addressFieldBrowsers()
{
    static const QStringList list{
        u"Google-chrome"_s, u"Google-chrome-unstable"_s, u"Microsoft-edge"_s,
        u"Brave-browser"_s, u"Vivaldi-stable"_s,         u"Opera"_s,
        u"Chromium"_s,      u"Chromium-browser"_s,
    };
    return list;
}

const QStringList &ContextProbes::documentBrowsers()
{
    // Both spellings are listed because QStringList::contains() is case-sensitive as
    // frontmostBrowserURL() calls it.
    static const QStringList list{u"firefox"_s, u"Firefox"_s, u"firefox-esr"_s, u"Firefox-esr"_s};
    return list;
}

AXBudget ContextProbes::contextDeadline(double seconds) const
{
    // Fractions of a millisecond are cut: 0.2505 s adds 250 ms to the clock. The deadline is a
    // point in time, so pauses between probes count against it too.
    return AXBudget{m_clock->monotonicMs() + qint64(std::trunc(seconds * 1000.0))};
}

bool ContextProbes::expired(const AXBudget &budget) const
{
    return m_clock->monotonicMs() >= budget.deadlineMs;
}

std::optional<FrontmostAppInfo> ContextProbes::frontmostAppInfo()
{
    const auto window = m_windows->activeWindow();
    if (!window)
        return std::nullopt;
    return FrontmostAppInfo{window->processName, window->wmClass, window->pid};
}

std::optional<AccessibleRef> ContextProbes::copyAXApplication(qint64 pid, const AXBudget &budget)
{
    // Reading our own tree would block on ourselves: the main thread that has to answer is the one waiting.
    if (expired(budget) || pid <= 0 || pid == QCoreApplication::applicationPid())
        return std::nullopt;
    // The deadline is checked before the read, not during it, so a read begun just in time can
    // still end after the deadline.
    return m_tree->application(pid, kReadTimeoutMs);
}

std::optional<AccessibleRef> ContextProbes::copyAXElementAttribute(const AccessibleRef &element, Element attribute,
                                                                   const AXBudget &budget)
{
    if (expired(budget))
        return std::nullopt;
    return m_tree->element(element, attribute, kReadTimeoutMs);
}

std::optional<QString> ContextProbes::copyAXStringAttribute(const AccessibleRef &element, Text attribute,
                                                            const AXBudget &budget)
{
    if (expired(budget))
        return std::nullopt;
    return m_tree->string(element, attribute, kReadTimeoutMs);
}

std::optional<QList<AccessibleRef>> ContextProbes::copyAXChildren(const AccessibleRef &element, const AXBudget &budget)
{
    if (expired(budget))
        return std::nullopt;
    return m_tree->children(element, kReadTimeoutMs);
}

// Goes from window to application to focused element to selection, and gives up at the first step
// that yields nothing. An empty selection counts as none.
std::optional<QString> ContextProbes::focusedSelectedText(const AXBudget &budget)
{
    const auto window = m_windows->activeWindow();
    if (!window)
        return std::nullopt;
    const auto app = copyAXApplication(window->pid, budget);
    if (!app)
        return std::nullopt;
    const auto focused = copyAXElementAttribute(*app, Element::FocusedElement, budget);
    if (!focused)
        return std::nullopt;
    auto selected = copyAXStringAttribute(*focused, Text::SelectedText, budget);
    if (!selected || selected->isEmpty())
        return std::nullopt;
    return selected;
}

std::optional<QString> ContextProbes::focusedWindowTitle(const AXBudget &budget)
{
    // The title is the window manager's (_NET_WM_NAME), which every client sets; like any other read it is
    // skipped once the budget is spent.
    if (expired(budget))
        return std::nullopt;
    const auto window = m_windows->activeWindow();
    if (!window)
        return std::nullopt;
    return window->title;
}

std::optional<WebInfo> ContextProbes::frontmostBrowserURL(const AXBudget &budget)
{
    const auto window = m_windows->activeWindow();
    if (!window)
        return std::nullopt;
    const QString bundleIdentifier = window->wmClass;
    // Taken before the tree reads use up the budget, so the title is still returned if they run
    // past the deadline.
    const std::optional<QString> title = expired(budget) ? std::nullopt : window->title;

    std::optional<QString> address;
    const bool documentBrowser = documentBrowsers().contains(bundleIdentifier);
    const bool addressBrowser = addressFieldBrowsers().contains(bundleIdentifier);
    if (documentBrowser || addressBrowser) {
        const auto app = copyAXApplication(window->pid, budget);
        // A document browser is first asked for the document of its focused element; the longer
        // search for a web area in the focused window runs only if that gives nothing.
        if (app && documentBrowser) {
            if (const auto focused = copyAXElementAttribute(*app, Element::FocusedElement, budget))
                address = copyAXStringAttribute(*focused, Text::Document, budget);
            if (!address) {
                if (const auto axWindow = copyAXElementAttribute(*app, Element::FocusedWindow, budget)) {
                    int counter = 0;
                    address = findWebAreaDocument(*axWindow, 0, budget, counter);
                }
            }
        } else if (app) {
            if (const auto axWindow = copyAXElementAttribute(*app, Element::FocusedWindow, budget)) {
                int counter = 0;
                address = findAddressFieldValue(*axWindow, 0, budget, counter);
            }
        }
    }

    if (address) {
        // An address field may hold text without a scheme. A bare domain and path parses as a
        // relative path with no host, so the host is then nullopt while the address keeps the
        // text.
        const QString host = QUrl(*address).host();
        return WebInfo{address, host.isEmpty() ? std::nullopt : std::optional<QString>(host), title};
    }
    // Reached for other applications too, and for a browser whose address could not be read: the
    // title alone still makes a result.
    if (title)
        return WebInfo{std::nullopt, std::nullopt, title};
    return std::nullopt;
}

std::optional<QString> ContextProbes::findAddressFieldValue(const AccessibleRef &element, int depth,
                                                            const AXBudget &budget, int &counter)
{
    return search(SearchKind::AddressField, element, depth, budget, counter);
}

std::optional<QString> ContextProbes::findWebAreaDocument(const AccessibleRef &element, int depth,
                                                          const AXBudget &budget, int &counter)
{
    return search(SearchKind::WebArea, element, depth, budget, counter);
}

std::optional<QString> ContextProbes::search(SearchKind kind, const AccessibleRef &element, int depth,
                                             const AXBudget &budget, int &counter)
{
    const int maxDepth = kind == SearchKind::AddressField ? kAddressFieldMaxDepth : kWebAreaMaxDepth;
    // The window itself is depth 0, so an address field is looked for on nine levels (0 to 8) and
    // a web area on eleven (0 to 10). The counter bounds wide trees, the budget slow ones.
    if (depth > maxDepth || expired(budget) || counter >= kMaxVisitedElements)
        return std::nullopt;
    ++counter;

    const auto role = copyAXStringAttribute(element, Text::Role, budget);
    // A role that could not be read equals neither constant, so the element is passed over and its
    // children are still tried.
    if (kind == SearchKind::AddressField && role == kTextFieldRole) {
        // Linux toolkits give an address field the role "entry" and say what it is in its name or description
        // ("Address and search bar"), where other platforms use a role description.
        if (const auto label = copyAXStringAttribute(element, Text::Label, budget)) {
            const QString lower = label->toLower();
            for (const QString &word : {u"address"_s, u"url"_s, u"location"_s}) {
                // One of the words anywhere in the label is enough. The field's value is then the
                // answer for this element even if the read gives nothing: its children are not
                // visited, and the caller goes on to the next sibling.
                if (lower.contains(word))
                    return copyAXStringAttribute(element, Text::Value, budget);
            }
        }
    } else if (kind == SearchKind::WebArea && role == kWebAreaRole) {
        return copyAXStringAttribute(element, Text::Document, budget);
    }

    const auto children = copyAXChildren(element, budget);
    if (!children)
        return std::nullopt;
    for (const AccessibleRef &child : *children) {
        if (auto found = search(kind, child, depth + 1, budget, counter))
            return found;
        if (expired(budget) || counter >= kMaxVisitedElements)
            return std::nullopt;
    }
    return std::nullopt;
}
