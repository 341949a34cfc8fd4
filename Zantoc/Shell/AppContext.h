#pragma once

#include <QObject>

#include <memory>

class AppDelegate;
class AttentionManager;
class AttentionWindow;
class ConfigStore;
class LanguageManager;
class QQmlApplicationEngine;

/**
 * @brief The composition root: creates each service once, hands it its dependencies and installs it as shared().
 */
class AppContext : public QObject
{
    Q_OBJECT
public:
    explicit AppContext(QObject *parent = nullptr);
    ~AppContext() override;

    /** Title of the app's windows: "Zantoc", or "Zantoc (Beta)" in the beta build. */
    [[nodiscard]] static QString displayTitle();

    /**
     * Runs the delegate's launch steps, then loads the main window into the engine and hands it to the delegate.
     * Returns false when it could not be created.
     */
    bool loadMainWindow(QQmlApplicationEngine &engine);

    [[nodiscard]] AppDelegate *delegate() const { return m_delegate.get(); }

private:
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<LanguageManager> m_language;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AttentionWindow> m_attentionWindow;
    std::unique_ptr<AttentionManager> m_attention;
};
