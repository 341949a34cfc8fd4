#pragma once

#include "Platform/AttentionWindow.h"

#include <QStringList>

/**
 * @brief Records the attention calls in order: "request", "cancel:<n>", "activate", "raise".
 * While appActive is true a request answers 0 (nothing requested), otherwise 1, 2, 3, ...
 */
class FakeAttentionWindow : public AttentionWindow
{
    Q_OBJECT
public:
    using AttentionWindow::AttentionWindow;

    bool appActive = false;
    QStringList calls;

    int requestUserAttention() override
    {
        calls << QStringLiteral("request");
        return appActive ? 0 : ++m_counter;
    }
    void cancelUserAttentionRequest(int request) override { calls << QStringLiteral("cancel:%1").arg(request); }
    void activate() override { calls << QStringLiteral("activate"); }
    void raiseVisibleWindows() override { calls << QStringLiteral("raise"); }

private:
    int m_counter = 0;
};
