#pragma once

/**
 * @brief On X11, keeps the end that a lost display brings on the main thread.
 *
 * When the X server goes away (a logout that stops it first), Xlib's I/O error handler ends the process with exit()
 * on whichever thread made the call that failed: with OpenGL and Qt Quick's threaded render loop that can be the
 * render thread, while the main thread goes on running under the static objects exit() destroys, and meets the same
 * loss a moment later to call exit() a second time. This handler lets only the main thread end the process: another
 * thread that meets the loss waits for the main thread's exit() (which its event loop reaches on its own) and never
 * returns; if the main thread does not begin to end within a few seconds (it may be waiting for that very thread),
 * the other thread ends the process as before. Either way the exit handlers run once, on one thread.
 */
namespace DisplayLoss {

/** Grace the main thread gets to begin its own end. */
inline constexpr int mainThreadGraceMs = 3000;
/** How long a waiting thread lets the main thread's exit() run before it ends the process itself. */
inline constexpr int exitLimitMs = 15000;

/**
 * Registers keepAtExit as an exit handler and, when the application runs on X11, installs the handler over the
 * platform's own (which it calls in the end). An exit() that comes while the application still runs (the platform's
 * end for a lost display) then runs keepAtExit, flushes the logs and ends the process with exit()'s status, without
 * destroying the static objects that the render thread may still be drawing with. Main thread, once the application
 * object exists; later calls do nothing.
 */
void install(void (*keepAtExit)());

} // namespace DisplayLoss
