#include "Pages/History/HomeViewModel.h"

#include "Stores/ShortcutStore.h"

using namespace Qt::StringLiterals;

HomeViewModel::HomeViewModel(QObject *parent)
    : HomeViewModel(ShortcutStore::shared(), parent)
{
}

HomeViewModel::HomeViewModel(ShortcutStore *shortcuts, QObject *parent)
    : QObject(parent)
    , m_shortcuts(shortcuts)
{
    if (shortcuts)
        connect(shortcuts, &ShortcutStore::actionsChanged, this, &HomeViewModel::updateHotkeyText);
    updateHotkeyText();
}

QString HomeViewModel::hotkeyTextFor(const QList<ShortcutAction> &actions)
{
    for (const ShortcutAction &action : actions) {
        if (action.id != u"dictation"_s)
            continue;
        if (action.shortcuts.isEmpty() || action.shortcuts.first().isEmpty())
            break;
        return ShortcutStore::keyLabels(action.shortcuts.first()).join(u'+');
    }
    return u"FN"_s;
}

void HomeViewModel::updateHotkeyText()
{
    const QString text = hotkeyTextFor(m_shortcuts ? m_shortcuts->actions() : QList<ShortcutAction>());
    if (text == m_hotkeyText)
        return;
    m_hotkeyText = text;
    Q_EMIT hotkeyTextChanged();
}
