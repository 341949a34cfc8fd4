#pragma once

#include <QObject>

/**
 * @brief The app's answers to the update prompts: gentle reminders for scheduled checks, the prompt shown by the
 * app itself, and bringing the app forward (with an attention request for a check the user did not start).
 *
 * The three acting answers queue their work on the main thread and return at once; they go to
 * AttentionManager::shared() (nothing happens without one).
 */
class UpdateUserDriverDelegate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] bool supportsGentleScheduledUpdateReminders() const { return true; }
    [[nodiscard]] bool standardUserDriverShouldHandleShowingScheduledUpdate() const { return true; }
    /** An update is about to be shown: an attention request unless the user started the check, then activation. */
    void standardUserDriverWillHandleShowingUpdate(bool userInitiated);
    /** The user has attended to the update: the attention request ends. */
    void standardUserDriverDidReceiveUserAttention();
    /** A modal alert is about to be shown: the app comes forward first. */
    void standardUserDriverWillShowModalAlert();
};
