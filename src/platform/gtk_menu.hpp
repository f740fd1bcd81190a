#pragma once
// The application menu as a GTK menu bar in "main", and the about dialog.
#include <gtk/gtk.h>

#include <functional>

#include "shell/menu.hpp"

namespace platform {

// Builds the menu bar from the model. Items without a meaning on Linux (Services, Hide Others, Show All) are
// left out. `on_item` receives every chosen item.
GtkWidget* build_menu_bar(const menu::Menu& model, std::function<void(const menu::Item&)> on_item);

void show_about(GtkWindow* parent, const menu::AboutMetadata& about);

}  // namespace platform
