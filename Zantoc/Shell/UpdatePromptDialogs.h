#pragma once

#include "Shell/UpdatePromptPresenter.h"

#include <QPointer>

class QMessageBox;

/**
 * @brief The update prompts as non-modal message boxes. A new prompt replaces one still on screen, which then ends as
 * if answered: its `attended` runs.
 */
class UpdatePromptDialogs : public UpdatePromptPresenter
{
public:
    ~UpdatePromptDialogs() override;
    void showAlert(const QString &title, const QString &text) override;
    void showUpdate(const QString &title, const QString &text, std::function<void()> attended) override;

private:
    void show(const QString &title, const QString &text, std::function<void()> answered);

    QPointer<QMessageBox> m_box;
};
