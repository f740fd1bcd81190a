#pragma once
// The application menu as a GTK menu bar in "main", and the about dialog.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/menu.hpp"

namespace platform {

// Builds the menu bar from the model. Items without a meaning on Linux (Services, Hide Others, Show All) are
// left out. `on_item` receives every chosen item.
GtkWidget* build_menu_bar(const menu::Menu& model, std::function<void(const menu::Item&)> on_item);

// Builds the menu bar again from `model` in place of `old` (same box, same place), carrying over each item's
// sensitivity and check state by its role or id. Answers the new bar.
GtkWidget* rebuild_menu_bar(GtkWidget* old, const menu::Menu& model, std::function<void(const menu::Item&)> on_item);

// The labels the bar shows, read back from its widgets: "Title: item, item | Title: ...".
std::string describe_menu_bar(GtkWidget* bar);

void show_about(GtkWindow* parent, const menu::AboutMetadata& about);

}  // namespace platform
