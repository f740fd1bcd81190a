#pragma once
// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3, its menu exported over D-Bus
// (dbusmenu). The glyph is compiled in, in a dark and a light variant chosen by the desktop theme.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/lifetime.hpp"
#include "vault_crypto/result.hpp"

namespace platform {

// The two glyphs as PNG bytes: black for light panels, white for dark ones.
std::string_view tray_glyph_png(bool for_dark_panel);

// Installs the tray with `items`; `on_item` receives the id of a chosen item. Runs on the main loop; the tray
// stays for the life of the process.
vault_crypto::Status install_tray(const std::vector<lifetime::TrayItem>& items,
                                  std::function<void(std::string_view id)> on_item);

// Gives the installed tray's items the texts of `items`, matched by id; accelerators, sensitivity and the menu
// the tray host holds stay as they are. Main loop; nothing before install_tray.
void relabel_tray(const std::vector<lifetime::TrayItem>& items);

}  // namespace platform
