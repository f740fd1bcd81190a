/*
 * Moves work onto the GTK main loop and translates shortcut texts into GTK's accelerator syntax.
 * The two helpers share no state.
 */
#include "platform/gtk_util.hpp"

#include <gtk/gtk.h>

#include "base/log.hpp"

namespace platform {

void on_main(std::function<void()> f, int priority) {
    // The task may run after this call has returned, so it lives on the heap; the destroy callback
    // at the end deletes it.
    auto* heap = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, priority,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                logging::error("corvane_desktop_lib::shell", std::string("main-loop task failed: ") + e.what());
            } catch (...) {
                logging::error("corvane_desktop_lib::shell", "main-loop task failed");
            }
            // Removing the source makes the task run once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::string> gtk_accelerator(const std::string& accel) {
    std::string mods, key;
    std::size_t at = 0;
    // The <= lets an empty text or a trailing "+" produce one last empty token, which is refused:
    // in "Ctrl+" the second pass starts at 5, the size of the text.
    while (at <= accel.size()) {
        std::size_t end = accel.find('+', at);
        std::string tok = accel.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool last = end == std::string::npos;
        if (tok == "CmdOrCtrl" || tok == "CommandOrControl" || tok == "Ctrl" || tok == "Control") {
            mods += "<Control>";
        } else if (tok == "Shift") {
            mods += "<Shift>";
        } else if (tok == "Alt" || tok == "Option") {
            mods += "<Alt>";
        } else if (tok == "Super" || tok == "Cmd" || tok == "Command" || tok == "Meta") {
            // Only the last token may be a key, so "A+Ctrl" is refused at "A". Names match by
            // exact case.
            mods += "<Super>";
        } else if (last && !tok.empty()) {
            // GDK's name for this key is lower case.
            key = tok == "Space" ? "space" : tok;
        } else {
            return std::nullopt;
        }
        if (last) break;
        at = end + 1;
    }
    guint keyval = 0;
    GdkModifierType m{};
    std::string full = mods + key;
    gtk_accelerator_parse(full.c_str(), &keyval, &m);
    // Modifiers alone, as in "Ctrl+Shift", pass the loop with an empty `key` and are refused here.
    if (keyval == 0) return std::nullopt;
    return full;
}

}  // namespace platform
