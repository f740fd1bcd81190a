/*
 * Hands desktop services to the rest of the program through GTK and GIO: clipboard, file and
 * message dialogs, and opening of addresses. The clipboard half keeps one shared record of the
 * text it offers, which GTK's callbacks read when another program pastes and erase when the
 * clipboard is lost. The dialogs, the clipboard read and the opener return without waiting for an
 * answer: the caller's function is moved to the heap, travels through GTK as a plain pointer and
 * is freed by the callback or the signal connection. Exceptions thrown by those functions are
 * caught and logged, since they must not unwind through C code.
 */
#include "platform/gtk_services.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/log.hpp"
#include "vault_crypto/secure.hpp"

namespace platform {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::plugins";
constexpr guint kTextInfo = 0;
constexpr guint kSecretHintInfo = 1;

using vault_crypto::wipe;

// What this program last put on the clipboard, held until another owner takes the clipboard or it is cleared.
struct Clip {
    GObject* owner = nullptr;
    std::string text;
    bool owned = false;
};

// Made on first use and deliberately not destroyed, so GTK callbacks that run late in the process
// still find a valid record. The bare GObject has no behaviour; it serves only as an identity by
// which clipboard ownership can be recognised.
Clip& clip() {
    static Clip* c = [] {
        auto* made = new Clip();
        made->owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        return made;
    }();
    return *c;
}

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Called by GTK each time someone asks for the contents, so the text is handed out on demand from
// the record. `info` is the number registered with the requested target and selects the hint or
// the text.
void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
    auto& c = clip();
    if (info == kSecretHintInfo) {
        static const guchar kSecret[] = "secret";
        // Format 8 means single bytes. The array holds seven with its terminator, and the length 6
        // sends just the word.
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, kSecret, 6);
        return;
    }
    gtk_selection_data_set_text(data, c.text.c_str(), static_cast<gint>(c.text.size()));
}

void forget(GtkClipboard*, gpointer) {
    auto& c = clip();
    wipe(c.text);
    c.owned = false;
}

}  // namespace

bool clipboard_write(const std::string& text) {
    auto& c = clip();
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // This adds several text formats, all under the same `info`, so `provide` needs one branch for
    // them; GTK converts the text to the format asked for.
    gtk_target_list_add_text_targets(list, kTextInfo);
    // Clipboard managers that honour this hint (KDE's and others) keep the text out of their history.
    gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, kSecretHintInfo);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    // Taking the clipboard first lets the previous contents be wiped by `forget`.
    gboolean ok = gtk_clipboard_set_with_owner(board(), targets, static_cast<guint>(n), provide, forget, c.owner);
    // Both are released before the result is tested, so the failure return leaks neither.
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    if (!ok) return false;
    // Stored only after the clipboard is taken: a `forget` call during the take would erase text
    // stored earlier.
    c.text.assign(text);
    c.owned = true;
    return true;
}

void clipboard_clear() {
    auto& c = clip();
    // Both the flag and the owner must match, otherwise the clearing would hit contents that
    // belong to someone else.
    if (c.owned && gtk_clipboard_get_owner(board()) == c.owner) gtk_clipboard_clear(board());
    // Done whichever way the test went, so the private copy goes even when the clipboard itself is
    // left alone. Repeating it after `forget` does no harm.
    wipe(c.text);
    c.owned = false;
}

void clipboard_read(std::function<void(std::optional<std::string>)> done) {
    using Fn = std::function<void(std::optional<std::string>)>;
    gtk_clipboard_request_text(
        board(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes ownership back, so the function is freed even if it throws. A null `text`
            // becomes nullopt, while an empty string stays a value.
            std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
            try {
                (*fn)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("clipboard read failed: ") + e.what());
            }
        },
        new Fn(std::move(done)));
}

std::string save_folder(const std::optional<std::string>& default_path, const std::string& documents,
                        const std::string& home) {
    // Without a folder of its own the dialog would open in the program's working directory, which means nothing
    // to the user (the source tree, under scripts/run).
    std::error_code ec;
    // A missing path becomes an empty one, which is not absolute and falls through.
    // "/data/out/vault.bak" gives "/data/out" if that is a directory; a bare "vault.bak" goes on
    // to `documents`. The error code makes a failed lookup count as "not a directory" instead of
    // throwing.
    std::filesystem::path wanted(default_path.value_or(""));
    if (wanted.is_absolute() && wanted.has_parent_path() && std::filesystem::is_directory(wanted.parent_path(), ec))
        return wanted.parent_path().string();
    if (!documents.empty() && std::filesystem::is_directory(documents, ec)) return documents;
    return home;
}

void save_dialog(GtkWindow* parent, app::SaveDialog options, std::function<void(std::optional<std::string>)> done) {
    using Fn = std::function<void(std::optional<std::string>)>;
    const std::string title = options.title.value_or("Save");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Null when the user has no documents folder configured; it is passed on as an empty string,
    // which `save_folder` skips.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const std::string folder =
        save_folder(options.default_path, documents != nullptr ? documents : "", g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    std::filesystem::path wanted(options.default_path.value_or(""));
    // The name is suggested even when its folder was not usable. A path ending in a slash has no
    // filename, so the name field is left alone.
    if (wanted.has_filename()) gtk_file_chooser_set_current_name(chooser, wanted.filename().c_str());
    for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions come without a dot: "json" becomes "*.json".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* fn = static_cast<Fn*>(data);
            std::optional<std::string> path;
            // Any other response leaves `path` empty, as does an accepted choice that has no local
            // filename, so the caller sees nullopt in both cases.
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    path = name;
                    g_free(name);
                }
            }
            try {
                (*fn)(std::move(path));
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("save dialog answer failed: ") + e.what());
            }
            // The reference taken at creation; the dialog goes once answered.
            g_object_unref(dialog);
        }),
        new Fn(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Two signals share one heap `Answer`: "response" records the choice and destroys the dialog, and
// "destroy" delivers it. If the parent goes first there is no response, and the initial false is
// delivered. Only the "destroy" connection deletes the `Answer`, so it is freed once.
void message_dialog(GtkWindow* parent, app::MessageDialog options, std::function<void(bool)> done) {
    struct Answer {
        std::function<void(bool)> done;
        bool confirmed = false;
    };
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == app::MessageKind::Warning) type = GTK_MESSAGE_WARNING;
    if (options.kind == app::MessageKind::Error) type = GTK_MESSAGE_ERROR;
    // The message goes in as an argument to "%s", so percent signs in it are shown literally.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               options.asks() ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    if (options.asks()) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    auto* answer = new Answer{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         // Must be set before the destroy call below, which runs the "destroy"
                         // handler at once and reads it.
                         static_cast<Answer*>(data)->confirmed = response == GTK_RESPONSE_OK;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     answer);
    // Answered however the dialog goes (its button, Escape, its parent destroyed).
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            // GTK may emit "destroy" more than once for a widget. The function is moved out and
            // the field emptied before the call, so a repeated or nested emission finds nothing to
            // call.
            if (!a->done) return;
            auto once = std::move(a->done);
            a->done = nullptr;
            try {
                once(a->confirmed);
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("message dialog answer failed: ") + e.what());
            }
        }),
        answer, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
}

void open_url(const std::string& url, std::function<void(vault_crypto::Status)> done) {
    using Fn = std::function<void(vault_crypto::Status)>;
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
            GError* error = nullptr;
            vault_crypto::Status s = vault_crypto::ok_status();
            // False means the launch failed. The message is copied into the status before the
            // error is freed, with a fixed text in case no error was given.
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                s = vault_crypto::err(std::string("plugin:opener|open_url: ") +
                                      (error != nullptr ? error->message : "cannot open the address"));
                if (error != nullptr) g_error_free(error);
            }
            try {
                (*fn)(std::move(s));
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("opener answer failed: ") + e.what());
            }
        },
        new Fn(std::move(done)));
    g_object_unref(launch);
}

}  // namespace platform
