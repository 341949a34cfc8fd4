/*
 * Presents the permission state of the shared PermissionsManager and passes the two requests on to
 * it. No copy is kept: each getter asks the manager at that moment, and the manager's signals only
 * tell listeners to read again. Without a manager nothing counts as granted, the instructions are
 * empty and the requests do nothing.
 */
#include "Pages/Settings/PermissionsViewModel.h"

#include "Core/BuildChannel.h"
#include "Core/LanguageManager.h"
#include "Desktop/PermissionsManager.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

PermissionsViewModel::PermissionsViewModel(QObject *parent)
    : QObject(parent)
    , m_manager(PermissionsManager::shared())
{
    if (m_manager) {
        // The four signals end in the one changed(), so a change of either permission or its
        // instructions refreshes everything bound to it.
        for (auto signal :
             {&PermissionsManager::microphoneGrantedChanged, &PermissionsManager::accessibilityGrantedChanged,
              &PermissionsManager::microphoneInstructionsChanged,
              &PermissionsManager::accessibilityInstructionsChanged})
            connect(m_manager, signal, this, &PermissionsViewModel::changed);
    }
    // The instructions are composed in the UI language when read: a language change re-reads them.
    LanguageManager *language = LanguageManager::shared();
    connect(language, &LanguageManager::languageChanged, this, &PermissionsViewModel::subtitleChanged);
    connect(language, &LanguageManager::languageChanged, this, &PermissionsViewModel::changed);
}

bool PermissionsViewModel::microphoneGranted() const
{
    return m_manager && m_manager->microphoneGranted();
}

bool PermissionsViewModel::accessibilityGranted() const
{
    return m_manager && m_manager->accessibilityGranted();
}

QString PermissionsViewModel::microphoneInstructions() const
{
    return m_manager ? m_manager->microphoneInstructions() : QString();
}

QString PermissionsViewModel::accessibilityInstructions() const
{
    return m_manager ? m_manager->accessibilityInstructions() : QString();
}

QString PermissionsViewModel::productName()
{
    return BuildChannel::displayName();
}

QString PermissionsViewModel::subtitle() const
{
    // The context is given by hand because tr() would look the text up under this class's name
    // instead.
    QString format = QCoreApplication::translate(
        "PermissionsView", "%@ needs a few permissions to work properly. Grant access below to get started.");
    // The product name goes in once, where the format has its place holder; a name is never read as a format.
    const qsizetype at = format.indexOf(u"%@"_s);
    // A translation without the place holder is shown as it is.
    if (at < 0)
        return format;
    // Replaces two characters, the length of %@; in the English text at is 0, so the name opens
    // the sentence.
    return format.replace(at, 2, productName());
}

void PermissionsViewModel::requestMicrophone()
{
    if (m_manager)
        m_manager->requestMicrophone();
}

void PermissionsViewModel::requestAccessibility()
{
    if (m_manager)
        m_manager->requestAccessibility();
}
