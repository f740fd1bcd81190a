#include "platform/gtk_menu.hpp"

#include <memory>
#include <vector>

#include "base/log.hpp"

namespace platform {
namespace {

struct Binding {
    menu::Item item;
    std::function<void(const menu::Item&)> on_item;
};

bool shown_on_linux(const menu::Item& item) {
    return item.role != menu::Role::Services && item.role != menu::Role::HideOthers && item.role != menu::Role::ShowAll;
}

// The key the platform's standard item answers to, shown beside it. The page handles these keys itself, so
// they are displayed, not bound: binding them here would take them from the page.
const char* shown_accelerator(menu::Role role) {
    switch (role) {
        case menu::Role::Undo:
            return "<Control>z";
        case menu::Role::Redo:
            return "<Control><Shift>z";
        case menu::Role::Cut:
            return "<Control>x";
        case menu::Role::Copy:
            return "<Control>c";
        case menu::Role::Paste:
            return "<Control>v";
        case menu::Role::SelectAll:
            return "<Control>a";
        case menu::Role::CloseWindow:
            return "<Control>w";
        case menu::Role::Quit:
            return "<Control>q";
        default:
            return nullptr;
    }
}

GtkWidget* build_shell(const std::vector<menu::Item>& items, const std::function<void(const menu::Item&)>& on_item,
                       bool bar) {
    GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
    bool last_was_separator = true;  // no separator at the top
    std::vector<GtkWidget*> added;
    for (const auto& item : items) {
        if (!shown_on_linux(item)) continue;
        GtkWidget* w = nullptr;
        if (item.kind == menu::Kind::Separator) {
            if (last_was_separator) continue;
            w = gtk_separator_menu_item_new();
            last_was_separator = true;
        } else {
            w = gtk_menu_item_new_with_label(item.text.c_str());
            last_was_separator = false;
            if (item.kind == menu::Kind::Submenu) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_shell(item.children, on_item, false));
            } else {
                if (const char* accel = shown_accelerator(item.role)) {
                    guint key = 0;
                    GdkModifierType mods{};
                    gtk_accelerator_parse(accel, &key, &mods);
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), key, mods);
                }
                auto* binding = new Binding{item, on_item};
                g_signal_connect_data(
                    w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                        auto* b = static_cast<Binding*>(data);
                        try {
                            b->on_item(b->item);
                        } catch (const std::exception& e) {
                            logging::error("corvane_desktop_lib::menu", std::string("menu item failed: ") + e.what());
                        }
                    }),
                    binding, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
        added.push_back(w);
    }
    // No separator at the bottom either.
    if (!added.empty() && GTK_IS_SEPARATOR_MENU_ITEM(added.back())) gtk_widget_destroy(added.back());
    return shell;
}

}  // namespace

GtkWidget* build_menu_bar(const menu::Menu& model, std::function<void(const menu::Item&)> on_item) {
    GtkWidget* bar = build_shell(model, on_item, true);
    gtk_widget_show_all(bar);
    return bar;
}

void show_about(GtkWindow* parent, const menu::AboutMetadata& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    auto* d = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(d, about.name.c_str());
    gtk_about_dialog_set_version(d, about.version.c_str());
    std::vector<const gchar*> authors;
    for (const auto& a : about.authors) authors.push_back(a.c_str());
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(d, authors.data());
    gtk_about_dialog_set_copyright(d, about.copyright.c_str());
    gtk_about_dialog_set_website(d, about.website.c_str());
    gtk_about_dialog_set_website_label(d, about.website_label.c_str());
    // GTK's about box has no free-text credits field; its comment line is where such text shows.
    gtk_about_dialog_set_comments(d, about.credits.c_str());
    if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace platform
