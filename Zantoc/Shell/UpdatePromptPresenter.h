#pragma once

#include <QString>

#include <functional>

/** @brief Shows the update checker's two kinds of prompt. */
class UpdatePromptPresenter
{
public:
    virtual ~UpdatePromptPresenter() = default;
    /** A message with one button (the answer that no update exists, where updates come from, a failed check). */
    virtual void showAlert(const QString &title, const QString &text) = 0;
    /**
     * A found update; `attended` runs once when the prompt ends: the user has answered it, or another prompt has
     * taken its place.
     */
    virtual void showUpdate(const QString &title, const QString &text, std::function<void()> attended) = 0;
};
