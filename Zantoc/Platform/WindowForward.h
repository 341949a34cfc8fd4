#pragma once

class QWindow;

/**
 * Brings a top-level window to the user as a direct request of theirs (they started the app again, or came back
 * from the browser's sign-in): shown, no longer minimised, moved to the virtual desktop they are on, raised and
 * activated. On X11 the activation is asked of the window manager as a user action, which focus-stealing
 * prevention lets through; the window manager may still refuse.
 */
void bringWindowForward(QWindow *window);
