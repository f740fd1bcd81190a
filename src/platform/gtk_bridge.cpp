/*
 * Carries commands from the program's web pages to the dispatcher and the results back. Each entry
 * point fills a bridge::Call with the command name, payload and window label, then dispatches it
 * with a respond callback. That callback posts its work to the main loop, where the WebKit objects
 * are used. An answer may come after the entry point has returned, so the object to be answered is
 * referenced beforehand and released by the answer. Respond must therefore run exactly once: never
 * running leaks the object, and running twice releases it twice.
 */
#include "platform/gtk_bridge.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/memfd_bytes.hpp"
#include "bridge/frames.hpp"
#include "platform/gtk_util.hpp"
#include "vault_crypto/large_pages.hpp"

namespace platform {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::shell";
using bridge::SecretText;

// Reads the whole request body; bodies are in memory already, so this never waits on the network.
// The request frame of a byte call that came in a memory file, read once into memory of our own.
std::optional<SecretText> frame_from_file(WebKitUserMessage* message, gint32 handle) {
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    // The handle is an index into the message's descriptor list, not a descriptor, so it is
    // checked against the list's length first.
    if (list == nullptr || handle < 0 || handle >= g_unix_fd_list_get_length(list)) return std::nullopt;
    // This returns a duplicate, which must be closed here; the list keeps its own descriptor.
    const int fd = g_unix_fd_list_get(list, handle, nullptr);
    if (fd < 0) return std::nullopt;
    std::optional<SecretText> out;
    if (const long long size = memfd_bytes::size_of(fd); size >= 0) {
        std::string data;
        vault_crypto::resize_large(data, static_cast<std::size_t>(size));
        // A failed read may have left part of the frame in the buffer, so it is wiped before being
        // freed, and the empty result reports the failure.
        if (memfd_bytes::read_into(fd, data.data(), data.size()))
            out.emplace(std::move(data));
        else
            vault_crypto::wipe(data);
    }
    ::close(fd);
    return out;
}

// A request without a body gives an empty string; nullopt means that a read failed. The caller
// refuses the second case at once but still parses the first.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    if (in == nullptr) return body;
    char chunk[64 * 1024];
    while (true) {
        GError* error = nullptr;
        // A read may return fewer bytes than asked for, so a short chunk is not the end; only 0
        // is.
        gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, &error);
        if (n < 0) {
            logging::warn(kTarget, std::string("bridge request body: ") + error->message);
            g_error_free(error);
            g_object_unref(in);
            vault_crypto::wipe(body);
            return std::nullopt;
        }
        if (n == 0) break;
        body.append(chunk, static_cast<std::size_t>(n));
    }
    // The stack buffer still holds body text after the last append.
    vault_crypto::secure_zero(chunk, sizeof chunk);
    g_object_unref(in);
    return body;
}

// The response takes its own reference to the stream and ownership of the headers, so only the
// response is released here. The stream and the request stay with the caller.
void finish(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
}

// Runs before on_request takes its extra reference, so unlike answer_request it does not release
// the request.
void refuse(WebKitURISchemeRequest* request, int status) {
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, status, empty, 0);
    g_object_unref(empty);
}

// Consumes the request reference taken in on_request. The HTTP status is 200 even when the command
// failed; the outcome travels in the reply head, and bytes are added only to a successful reply.
void answer_request(WebKitURISchemeRequest* request, bridge::Reply r) {
    std::string head = bridge::reply_head(r);
    vault_crypto::wipe(r.text);
    const bool with_bytes = r.ok && r.bytes.has_value();
    GInputStream* stream = g_memory_input_stream_new();
    // Read before `head` is moved from. The blob's size is added later: a 40-byte head with 1000
    // bytes gives a length of 1040.
    gint64 length = static_cast<gint64>(head.size());
    // The stream reads this text after the function has returned, so it lives on the heap. Its
    // data pointer is taken after the move because a short string's characters lie inside the
    // string object itself.
    auto* head_copy = new std::string(std::move(head));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), g_bytes_new_with_free_func(
                                                                       head_copy->data(), head_copy->size(),
                                                                       [](gpointer p) {
                                                                           // The head holds the result's JSON text,
                                                                           // which may be opened entries.
                                                                           auto* text = static_cast<std::string*>(p);
                                                                           vault_crypto::wipe(*text);
                                                                           delete text;
                                                                       },
                                                                       head_copy));
    if (with_bytes) {
        // The result's own buffer goes to the stream as it is: a vault file is not copied again.
        auto* blob = new bridge::Bytes(std::move(*r.bytes));
        length += static_cast<gint64>(blob->size());
        g_memory_input_stream_add_bytes(
            G_MEMORY_INPUT_STREAM(stream),
            g_bytes_new_with_free_func(
                blob->data(), blob->size(), [](gpointer p) { delete static_cast<bridge::Bytes*>(p); }, blob));
    }
    finish(request, 200, stream, length);
    g_object_unref(stream);
    g_object_unref(request);
}

}  // namespace

void PageBridge::on_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "bridge messages are text");
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text(raw);
    // The string returned by JavaScriptCore is our own copy; it is cleared before g_free hands its
    // memory back.
    vault_crypto::secure_zero(raw, text.size());
    g_free(raw);
    SecretText owned(std::move(text));
    // For "list\n{}" the newline is at 4, giving the name "list" and the payload "{}". Without a
    // newline, the npos count makes the whole text the name, and the payload keeps its default.
    const auto nl = owned.view().find('\n');
    bridge::Call call;
    call.name = std::string(owned.view().substr(0, nl));
    if (nl != std::string_view::npos) call.payload = SecretText(std::string(owned.view().substr(nl + 1)));
    call.window = label;
    const std::string name = call.name;
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    // The context is only borrowed from `value`, which need not outlive this call, while the
    // answer needs it to build its string.
    g_object_ref(js);
    auto respond = [reply, js](bridge::Reply r) {
        // Before other main-loop work: the page waits on each reply.
        on_main(
            [reply, js, r = std::move(r)] {
                if (r.ok) {
                    // Callers that send no bytes get bytes as JSON numbers, should a row answer with some.
                    const std::string json = r.json_text();
                    JSCValue* v = jsc_value_new_string(js, json.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(reply, r.text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            },
            G_PRIORITY_HIGH);
    };
    // When dispatch declines the call, the page still gets an error and the references are still
    // released. The name was copied earlier because `call` has been moved from, and respond is
    // passed without a move because it may be needed here.
    if (!dispatcher_.dispatch(std::move(call), respond)) respond(bridge::Reply::error(bridge::not_found_text(name)));
}

void PageBridge::on_request(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string label = label_of_(webkit_uri_scheme_request_get_web_view(request));
    // Only the program's own views, and only by POST: a link or an image address never runs a command.
    if (label.empty() || method == nullptr || std::strcmp(method, "POST") != 0) {
        logging::warn(kTarget, "refused a bridge request that is not a POST from the program's own pages");
        refuse(request, 403);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto body = read_body(request);
    if (!body) {
        refuse(request, 400);
        return;
    }
    const SecretText owned(std::move(*body));
    bridge::Call call;
    // The prefix is 10 characters, so "/__bridge/save" gives "save". The path must be at least
    // that long, since substr throws otherwise.
    call.name = std::string(std::string_view(path).substr(kBridgePath.size()));
    call.window = label;
    if (!bridge::read_request_body(owned.view(), call)) {
        refuse(request, 400);
        return;
    }
    const std::string name = call.name;
    // Taken only after the last refuse, so that each early return leaves the count balanced.
    g_object_ref(request);
    auto respond = [request](bridge::Reply r) {
        on_main([request, r = std::move(r)]() mutable { answer_request(request, std::move(r)); });
    };
    if (!dispatcher_.dispatch(std::move(call), respond)) respond(bridge::Reply::error(bridge::not_found_text(name)));
}

bool PageBridge::on_user_message(WebKitWebView* view, WebKitUserMessage* message) {
    if (std::strcmp(webkit_user_message_get_name(message), kBridgeMessage) != 0) return false;
    GVariant* params = webkit_user_message_get_parameters(message);
    const std::string label = label_of_(view);
    bridge::Call call;
    call.window = label;
    bool ok = false;
    // An unknown view or missing parameters leave `ok` false, which leads to the error reply
    // below, so the sender is not left waiting.
    if (label.empty() || params == nullptr) {
    } else if (g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) {
        const gchar* name = nullptr;
        GVariant* body = nullptr;
        // The name is borrowed from the parameters and copied into the call. The body is a new
        // reference, and `data` points into it, so it is released only after the frame has been
        // read.
        g_variant_get(params, "(&s@ay)", &name, &body);
        call.name = name;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
        ok = bridge::read_request_body(std::string_view(data, size), call);
        g_variant_unref(body);
    } else if (g_variant_is_of_type(params, G_VARIANT_TYPE("(sh)"))) {
        const gchar* name = nullptr;
        gint32 handle = -1;
        g_variant_get(params, "(&sh)", &name, &handle);
        call.name = name;
        if (auto body = frame_from_file(message, handle)) ok = bridge::read_request_body(std::move(*body), call);
    }
    g_object_ref(message);
    auto respond = [message](bridge::Reply r) {
        on_main([message, r = std::move(r)]() mutable {
            // The reply is written to a memory file straight from its own text and bytes, whatever its size: it may
            // hold opened entries, and WebKit would leave the buffer it encodes an inline reply into uncleared in
            // this process's heap.
            const auto pieces = bridge::reply_pieces(r);
            const int fd = memfd_bytes::make({pieces.before_text, pieces.text, pieces.after_text, pieces.bytes});
            if (fd >= 0) {
                // The pieces refer to the reply's own text, so it can be wiped only once the file
                // has been written.
                vault_crypto::wipe(r.text);
                GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // the list owns the descriptor now
                // Handle 0 is the index of the only descriptor in the list.
                webkit_user_message_send_reply(
                    message, webkit_user_message_new_with_fd_list(kBridgeMessage, g_variant_new_handle(0), list));
                g_object_unref(list);
                g_object_unref(message);
                return;
            }
            // No file to be had (out of descriptors): one buffer for the frame, handed to the reply as it is and
            // wiped when the reply is done with it.
            auto* frame = new std::string(bridge::reply_head(r));
            if (r.ok && r.bytes) frame->append(reinterpret_cast<const char*>(r.bytes->data()), r.bytes->size());
            vault_crypto::wipe(r.text);
            GBytes* bytes = g_bytes_new_with_free_func(
                frame->data(), frame->size(),
                [](gpointer p) {
                    auto* f = static_cast<std::string*>(p);
                    vault_crypto::wipe(*f);
                    delete f;
                },
                frame);
            GVariant* reply = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
            // The variant holds its own reference to the bytes, so the frame stays alive until the
            // reply lets go of it.
            g_bytes_unref(bytes);
            webkit_user_message_send_reply(message, webkit_user_message_new(kBridgeMessage, reply));
            g_object_unref(message);
        });
    };
    // Tested after respond is defined, so that a malformed call is answered and its message
    // released the same way as a good one. The result is still true because the message name was
    // ours.
    if (!ok) {
        logging::warn(kTarget, "refused a malformed byte call from the web extension");
        respond(bridge::Reply::error("malformed bridge call"));
        return true;
    }
    const std::string name = call.name;
    if (!dispatcher_.dispatch(std::move(call), respond)) respond(bridge::Reply::error(bridge::not_found_text(name)));
    return true;
}

}  // namespace platform
