#pragma once

#include <QString>
#include <QStringList>

/**
 * @brief Picks Qt Quick's software renderer on an X server without direct rendering.
 *
 * Xvfb, Xvnc and similar servers offer neither DRI3 nor DRI2 (nor NVIDIA's NV-GLX), so OpenGL there is Mesa's
 * llvmpipe: it maps some 50 MiB of LLVM and compiles shaders at start, costing far more time and memory than
 * drawing this app's few flat windows in software. A renderer the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND)
 * is always kept.
 */
namespace RendererChoice {

/** What the choice depends on. */
struct Session
{
    /** QT_QPA_PLATFORM ("" for Qt's default, xcb). */
    QString platform;
    /** The user set QT_QUICK_BACKEND or QSG_RHI_BACKEND. */
    bool userChoseRenderer = false;
    /** The names of the X server's extensions. */
    QStringList extensions;
};

/** Whether Qt Quick should render in software in this session. */
[[nodiscard]] bool useSoftware(const Session &session);

/** This process's session: its environment and the extensions of the X server at DISPLAY (none if unreachable). */
[[nodiscard]] Session currentSession();

/**
 * Makes Qt Quick render in software when useSoftware() says so for this process's session; call it before the
 * first window exists. Returns whether it did.
 */
bool apply();

} // namespace RendererChoice
