#pragma once

/**
 * @brief Keeps what the app must not lose when its display goes away, and ends the process before anything is torn
 * down.
 *
 * When the X server goes away (a logout that stops it first), the end comes from whichever thread meets the broken
 * connection first: the platform's event handling on the main thread ("The X11 connection broke", then exit()), or
 * Xlib's I/O error handler on any thread that used the display, the render thread of Qt Quick's threaded render loop
 * among them. exit() would destroy thousands of static objects (the QML engine's, the scene graph's, the GL driver's)
 * before the app's exit handlers run, while the render thread may still draw with them. Instead, the first thread
 * that meets the loss runs keepAtExit, flushes the logs and ends the process with _exit(), nothing destroyed; any other
 * thread that meets it meanwhile waits for that end (at most exitLimitMs, should the first be stuck) and never
 * returns. So the keep runs once, on one thread, before anything is torn down. The platform's line is seen whatever
 * the logging rules say (they only decide whether it is shown).
 */
namespace DisplayLoss {

/** How long a second thread that met the loss waits for the first one to end the process before it ends it itself. */
inline constexpr int exitLimitMs = 15000;

/**
 * Takes over the platform's ends for a lost display (Xlib's I/O error handler, and the platform's message before its
 * exit()) when the application runs on X11. keepAtExit also runs at an exit() that comes while the application still
 * runs for another reason, and at the process's ordinary end, for what is left. Main thread, once the application
 * object exists; later calls do nothing.
 */
void install(void (*keepAtExit)());

/** Keeps and ends the process with status, exactly once however many threads call it; never returns. */
[[noreturn]] void end(int status);

} // namespace DisplayLoss
