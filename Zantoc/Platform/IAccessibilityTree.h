#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

/** @brief One object in another application's accessibility tree (on AT-SPI: bus name and object path). */
struct AccessibleRef {
    QString service;
    QString path;
    friend bool operator==(const AccessibleRef &, const AccessibleRef &) = default;
};

/**
 * @brief Reads other applications' accessibility trees. Every read waits at most timeoutMs for the application and
 * gives nullopt on any failure; nothing is reported.
 */
class IAccessibilityTree
{
public:
    enum class ElementAttribute {
        FocusedWindow, ///< the active top-level window of an application
        FocusedElement, ///< the object that has the keyboard focus inside an application
    };
    enum class StringAttribute {
        Title, ///< the accessible name of a window
        SelectedText, ///< the first selection of a text object; never read from password fields
        Document, ///< the address of a document ("DocURL")
        Role, ///< the role name ("entry", "document web", "frame", ...)
        Label, ///< the accessible name and description, by which address fields are recognised
        Value, ///< the text content of a text object; never read from password fields
    };

    virtual ~IAccessibilityTree() = default;

    /** The application object of a process. */
    [[nodiscard]] virtual std::optional<AccessibleRef> application(qint64 pid, int timeoutMs) = 0;
    [[nodiscard]] virtual std::optional<AccessibleRef> element(const AccessibleRef &of, ElementAttribute attribute,
                                                               int timeoutMs) = 0;
    [[nodiscard]] virtual std::optional<QString> string(const AccessibleRef &of, StringAttribute attribute,
                                                        int timeoutMs) = 0;
    [[nodiscard]] virtual std::optional<QList<AccessibleRef>> children(const AccessibleRef &of, int timeoutMs) = 0;
};

/** The desktop's accessibility tree (AT-SPI). */
std::unique_ptr<IAccessibilityTree> makeAccessibilityTree();
