#pragma once

#include <QtGlobal>

/** @brief The time budget of one context capture: once the monotonic clock reaches deadlineMs, reads give nothing. */
struct AXBudget {
    /** A point on Clock::monotonicMs(). */
    qint64 deadlineMs = 0;
};
