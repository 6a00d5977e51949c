// Dialogs and panels follow the player's windows: every alert, open and save panel takes the
// player's level and desktop behaviour before it is shown, and windows that stay open beside the
// player (settings, acknowledgements, the jump-to-file panel, the left-out files panel) are also
// brought onto the main window's desktop, so that a dialog never opens behind the player or on
// another desktop.
//
// "The player's placement" is the level and desktop behaviour of the first skinned window in
// creation order (SkinWindow::all()). Windows that followed once are kept in a followers table
// (weakly, in the order they first followed) so that a change of the placement reaches the visible
// ones at once. Levels and desktops are those of OndrelApp/Windows/WindowLevels.h.
//
// Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace ondrel {

// Makes the window take the player's desktop behaviour, and its level unless the window sits above
// the floating level (a floating panel never drops below floating), and enters it in the followers
// table. Without a skinned window nothing changes.
void followOndrelsPlacement(QWidget& window);
// Moves the window onto the main window's desktop; nothing without a main window.
void moveToOndrelsDesktop(QWidget& window);
// Makes every visible follower follow again (after each change of the placement). Hidden followers
// follow again when their owner next shows them.
void refollowOndrelsPlacement();
// Brings `window` onto the desktop that shows `reference`. Nothing happens when the window is the
// reference, the reference is hidden, the window is attached to another window (see
// setAttachedWindowTest), the reference is on all desktops, or both are on the current desktop.
// The window is not otherwise moved or restacked, and keeps its level and desktop behaviour.
void moveToDesktop(QWidget& window, QWidget& reference);

// The live followers, in table order.
std::vector<QWidget*> ondrelFollowers();

// Tells whether a window is attached to another one (the docking keeps that record); none by
// default: no window is attached.
void setAttachedWindowTest(std::function<bool(const QWidget&)> isAttached);

}  // namespace ondrel
