#pragma once

#include <functional>

class DevServer;

/**
 * @brief Self-registering route modules of the development server.
 *
 * A module file installs its routes when a DevServer is created:
 *
 *     static void installSpeech(DevServer &server) { server.addRoute(...); }
 *     DEVSERVER_MODULE(speech, installSpeech)
 */
namespace DevServerModules {
using Installer = std::function<void(DevServer &)>;
bool add(const char *name, Installer installer);
void installAll(DevServer &server);
}

#define DEVSERVER_MODULE(name, installer) \
    static const bool s_devserverModule_##name = DevServerModules::add(#name, installer);
