// The menu bar along the top of the main window, drawn with Dear ImGui from
// the menu template and its marks (resources/menu.h).
#pragma once

struct MenuBar;

// Draws the bar in the current ImGui frame. Returns the command of the item
// chosen in this frame, 0 when none. The caller runs it between frames.
int menu_draw(const MenuBar& menu);
// Height in pixels of the bar for the current ImGui context's font and style.
int menu_draw_height();
