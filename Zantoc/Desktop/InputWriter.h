#pragma once

#include "Desktop/WriteResult.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <memory>

class ConfigStore;
class IAccessibilityPermissionProbe;
class IClipboardAccess;
class IKeyInjector;
class QMimeData;

/**
 * @brief Pastes a text into the focused application through the clipboard and restores the user's clipboard.
 *
 * The previous clipboard comes back only after the paste target has fetched the pasted text (plus a short grace),
 * at the latest kRestoreCapMs after the paste; reads by others, such as a clipboard manager, do not count. When
 * nothing was on the clipboard before, the app gives the clipboard up instead of owning an empty one. A restore still
 * pending when the app quits runs first. Before the paste chord it waits (bounded) until no modifier key is held, so a
 * still-held Alt or Shift cannot turn Ctrl+V into another chord.
 */
class InputWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kModifierWaitMs = 1000;
    static constexpr qint64 kModifierPollMs = 5;
    static constexpr qint64 kFetchGraceMs = 30;
    static constexpr qint64 kRestoreCapMs = 1000;
    static constexpr qint64 kReturnDelayMs = 300;

    InputWriter(IClipboardAccess *clipboard, IKeyInjector *keys, IAccessibilityPermissionProbe *trust,
                ConfigStore *config, Clock *clock, QObject *parent = nullptr);
    ~InputWriter() override;

    static InputWriter *shared();
    static void install(InputWriter *writer);

    /** Pastes text; an empty text succeeds without touching anything. */
    QCoro::Task<WriteResult> write(QString text);
    /** write(), then Return kReturnDelayMs later when the paste succeeded and the text was not empty. */
    QCoro::Task<WriteResult> writeThenEnter(QString text);

    bool postPasteShortcut();
    bool postReturnKey();

    /** True while the previous clipboard waits to be put back. */
    [[nodiscard]] bool restorePending() const { return m_pending != nullptr; }

Q_SIGNALS:
    /** Emitted just before synthetic keys (evdev codes) go out, so the keyboard watch can ignore them. */
    void injectingKeys(const QSet<int> &keyCodes);
    /** The clipboard went back to its state before the paste (or was given up when it had been empty). */
    void pasteboardRestored();

private:
    void beginRestore(std::unique_ptr<QMimeData> snapshot);
    void restorePasteboard();
    void cancelRestoreKeepingText();

    IClipboardAccess *m_clipboard;
    IKeyInjector *m_keys;
    IAccessibilityPermissionProbe *m_trust;
    ConfigStore *m_config;
    Clock *m_clock;

    struct PendingRestore;
    std::unique_ptr<PendingRestore> m_pending;
};
