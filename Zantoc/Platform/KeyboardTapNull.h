#pragma once

#include "Platform/IKeyboardTap.h"

/** @brief A tap that cannot be created (no X display, no XInput2); carries the reason. */
class KeyboardTapNull : public IKeyboardTap
{
public:
    explicit KeyboardTapNull(QString reason);

    bool create(IKeyboardTapSink *sink, QString *failureReason) override;
    std::optional<QSet<int>> keysDown() override;
    QMap<int, QString> setSwallowTargets(const QList<SwallowTarget> &targets, bool interceptModifiers) override;

private:
    QString m_reason;
};
