#pragma once

#include "Shell/SidebarSection.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <functional>
#include <optional>

/**
 * @brief State and rules of the main view: the selected section (remembered for the process in
 * lastSelectedSection()), the sidebar's visibility, the silence banner, and the start of the shortcuts (once) and of
 * the warm-up (until one has run) each time the view comes on screen.
 *
 * While one exists, it is the sidebar environment every page header reads (SidebarEnvironment); a header outside
 * a main view sees no toggle and a visible sidebar.
 */
class MainViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString page READ page NOTIFY selectionChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool showSilenceBanner READ showSilenceBanner NOTIFY showSilenceBannerChanged)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)

public:
    explicit MainViewModel(QObject *parent = nullptr);
    ~MainViewModel() override;

    /** The section shown when a main view is next created: home at process start. */
    [[nodiscard]] static SidebarSection lastSelectedSection();
    static void resetLastSelectedSection();

    /** The main view that currently provides the sidebar environment, if any. */
    [[nodiscard]] static MainViewModel *active();

    /** The selected section's raw value, or an empty text when none is selected. */
    [[nodiscard]] QString selection() const;
    /** Sets the selection from a raw value; an empty or unknown text selects none (the home page shows). */
    void setSelection(const QString &raw);
    void select(std::optional<SidebarSection> section);
    [[nodiscard]] std::optional<SidebarSection> selectedSection() const { return m_selection; }
    /** The raw value of the page shown: the selection, or "home" without one. */
    [[nodiscard]] QString page() const;

    [[nodiscard]] bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool visible);
    [[nodiscard]] bool showSilenceBanner() const { return m_showSilenceBanner; }
    /** One entry per section in order: raw, title (localised), symbol. */
    [[nodiscard]] QVariantList sections() const;

    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void dismissSilenceBanner();
    /**
     * The view came on screen (built, or its window shown again): starts the shortcuts when they are not listening
     * yet, and the warm-up starter.
     */
    Q_INVOKABLE void appeared();

    /**
     * What an appearance starts besides the shortcuts (the coordinator's warm-up, which it skips once one has run);
     * set by the composition root.
     */
    static void setWarmUpStarter(std::function<void()> starter);

Q_SIGNALS:
    void selectionChanged();
    void sidebarVisibleChanged();
    void showSilenceBannerChanged();
    void sectionsChanged();

private:
    std::optional<SidebarSection> m_selection;
    bool m_sidebarVisible = true;
    bool m_showSilenceBanner = false;
};
