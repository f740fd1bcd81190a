#pragma once
// The program's handle on its running shell, as commands and services see it. The GTK shell implements it;
// the headless runner has its own. Every method may be called from any thread.
#include <string>
#include <string_view>

namespace app {

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends an event to every page; `payload_json` is a JSON text handed to the page as data.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Ends the program with this exit code.
    virtual void exit(int code) = 0;
    virtual void show_main() = 0;
    virtual void hide_main() = 0;
    virtual void hide_spotlight() = 0;
};

}  // namespace app
