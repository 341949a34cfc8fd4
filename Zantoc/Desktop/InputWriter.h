#pragma once

#include "Desktop/WriteResult.h"
#include "Platform/Clock.h"
#include "Platform/IClipboardAccess.h"

#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <memory>

class ConfigStore;
class IAccessibilityPermissionProbe;
class IKeyInjector;

/**
 * @brief Pastes a text into the focused application through the clipboard and restores the user's clipboard.
 *
 * The copy of the previous clipboard starts with the dictation (beginSnapshot()), so that the paste rarely waits for
 * it (bounded, see IClipboardAccess::snapshot()). That clipboard comes back only after the paste target has fetched the
 * pasted text (plus a short grace), at the latest kRestoreCapMs after the paste; reads by others, such as a clipboard
 * manager, do not count. It comes back only while the clipboard still holds the paste (the app's, or a clipboard
 * manager's copy of the text): a copy the user made meanwhile stays. When nothing was on the clipboard before, the app
 * gives the clipboard up instead of owning an empty one; when its owner answered nothing at all, the pasted text stays
 * rather than an empty clipboard. A restore still pending when the app quits runs first. Before the paste chord it
 * waits (bounded) until no modifier key is held, so a still-held Alt or Shift cannot turn Ctrl+V into another chord; a
 * copy made meanwhile is what comes back, and the clipboard is taken again for the text. One write runs at a time,
 * and each waits until the previous paste's restore has settled by its own triggers, so that the previous target reads
 * its own text: two dictations in a row are both pasted, in order. A clipboard manager that took the text over before
 * the paste keys holds it for the paste; when it kept only a form that loses part of it, the clipboard is taken again
 * so that the target reads the whole text. The coroutines check after every wait that the writer still lives: a write
 * whose writer went meanwhile (the app quitting) ends failed without touching it.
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

    /** A dictation begins: the copy of the clipboard starts now, unless the text is to stay on the clipboard. */
    void beginSnapshot();
    /** The dictation ended without a paste: its copy of the clipboard is not needed. */
    void dropSnapshot();

    /** Pastes text; an empty text succeeds without touching anything. */
    QCoro::Task<WriteResult> write(QString text);
    /** write(), then Return kReturnDelayMs later when the paste succeeded and the text was not empty. */
    QCoro::Task<WriteResult> writeThenEnter(QString text);

    bool postPasteShortcut();
    bool postReturnKey();

    /** True while the previous clipboard waits to be put back (or kept, once the clipboard changed hands). */
    [[nodiscard]] bool restorePending() const { return m_pending != nullptr; }

Q_SIGNALS:
    /** Emitted just before synthetic keys (evdev codes) go out, so the keyboard watch can ignore them. */
    void injectingKeys(const QSet<int> &keyCodes);
    /** The clipboard went back to its state before the paste (or was given up when it had been empty). */
    void pasteboardRestored();
    /** A pending restore ended: the clipboard put back, kept as the user left it, or left with the text. */
    void restoreSettled();
    /** A write() returned; the next one waiting may go on. */
    void writeEnded();

private:
    void beginRestore(const ClipboardSnapshot &snapshot, const QString &text);
    void restorePasteboard();
    /** Waits until no restore is pending, without hurrying it. */
    QCoro::Task<> restoreSettledByItself();
    void cancelRestoreKeepingText();
    /** Owns the clipboard with the text; false, logged, when it cannot be taken. */
    bool takeClipboard(const QString &text);
    static void logUnreadable(const ClipboardSnapshot &snapshot);

    IClipboardAccess *m_clipboard;
    IKeyInjector *m_keys;
    IAccessibilityPermissionProbe *m_trust;
    ConfigStore *m_config;
    Clock *m_clock;

    struct PendingRestore;
    std::unique_ptr<PendingRestore> m_pending;
    bool m_writing = false;
};
