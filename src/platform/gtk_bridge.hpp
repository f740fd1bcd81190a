#pragma once
// Page calls over the web view, into the command bridge. Calls without bytes come as script messages with a
// reply ("name\n{args}"); calls that carry bytes either way come as user messages from the program's web
// extension, or, without it, as POST requests to the program's own scheme (corvane://localhost/__bridge/<name>).
// Both carry the same frames, whose bytes are kept as they are. Main loop only.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"

namespace platform {

inline constexpr std::string_view kBridgePath = "/__bridge/";
// The name of the web extension's byte calls and of their replies.
inline constexpr const char* kBridgeMessage = "corvane-bridge";

class PageBridge {
  public:
    // `label_of` names the window of one of the program's web views, or answers empty for any other view.
    PageBridge(bridge::Dispatcher& dispatcher, std::function<std::string(WebKitWebView*)> label_of)
        : dispatcher_(dispatcher), label_of_(std::move(label_of)) {}

    // The script-message handler of the window `label`.
    void on_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply);
    // A request for a path under kBridgePath.
    void on_request(WebKitURISchemeRequest* request);
    // A byte call sent by the program's web extension from `view`; false for other messages.
    bool on_user_message(WebKitWebView* view, WebKitUserMessage* message);

  private:
    bridge::Dispatcher& dispatcher_;
    std::function<std::string(WebKitWebView*)> label_of_;
};

}  // namespace platform
