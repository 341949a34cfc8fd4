/*
 * Keeps the list of shortcut actions, reads and writes it as JSON text in the settings suite, and
 * answers questions about shortcut texts such as "RightControl+T". Construction loads the list;
 * setShortcuts() changes one action, notifies, then saves the whole list. Texts are handled in two
 * ways: validate(), keyLabel() and keyCode() look names up in the tables with their exact case,
 * while parseTarget() yields a set of lower-cased names for the conflict and delivery checks. The
 * tables are linked by name alone, so a key has to be spelled the same in each.
 */
#include "Stores/ShortcutStore.h"

#include "Core/TextRules.h"
#include "Platform/SettingsSuite.h"
#include "Platform/SharedInstance.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// constinit makes the compiler refuse run-time initialisation here, so the holder is ready before
// constructors of other static objects run.
constinit SharedInstance<ShortcutStore> s_shared{"ShortcutStore::shared()"};

QSet<QString> setOf(std::initializer_list<const char16_t *> names)
{
    QSet<QString> set;
    for (const char16_t *name : names)
        set.insert(QString::fromUtf16(name));
    return set;
}

} // namespace

ShortcutStore::ShortcutStore(SettingsSuite *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // The change signal sent from here comes before a caller can connect to the new object, so
    // users read actions() once and then follow the signal.
    load();
}

ShortcutStore *ShortcutStore::shared()
{
    return s_shared.get();
}

void ShortcutStore::install(ShortcutStore *store)
{
    s_shared.install(store);
}

QList<ShortcutAction> ShortcutStore::builtInActions()
{
    // X11 cannot deliver the Fn key, so the built-in shortcuts use the right Control key instead.
    return {
        ShortcutAction{u"dictation"_s, {u"RightControl"_s}, {u"RightControl"_s}},
        ShortcutAction{u"translate"_s, {u"RightControl+T"_s}, {u"RightControl+T"_s}},
    };
}

void ShortcutStore::load()
{
    // Starting from the built-in list fixes both its order and its members: a built-in missing
    // from the stored data keeps its defaults, and a stored action with an unknown id is dropped.
    QList<ShortcutAction> result = builtInActions();
    const QVariant stored = m_defaults ? m_defaults->value(storageKey) : QVariant();
    // The settings file keeps JSON types only, so the JSON text comes back as a string rather than as bytes.
    const bool isData = stored.typeId() == QMetaType::QByteArray || stored.typeId() == QMetaType::QString;
    if (isData) {
        const QByteArray bytes =
            stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        // Holds a list only if the whole array could be read. One bad item empties it again, and
        // then the built-in actions stand unchanged instead of a mix of stored and default ones.
        std::optional<QList<ShortcutAction>> decoded;
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            decoded.emplace();
            for (const QJsonValue &item : doc.array()) {
                auto action = ShortcutAction::fromJson(item);
                if (!action) {
                    decoded.reset();
                    break;
                }
                decoded->append(*action);
            }
        }
        if (decoded) {
            for (ShortcutAction &builtIn : result) {
                // When the stored array repeats an id, the first entry wins.
                const auto found = std::find_if(decoded->cbegin(), decoded->cend(),
                                                [&](const ShortcutAction &a) { return a.id == builtIn.id; });
                // The stored action replaces the built-in one as a whole, including its
                // defaultShortcuts. A later change to the defaults in builtInActions() therefore
                // does not show for an action that is already stored.
                if (found != decoded->cend())
                    builtIn = *found;
            }
        }
    }
    // On first load m_actions is empty, so the signal fires; a reload that yields the same list
    // stays silent.
    if (m_actions != result) {
        m_actions = result;
        Q_EMIT actionsChanged();
    }
}

void ShortcutStore::save()
{
    // Without a settings suite the store still works, in memory only; load() makes the same
    // allowance.
    if (!m_defaults)
        return;
    QJsonArray array;
    for (const ShortcutAction &action : std::as_const(m_actions))
        array.append(action.toJson());
    // Written as a string, not as bytes, which is one of the two types load() accepts.
    m_defaults->setValue(storageKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    m_defaults->sync();
}

// Texts are stored as given. Neither validate() nor conflictingActionName() is consulted here, so
// a caller that wants those checks makes them first.
void ShortcutStore::setShortcuts(const QString &actionId, const QStringList &shortcuts)
{
    for (ShortcutAction &action : m_actions) {
        if (action.id != actionId)
            continue;
        if (action.shortcuts != shortcuts) {
            action.shortcuts = shortcuts;
            // Sent before save(), so directly connected slots already see the new list while the
            // settings still hold the previous one.
            Q_EMIT actionsChanged();
        }
        // Runs even when the list is unchanged, so setting the same shortcuts again still writes
        // them out.
        save();
        return;
    }
}

QStringList ShortcutStore::undeliverableShortcuts() const
{
    QStringList texts;
    for (const ShortcutAction &action : m_actions) {
        for (const QString &shortcut : action.shortcuts) {
            // A text used by two actions is listed once. The comparison is on the exact text, so
            // different spellings of the same keys stay separate entries.
            if (!deliveryProblem(shortcut).isEmpty() && !texts.contains(shortcut))
                texts.append(shortcut);
        }
    }
    return texts;
}

QString ShortcutStore::deliveryProblem(const QString &shortcut) const
{
    // Only the keys matter here, so the action id is left empty. Parsing lower-cases them: "FN+A"
    // becomes "fn" and "a", which is why the lookup below uses "fn".
    const std::optional<ShortcutTarget> target = parseTarget(QString(), shortcut);
    if (!target || !target->keys.contains(u"fn"_s))
        return QString();
    return tr("X11 never reports the Fn key, so this shortcut cannot work here. Choose another key, such as the "
              "right Control key.");
}

// Expects names as parseTarget() produces them. The set "rightcontrol" gives true; "rightcontrol"
// with "t" gives false because of its size, and "leftcontrol" gives false because left-hand
// modifiers are not in the list.
bool ShortcutStore::firesOnLoneTap(const QSet<QString> &lowerKeys)
{
    static const QSet<QString> rightModifiers{u"rightcontrol"_s, u"rightshift"_s, u"rightalt"_s, u"rightmeta"_s};
    return lowerKeys.size() == 1 && rightModifiers.contains(*lowerKeys.cbegin());
}

std::optional<QString> ShortcutStore::conflictingActionName(const QString &shortcut,
                                                            const QString &editingActionId) const
{
    // Matching compares key sets, so "LeftShift+K" and "K+LeftShift" are the same shortcut.
    const std::optional<ShortcutTarget> wanted = parseTarget(editingActionId, shortcut);
    // A blank text has no keys and so conflicts with nothing.
    if (!wanted)
        return std::nullopt;
    for (const ShortcutAction &action : m_actions) {
        // Skipping the edited action lets it keep its own shortcut without a conflict. It also
        // means that a repeat within that same action is not reported.
        if (action.id == editingActionId)
            continue;
        for (const QString &other : action.shortcuts) {
            const std::optional<ShortcutTarget> target = parseTarget(action.id, other);
            // The sets must be equal, not merely overlap. "RightControl" and "RightControl+T"
            // therefore do not conflict, and the two built-in actions depend on this.
            if (target && target->keys == wanted->keys)
                return displayName(action.id);
        }
    }
    return std::nullopt;
}

QString ShortcutStore::displayName(const QString &actionId)
{
    if (actionId == u"dictation")
        return tr("Dictation");
    if (actionId == u"translate")
        return tr("Translate");
    // An unknown id is shown as it is, so the result is blank only if the id is.
    return actionId;
}

QString ShortcutStore::actionDescription(const QString &actionId)
{
    if (actionId == u"dictation")
        return tr("Global shortcut to start/stop");
    if (actionId == u"translate")
        return tr("Press to start translation");
    return QString();
}

QString ShortcutStore::keyLabel(const QString &keyName)
{
    // Names without an entry are shown in upper case, so "A" stays "A" and "PageUp" becomes
    // "PAGEUP". The lookup is case-sensitive: "space" misses its symbol and gives "SPACE".
    return keyLabelTable().value(keyName, keyName.toUpper());
}

QStringList ShortcutStore::keyLabels(const QString &shortcut)
{
    QStringList labels;
    // Labels keep the order in which the keys were written, unlike the key sets used for matching.
    // "RightControl+T" gives two labels, the second being "T".
    for (const QString &piece : shortcut.split(u'+', Qt::SkipEmptyParts))
        labels.append(keyLabel(piece));
    return labels;
}

std::optional<int> ShortcutStore::keyCode(const QString &keyName)
{
    // The reverse of keyCodeTable(), built on the first call and kept. Reversing loses nothing
    // because each name occurs once in that table; a second code for the same name would leave
    // just one of them here.
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> map;
        const QHash<int, QString> &table = keyCodeTable();
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            map.insert(it.value(), it.key());
        return map;
    }();
    // Case-sensitive, with no fallback: "A" gives 30, while "a" gives nothing.
    const auto it = byName.constFind(keyName);
    if (it == byName.cend())
        return std::nullopt;
    return *it;
}

QString ShortcutStore::trimmedShortcut(const QString &text)
{
    return trimmedSpacesAndTabs(text);
}

// Works through the rules from general to specific and returns the first reason found. The order
// matters: combinations made only of modifiers are settled before the key limit, and the rules for
// a lone key come before the check for unknown names.
std::optional<QString> ShortcutStore::validate(const QString &shortcut)
{
    const QString text = trimmedShortcut(shortcut);
    if (text.isEmpty())
        return u"Shortcut cannot be empty"_s;
    if (text == u"FN")
        return std::nullopt;

    const QStringList pieces = text.split(u'+', Qt::SkipEmptyParts);
    // A repeated key collapses into fewer keys when matched: "A+A" would become a bare "a" that takes every typed a.
    QSet<QString> seen;
    for (const QString &piece : pieces) {
        // Compared without case because parseTarget() lower-cases too: "A+a" is a duplicate,
        // reported with the second spelling.
        const QString lower = piece.toLower();
        if (seen.contains(lower))
            return u"Duplicate key: "_s + piece;
        seen.insert(lower);
    }

    QStringList modifiers;
    QStringList others;
    // Sorting is by exact name. In "leftshift+A" the first piece is not recognised as a modifier,
    // lands in others, and is reported below as an unsupported key.
    for (const QString &piece : pieces)
        (modifierKeys().contains(piece) ? modifiers : others).append(piece);

    // A left-hand modifier alone is what every typing chord holds: grabbing it would stop it working for typing.
    if (others.isEmpty() && modifiers.size() == 1 && reservedKeys().contains(modifiers.first()))
        return u"This key is reserved by the system"_s;
    // Accepts a right-hand modifier alone and combinations of two or more modifiers. As this comes
    // before the limit of three, "LeftControl+LeftShift+LeftAlt+LeftMeta" passes with four keys.
    if (others.isEmpty() && !modifiers.isEmpty())
        return std::nullopt;
    // Modifiers count towards the limit: "LeftControl+LeftShift+A" just fits, and one more key is
    // refused.
    if (pieces.size() > 3)
        return u"Max 3 keys"_s;
    // These rules concern a single key with no partner: "F5" is reserved, "A" and "Space" need a
    // modifier, "Up" passes. With a modifier the block is skipped, so "LeftControl+F5" is
    // accepted.
    if (others.size() == 1 && modifiers.isEmpty()) {
        const QString &key = others.first();
        if (reservedKeys().contains(key))
            return u"This key is reserved by the system"_s;
        if (needsModifierKeys().contains(key) || !allowedAloneKeys().contains(key))
            return u"This key must be combined with a modifier"_s;
    }
    // Only non-modifiers need a key code. "FN" has none in the table but is sorted as a modifier,
    // so "FN+A" passes.
    for (const QString &key : std::as_const(others)) {
        if (!keyCode(key))
            return u"Unsupported key: "_s + key;
    }
    return std::nullopt;
}

// Parses without validating: unknown names are kept as keys. " LeftShift+K" gives the normalized
// text "LeftShift+K" and the keys "leftshift" and "k"; order and repeats vanish in the set.
std::optional<ShortcutTarget> ShortcutStore::parseTarget(const QString &actionId, const QString &shortcut)
{
    const QString text = trimmedShortcut(shortcut);
    if (text.isEmpty())
        return std::nullopt;
    QSet<QString> keys;
    for (const QString &piece : text.split(u'+', Qt::SkipEmptyParts))
        keys.insert(piece.toLower());
    // Reached by a text made only of plus signs, which is not empty but has no pieces. An empty
    // key set must not get out, as it would equal any other empty one.
    if (keys.isEmpty())
        return std::nullopt;
    return ShortcutTarget{actionId, text, keys};
}

const QHash<int, QString> &ShortcutStore::keyCodeTable()
{
    // Linux evdev codes (linux/input-event-codes.h). Minus, equals, backslash, caps lock, the keypad and F13 and
    // above are left out on purpose: such keys are not tracked and cannot be part of a shortcut.
    static const QHash<int, QString> table = [] {
        // Both columns have to stay free of repeats: a repeated code would overwrite the earlier
        // name in the map, and a repeated name would make the reverse lookup in keyCode()
        // ambiguous.
        const std::pair<int, const char16_t *> entries[] = {
            // Modifiers
            {125, u"LeftMeta"},
            {126, u"RightMeta"},
            {42, u"LeftShift"},
            {54, u"RightShift"},
            {56, u"LeftAlt"},
            {100, u"RightAlt"},
            {29, u"LeftControl"},
            {97, u"RightControl"},
            // Letters
            {30, u"A"},
            {31, u"S"},
            {32, u"D"},
            {33, u"F"},
            {35, u"H"},
            {34, u"G"},
            {44, u"Z"},
            {45, u"X"},
            {46, u"C"},
            {47, u"V"},
            {48, u"B"},
            {16, u"Q"},
            {17, u"W"},
            {18, u"E"},
            {19, u"R"},
            {21, u"Y"},
            {20, u"T"},
            {24, u"O"},
            {22, u"U"},
            {23, u"I"},
            {25, u"P"},
            {38, u"L"},
            {36, u"J"},
            {37, u"K"},
            {49, u"N"},
            {50, u"M"},
            // Digits
            {2, u"1"},
            {3, u"2"},
            {4, u"3"},
            {5, u"4"},
            {7, u"6"},
            {6, u"5"},
            {10, u"9"},
            {8, u"7"},
            {9, u"8"},
            {11, u"0"},
            // Punctuation
            {27, u"]"},
            {26, u"["},
            {40, u"'"},
            {39, u";"},
            {51, u","},
            {53, u"/"},
            {52, u"."},
            {41, u"`"},
            // Named keys
            {57, u"Space"},
            {15, u"Tab"},
            {28, u"Enter"},
            {14, u"Backspace"},
            {1, u"Escape"},
            {111, u"Delete"},
            {102, u"Home"},
            {107, u"End"},
            {104, u"PageUp"},
            {109, u"PageDown"},
            {103, u"Up"},
            {108, u"Down"},
            {105, u"Left"},
            {106, u"Right"},
            // Function keys
            {59, u"F1"},
            {60, u"F2"},
            {61, u"F3"},
            {62, u"F4"},
            {63, u"F5"},
            {64, u"F6"},
            {65, u"F7"},
            {66, u"F8"},
            {67, u"F9"},
            {68, u"F10"},
            {87, u"F11"},
            {88, u"F12"},
        };
        QHash<int, QString> map;
        for (const auto &[code, name] : entries)
            map.insert(code, QString::fromUtf16(name));
        return map;
    }();
    return table;
}

// Decides which pieces validate() treats as modifiers. "FN" belongs here although keyCodeTable()
// has no code for it.
const QSet<QString> &ShortcutStore::modifierKeys()
{
    static const QSet<QString> set = setOf({u"FN", u"LeftShift", u"RightShift", u"LeftControl", u"RightControl",
                                            u"LeftAlt", u"RightAlt", u"LeftMeta", u"RightMeta"});
    return set;
}

const QHash<QString, QString> &ShortcutStore::keyLabelTable()
{
    static const QHash<QString, QString> table = [] {
        // Lists only names whose label differs from the upper-cased name; keyLabel() supplies the
        // rest.
        const std::pair<const char16_t *, const char16_t *> entries[] = {
            {u"FN", u"Fn"},
            {u"LeftMeta", u"\u2318L"},
            {u"RightMeta", u"\u2318R"},
            {u"LeftShift", u"\u21E7L"},
            {u"RightShift", u"\u21E7R"},
            {u"LeftControl", u"\u2303L"},
            {u"RightControl", u"\u2303R"},
            {u"LeftAlt", u"\u2325L"},
            {u"RightAlt", u"\u2325R"},
            {u"Backspace", u"\u232B"},
            {u"Delete", u"\u2326"},
            {u"Enter", u"\u21A9"},
            {u"Escape", u"\u238B"},
            {u"Tab", u"\u21E5"},
            {u"Space", u"\u2423"},
            {u"Up", u"\u2191"},
            {u"Down", u"\u2193"},
            {u"Left", u"\u2190"},
            {u"Right", u"\u2192"},
        };
        QHash<QString, QString> map;
        for (const auto &[name, label] : entries)
            map.insert(QString::fromUtf16(name), QString::fromUtf16(label));
        return map;
    }();
    return table;
}

// For a lone non-modifier key, validate() asks this set after reservedKeys(). A key found in
// neither is refused without a modifier, so a newly added key needs an entry here to work alone.
const QSet<QString> &ShortcutStore::allowedAloneKeys()
{
    static const QSet<QString> set = setOf(
        {u"Up",       u"Down",     u"Left", u"Right", u"PageUp", u"PageDown", u"Home", u"End",        u"Delete",
         u"[",        u"]",        u";",    u"'",     u".",      u"/",        u",",    u"RightShift", u"RightControl",
         u"RightAlt", u"RightMeta"});
    return set;
}

// Refused only when pressed alone. The left-hand modifiers are listed and the right-hand ones are
// not, which is why "LeftControl" is rejected and "RightControl" accepted.
const QSet<QString> &ShortcutStore::reservedKeys()
{
    static const QSet<QString> set =
        setOf({u"F1",  u"F2",    u"F3",        u"F4",          u"F5",      u"F6",        u"F7",
               u"F8",  u"F9",    u"F10",       u"F11",         u"F12",     u"Backspace", u"Escape",
               u"Tab", u"Enter", u"LeftShift", u"LeftControl", u"LeftAlt", u"LeftMeta"});
    return set;
}

const QSet<QString> &ShortcutStore::needsModifierKeys()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        // Upper-case letters, to match the names in keyCodeTable(); the character codes from A to
        // Z and from 0 to 9 are contiguous.
        for (char16_t c = u'A'; c <= u'Z'; ++c)
            s.insert(QString(QChar(c)));
        for (char16_t c = u'0'; c <= u'9'; ++c)
            s.insert(QString(QChar(c)));
        s.insert(u"`"_s);
        s.insert(u"Space"_s);
        return s;
    }();
    return set;
}
