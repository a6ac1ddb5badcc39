// The menu bar along the top of the main window and the menus dropped from
// it, drawn with Dear ImGui where frontend/menu_nav.h placed them.
#pragma once

#include "frontend/menu_nav.h"

// Text widths and heights of the current ImGui context's font.
void menu_draw_metrics(MenuMetrics& out);
// Draws the bar and every open menu over everything else in the current
// ImGui frame. `shortcut` holds the key text beside each item (or null).
void menu_draw(const MenuBar& menu, const MenuLayout& layout, const char* const* shortcut,
               float win_w);
// Height in pixels of the bar for the current ImGui context's font and style.
int menu_draw_height();
