/*
 * Turns the events of an update prompt into calls on the shared attention manager. Each call is
 * queued, and the manager is looked up only when the queued work runs, so one installed in the
 * meantime is still found.
 */
#include "Shell/UpdateUserDriverDelegate.h"

#include "Shell/AttentionManager.h"

#include <QMetaObject>

namespace {
// Queued on the main thread, whatever thread the call came from; the caller does not wait.
template<typename Work>
void onMainThread(QObject *context, Work work)
{
    // The work runs in the thread that context lives in, and is dropped if context is destroyed
    // first.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}
} // namespace

void UpdateUserDriverDelegate::standardUserDriverWillHandleShowingUpdate(bool userInitiated)
{
    onMainThread(this, [userInitiated] {
        AttentionManager *attention = AttentionManager::shared();
        if (!attention)
            return;
        if (!userInitiated)
            attention->requestAttention();
        attention->activateApp();
    });
}

void UpdateUserDriverDelegate::standardUserDriverDidReceiveUserAttention()
{
    onMainThread(this, [] {
        if (AttentionManager *attention = AttentionManager::shared())
            attention->cancelAttention();
    });
}

void UpdateUserDriverDelegate::standardUserDriverWillShowModalAlert()
{
    onMainThread(this, [] {
        if (AttentionManager *attention = AttentionManager::shared())
            attention->activateApp();
    });
}
