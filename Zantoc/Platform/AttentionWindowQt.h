#pragma once

#include "Platform/AttentionWindow.h"

#include <functional>

class QWindow;

/**
 * @brief AttentionWindow over Qt's windows: QWindow::alert(0) sets _NET_WM_STATE_DEMANDS_ATTENTION until the window
 * is activated. The main window comes from mainWindow; without one the first visible top-level window is used.
 */
class AttentionWindowQt : public AttentionWindow
{
    Q_OBJECT
public:
    explicit AttentionWindowQt(std::function<QWindow *()> mainWindow = {}, QObject *parent = nullptr);

    int requestUserAttention() override;
    void cancelUserAttentionRequest(int request) override;
    void activate() override;
    void raiseVisibleWindows() override;

private:
    [[nodiscard]] QWindow *mainWindow() const;
    std::function<QWindow *()> m_mainWindow;
    int m_lastRequest = 0;
};
