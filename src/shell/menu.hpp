#pragma once
// The application menu ("Corvane", Edit, Window), its about metadata and its events. The model is built here;
// the GTK shell turns it into a menu bar in "main".
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "shell/lifetime.hpp"
#include "vault_crypto/result.hpp"

namespace menu {

enum class Kind { Normal, Standard, Separator, Submenu };

// The platform's predefined items: they carry the platform's own action; the menu only sets their text.
enum class Role {
    None,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Zoom,
    CloseWindow,
};

struct Item {
    Kind kind = Kind::Normal;
    Role role = Role::None;
    std::string id;  // normal items only
    std::string text;
    std::vector<Item> children;  // submenus only
};

using Menu = std::vector<Item>;  // the submenus, in order

inline constexpr std::string_view kCheckForUpdates = "check-for-updates";

struct AboutMetadata {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string copyright;
    std::string website;
    std::string website_label;
    std::string credits;
};

using Translate = std::function<std::string(std::string_view key)>;

AboutMetadata about(const config::Identity& identity, const Translate& translate);
vault_crypto::Result<Menu> build(const config::Identity& identity, const Translate& translate);

// A menu event by item id: "check-for-updates" asks "main" to show and take focus (without un-minimising it or
// touching the dock icon) and emits "check-for-updates" to every page; any other id is not ours.
void on_event(lifetime::Shell& shell, std::string_view id);

}  // namespace menu
