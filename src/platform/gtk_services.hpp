#pragma once
// The GTK side of the plugin operations: clipboard, save and message dialogs, opener. Main loop only.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"

namespace platform {

// Puts `text` on the clipboard, marked for clipboard managers as a secret not to keep in their history. Answers
// false when the clipboard could not be taken.
bool clipboard_write(const std::string& text);
// Clears the clipboard while it still holds the text this program put there; text copied since by another
// program is left alone.
void clipboard_clear();
void clipboard_read(std::function<void(std::optional<std::string>)> done);

void save_dialog(GtkWindow* parent, app::SaveDialog options, std::function<void(std::optional<std::string>)> done);
// The folder a save dialog opens in: the folder of `default_path` when it names an existing one, else `documents`
// when that exists, else `home`. Never the program's working directory.
std::string save_folder(const std::optional<std::string>& default_path, const std::string& documents,
                        const std::string& home);
void message_dialog(GtkWindow* parent, app::MessageDialog options, std::function<void(bool)> done);

void open_url(const std::string& url, std::function<void(vault_crypto::Status)> done);

}  // namespace platform
