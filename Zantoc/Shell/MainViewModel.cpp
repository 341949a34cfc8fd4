/*
 * Holds which section and page the main window shows and tells views when that changes. Views and
 * posted notifications both end in select(), which drops repeats, remembers the section for the
 * next model, logs the switch and then signals it. The file-level variables outlive any one model:
 * the remembered section, the current sidebar provider and the warm-up starter. A new model takes
 * over as provider at once, even while an older one still exists.
 */
#include "Shell/MainViewModel.h"

#include "Core/CrashLogger.h"
#include "Core/LanguageManager.h"
#include "Core/NotificationCenter.h"
#include "Desktop/HotkeySystem.h"
#include "Shell/SidebarEnvironment.h"

using namespace Qt::StringLiterals;

namespace {
SidebarSection s_lastSelected = SidebarSection::Home;
QPointer<MainViewModel> s_active;
std::function<void()> s_warmUpStarter;
} // namespace

MainViewModel::MainViewModel(QObject *parent)
    : QObject(parent)
    , m_selection(s_lastSelected)
{
    s_active = this;
    SidebarEnvironment::setProvider(this);
    NotificationCenter *center = NotificationCenter::shared();
    center->observe(u"navigateToSection"_s, this, [this](const QVariantMap &info) {
        // Info that names no section is ignored here, whereas an unknown text given to
        // setSelection() clears the selection.
        if (const auto section = SidebarSections::fromNotificationInfo(info))
            select(*section);
    });
    center->observe(u"recordingStoppedDueToSilence"_s, this, [this] {
        // Further silence notices while the banner is up emit nothing; after a dismissal the next
        // one shows it again.
        if (m_showSilenceBanner)
            return;
        m_showSilenceBanner = true;
        Q_EMIT showSilenceBannerChanged();
    });
    connect(LanguageManager::shared(), &LanguageManager::languageChanged, this, &MainViewModel::sectionsChanged);
}

MainViewModel::~MainViewModel()
{
    // An older model destroyed after a newer one was built must not remove the newer one's
    // registration: with A, then B created, deleting A changes nothing here.
    if (s_active == this) {
        s_active = nullptr;
        SidebarEnvironment::setProvider(nullptr);
    }
}

SidebarSection MainViewModel::lastSelectedSection()
{
    return s_lastSelected;
}

void MainViewModel::resetLastSelectedSection()
{
    s_lastSelected = SidebarSection::Home;
}

MainViewModel *MainViewModel::active()
{
    return s_active;
}

QString MainViewModel::selection() const
{
    return m_selection ? SidebarSections::rawValue(*m_selection) : QString();
}

void MainViewModel::setSelection(const QString &raw)
{
    select(SidebarSections::fromRawValue(raw));
}

void MainViewModel::select(std::optional<SidebarSection> section)
{
    if (section == m_selection)
        return;
    m_selection = section;
    // Clearing the selection leaves the remembered section alone: page() then gives home, but the
    // next model still opens on the section chosen last.
    if (section)
        s_lastSelected = *section;
    CrashLogger::log(u"ContentView"_s,
                     u"detail switched to "_s + (section ? SidebarSections::rawValue(*section) : u"nil"_s));
    Q_EMIT selectionChanged();
}

QString MainViewModel::page() const
{
    return SidebarSections::rawValue(m_selection.value_or(SidebarSection::Home));
}

void MainViewModel::setSidebarVisible(bool visible)
{
    if (visible == m_sidebarVisible)
        return;
    m_sidebarVisible = visible;
    Q_EMIT sidebarVisibleChanged();
}

QVariantList MainViewModel::sections() const
{
    QVariantList list;
    for (SidebarSection section : SidebarSections::all()) {
        list.append(QVariantMap{{u"raw"_s, SidebarSections::rawValue(section)},
                                {u"title"_s, SidebarSections::title(section)},
                                {u"symbol"_s, SidebarSections::symbol(section)}});
    }
    return list;
}

void MainViewModel::toggleSidebar()
{
    setSidebarVisible(!m_sidebarVisible);
}

void MainViewModel::dismissSilenceBanner()
{
    if (!m_showSilenceBanner)
        return;
    m_showSilenceBanner = false;
    Q_EMIT showSilenceBannerChanged();
}

void MainViewModel::appeared()
{
    // A later appearance skips this block while the shortcuts are listening; without a hotkey
    // system only the warm-up is tried.
    if (HotkeySystem *hotkeys = HotkeySystem::shared(); hotkeys && !hotkeys->isListening()) {
        hotkeys->setIsListening(true);
        hotkeys->rebuildTargets();
        hotkeys->startMonitoring();
    }
    // Each time: a warm-up that returned early (not signed in yet, a dictation running, no microphone) is tried
    // again; the starter does nothing once one has run.
    if (s_warmUpStarter)
        s_warmUpStarter();
}

void MainViewModel::setWarmUpStarter(std::function<void()> starter)
{
    // Replaces any earlier starter; an empty function turns the warm-up off.
    s_warmUpStarter = std::move(starter);
}
