#pragma once

#include <QDateTime>
#include <QString>

/** @brief What one committed dictation offers to the webhook's body template. */
struct WebhookPayload {
    QString text; ///< the final text
    QString rawText; ///< the recogniser's raw text
    QDateTime timestamp; ///< when the dictation was committed
    double duration = 0; ///< recording length in seconds
    QString recordingMode; ///< "PRESS_TOGGLE" or "PRESS_HOLD"
};
