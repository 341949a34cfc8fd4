#pragma once

#include <QObject>

#include <memory>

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

    /** Loads the main window into the engine. Returns false when it could not be created. */
    bool loadMainWindow(QQmlApplicationEngine &engine);

private:
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<LanguageManager> m_language;
};
