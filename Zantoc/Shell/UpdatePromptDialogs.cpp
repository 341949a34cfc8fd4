#include "Shell/UpdatePromptDialogs.h"

#include <QMessageBox>

UpdatePromptDialogs::~UpdatePromptDialogs()
{
    delete m_box;
}

void UpdatePromptDialogs::showAlert(const QString &title, const QString &text)
{
    show(title, text, {});
}

void UpdatePromptDialogs::showUpdate(const QString &title, const QString &text, std::function<void()> attended)
{
    show(title, text, std::move(attended));
}

void UpdatePromptDialogs::show(const QString &title, const QString &text, std::function<void()> answered)
{
    // A prompt that a newer one replaces has ended: it is closed, not just deleted, so that what waits for its end
    // (an update notice's attention request) ends with it.
    if (m_box)
        m_box->done(QMessageBox::Close);
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    if (answered)
        QObject::connect(box, &QMessageBox::finished, box, [answered = std::move(answered)] { answered(); });
    m_box = box;
    box->open();
}
