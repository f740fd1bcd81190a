/*
 * Turns the menu model into GTK widgets and swaps in a new menu bar when the model changes.
 * build_shell creates a bar or menu recursively and tags each item other than a separator with a
 * key. rebuild_menu_bar uses those keys to carry item state from the old widgets to the new ones,
 * then puts the new bar in the old one's place. Activating an item calls the supplied on_item
 * callback with a copy of its model item.
 */
#include "platform/gtk_menu.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace platform {
namespace {

// Owned by the signal connection. It copies the item and the callback, so the widgets do not
// depend on the model passed in staying alive.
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

// What identifies an item across rebuilds whatever its text: its id, else its role.
std::string key_of(const menu::Item& item) {
    if (!item.id.empty()) return "id:" + item.id;
    return "role:" + std::to_string(static_cast<int>(item.role));
}

constexpr const char* kKeyData = "corvane-menu-key";

struct State {
    bool sensitive = true;
    std::optional<bool> active;  // check items only
};

// Visits each item before the items of its submenu, at any depth. The child list is a snapshot
// that must be freed, but the widgets in it are borrowed.
template <typename F>
void for_each_item(GtkWidget* shell, const F& f) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l != nullptr; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        if (!GTK_IS_MENU_ITEM(w)) continue;
        f(w);
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) for_each_item(sub, f);
    }
    g_list_free(children);
}

GtkWidget* build_shell(const std::vector<menu::Item>& items, const std::function<void(const menu::Item&)>& on_item,
                       bool bar) {
    GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
    bool last_was_separator = true;  // no separator at the top
    std::vector<GtkWidget*> added;
    for (const auto& item : items) {
        // Hidden items are skipped before the separator flag is touched, so the separators around
        // them collapse. Separator, hidden item, separator, Quit, separator ends up as Quit alone:
        // the first two separators are dropped here and the last one after the loop.
        if (!shown_on_linux(item)) continue;
        GtkWidget* w = nullptr;
        if (item.kind == menu::Kind::Separator) {
            if (last_was_separator) continue;
            w = gtk_separator_menu_item_new();
            last_was_separator = true;
        } else {
            w = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(w), kKeyData, g_strdup(key_of(item).c_str()), g_free);
            last_was_separator = false;
            if (item.kind == menu::Kind::Submenu) {
                // A submenu's own item gets no activate handler; only its leaf items call on_item.
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_shell(item.children, on_item, false));
            } else {
                if (const char* accel = shown_accelerator(item.role)) {
                    guint key = 0;
                    GdkModifierType mods{};
                    gtk_accelerator_parse(accel, &key, &mods);
                    // Only sets the text that the label shows; with no accelerator group involved,
                    // the key is not bound.
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), key, mods);
                }
                auto* binding = new Binding{item, on_item};
                g_signal_connect_data(
                    w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                        auto* b = static_cast<Binding*>(data);
                        // An exception must not unwind through GTK's C frames, so it is logged and
                        // the menu stays usable.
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

// Returns the new bar, which the caller must use from then on because `old` is destroyed. If `old`
// is null or has no parent, the new bar is returned unplaced. A parent must be a GtkBox, as its
// "position" child property is read.
GtkWidget* rebuild_menu_bar(GtkWidget* old, const menu::Menu& model, std::function<void(const menu::Item&)> on_item) {
    std::map<std::string, State> states;
    GtkWidget* box = nullptr;
    int position = 0;
    if (old != nullptr) {
        for_each_item(old, [&](GtkWidget* w) {
            const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kKeyData));
            if (key == nullptr) return;
            // This reads the item's own flag, not the effective state, so an item under a disabled
            // parent is not recorded as disabled itself.
            State st{gtk_widget_get_sensitive(w) != FALSE, std::nullopt};
            if (GTK_IS_CHECK_MENU_ITEM(w)) st.active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != FALSE;
            states[key] = st;
        });
        box = gtk_widget_get_parent(old);
        if (box != nullptr) gtk_container_child_get(GTK_CONTAINER(box), old, "position", &position, nullptr);
    }
    GtkWidget* bar = build_menu_bar(model, std::move(on_item));
    for_each_item(bar, [&](GtkWidget* w) {
        const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kKeyData));
        auto it = key != nullptr ? states.find(key) : states.end();
        // An item that the old bar lacked keeps the state it was built with.
        if (it == states.end()) return;
        gtk_widget_set_sensitive(w, it->second.sensitive);
        if (it->second.active && GTK_IS_CHECK_MENU_ITEM(w))
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), *it->second.active);
    });
    if (old != nullptr) gtk_widget_destroy(old);
    if (box != nullptr) {
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        // pack_start appends at the end, so the bar must be moved back: with one other child, it
        // lands at 1 and returns to its saved position 0.
        gtk_box_reorder_child(GTK_BOX(box), bar, position);
    }
    return bar;
}

// Gives text such as "File: New, Quit | Edit: Undo". Separators are left out, and a nested submenu
// appears by its label only. A title without a submenu ends at its colon.
std::string describe_menu_bar(GtkWidget* bar) {
    std::string out;
    GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* l = titles; l != nullptr; l = l->next) {
        auto* title = GTK_MENU_ITEM(l->data);
        if (!out.empty()) out += " | ";
        out += gtk_menu_item_get_label(title) != nullptr ? gtk_menu_item_get_label(title) : "";
        out += ":";
        if (GtkWidget* sub = gtk_menu_item_get_submenu(title)) {
            GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
            const char* sep = " ";
            for (GList* i = items; i != nullptr; i = i->next) {
                if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
                const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
                out += sep;
                out += text != nullptr ? text : "";
                sep = ", ";
            }
            g_list_free(items);
        }
    }
    g_list_free(titles);
    return out;
}

void show_about(GtkWindow* parent, const menu::AboutMetadata& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    auto* d = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(d, about.name.c_str());
    gtk_about_dialog_set_version(d, about.version.c_str());
    std::vector<const gchar*> authors;
    for (const auto& a : about.authors) authors.push_back(a.c_str());
    // GTK expects a null-terminated array and copies the strings, so the local vector may go away
    // when this function returns.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(d, authors.data());
    gtk_about_dialog_set_copyright(d, about.copyright.c_str());
    gtk_about_dialog_set_website(d, about.website.c_str());
    gtk_about_dialog_set_website_label(d, about.website_label.c_str());
    // GTK's about box has no free-text credits field; its comment line is where such text shows.
    gtk_about_dialog_set_comments(d, about.credits.c_str());
    if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The dialog is shown without blocking, so this function returns while it is open; any
    // response, including closing it, destroys it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace platform
