/*
 * Builds the menu as a tree of plain Item values and the about metadata from the identity, then
 * answers the one item that has an id. Standard items carry a role instead, so on_event has a
 * single id to compare. Texts are fetched through translate while building and stored as strings,
 * so a language change shows only after another build.
 */
#include "shell/menu.hpp"

namespace menu {
namespace {

Item standard(Role role, std::string text) { return Item{Kind::Standard, role, "", std::move(text), {}}; }
Item separator() { return Item{Kind::Separator, Role::None, "", "", {}}; }
Item submenu(std::string title, std::vector<Item> children) {
    return Item{Kind::Submenu, Role::None, "", std::move(title), std::move(children)};
}

}  // namespace

// The source address serves twice, as the website and as the last credits line. With texts "A" and
// "B" the credits read A, a blank line, B, then the address.
AboutMetadata about(const config::Identity& identity, const Translate& translate) {
    AboutMetadata m;
    m.name = identity.product_name;
    m.version = identity.version;
    m.authors = identity.authors;
    m.copyright = identity.copyright;
    m.website = identity.source_url;
    m.website_label = translate("about.website_label");
    m.credits =
        translate("about.credits_by") + "\n\n" + translate("about.credits_license") + "\n" + identity.source_url;
    return m;
}

vault_crypto::Result<Menu> build(const config::Identity& identity, const Translate& translate) {
    Item check{Kind::Normal, Role::None, std::string(kCheckForUpdates), translate("menu.check_updates"), {}};
    Item edit = submenu(
        translate("menu.edit"),
        {standard(Role::Undo, translate("menu.undo")), standard(Role::Redo, translate("menu.redo")), separator(),
         standard(Role::Cut, translate("menu.cut")), standard(Role::Copy, translate("menu.copy")),
         standard(Role::Paste, translate("menu.paste")), standard(Role::SelectAll, translate("menu.select_all"))});
    Item window = submenu(translate("menu.window"), {standard(Role::Minimize, translate("menu.minimize")),
                                                     standard(Role::Zoom, translate("menu.zoom")), separator(),
                                                     standard(Role::CloseWindow, translate("menu.close"))});
    // The title is the product name itself, not a translated text.
    Item app = submenu(identity.product_name, {standard(Role::About, translate("menu.about")), std::move(check),
                                               separator(), standard(Role::Services, translate("menu.services")),
                                               separator(), standard(Role::Hide, translate("menu.hide")),
                                               standard(Role::HideOthers, translate("menu.hide_others")),
                                               standard(Role::ShowAll, translate("menu.show_all")), separator(),
                                               standard(Role::Quit, translate("menu.quit"))});
    // This order, not the order of building above, decides the bar: the product's submenu, then
    // Edit, then Window.
    return Menu{std::move(app), std::move(edit), std::move(window)};
}

void on_event(lifetime::Shell& shell, std::string_view id) {
    if (id != kCheckForUpdates) return;
    // A missing window is not rebuilt here, unlike in lifetime::show_main, and the event below is
    // emitted even then or when showing fails. Its payload is JSON text, so "null" is the JSON
    // null value.
    if (shell.window_exists("main")) {
        (void)shell.show("main");
        (void)shell.focus("main");
    }
    shell.emit("check-for-updates", "null");
}

}  // namespace menu
