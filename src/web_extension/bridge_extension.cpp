// Loaded by WebKit into the program's web processes: gives the pages a way to send byte calls to the program as
// one user message each way, whose bytes are copied once instead of being read in small chunks from a scheme
// request. The page calls __corvaneBytes(name, frame, resolve, reject[, wholeFrame]) with a framed request (see the
// pages' transport); the reply frame resolves as a Uint8Array, or, for a reply that is a value alone and unless
// `wholeFrame` is true, as the string of its JSON text; a failed delivery rejects with its text. Frames go in a memory
// file (memfd_bytes.hpp) both ways.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/memfd_bytes.hpp"

namespace {

constexpr const char* kMessage = "corvane-bridge";

struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
    // The page reads the value's text itself, in parts (a vault's entries): no string of the whole is made.
    bool whole_frame;
};

// A reply frame that is a value alone (flag 1, then its JSON text and nothing after it) as the page's string of that
// text: made from the mapped file in one pass, where the page would otherwise copy the frame into its heap and then
// decode it. Null for any other frame, or a file that is not sealed against shrinking.
JSCValue* json_text_from_file(JSCContext* context, int fd, std::size_t size) {
    if (size < 5 || (::fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) == 0) return nullptr;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    const auto* frame = static_cast<const unsigned char*>(map);
    std::uint32_t length = 0;
    std::memcpy(&length, frame + 1, sizeof length);  // little-endian on every platform the program runs on
    JSCValue* text = nullptr;
    if (frame[0] == 1 && std::size_t{length} == size - 5) {
        GBytes* bytes = g_bytes_new_static(frame + 5, length);
        text = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
    }
    ::munmap(map, size);
    return text;
}

// The reply frame of a memory file: a value's JSON text as a string, any other frame copied into the page's own
// heap; null when the file is not there or unreadable.
JSCValue* reply_from_file(JSCContext* context, WebKitUserMessage* reply, GVariant* params, bool whole_frame) {
    GUnixFDList* list = webkit_user_message_get_fd_list(reply);
    if (list == nullptr) return nullptr;
    const int fd = g_unix_fd_list_get(list, g_variant_get_handle(params), nullptr);
    if (fd < 0) return nullptr;
    JSCValue* value = nullptr;
    if (const long long size = memfd_bytes::size_of(fd); size >= 0) {
        if (!whole_frame) value = json_text_from_file(context, fd, static_cast<std::size_t>(size));
        if (value == nullptr) {
            value = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size));
            if (size > 0 &&
                !memfd_bytes::read_into(fd, jsc_value_typed_array_get_data(value, nullptr), static_cast<gsize>(size))) {
                g_object_unref(value);
                value = nullptr;
            }
        }
    }
    ::close(fd);
    return value;
}

// Calls waiting for their reply, kept on the page for the memory extension: it holds its collections while a save or
// an unlock is under way.
constexpr const char* kInFlight = "corvane-calls-in-flight";

void count_in_flight(GObject* page, int change) {
    const auto n = GPOINTER_TO_UINT(g_object_get_data(page, kInFlight));
    g_object_set_data(page, kInFlight, GUINT_TO_POINTER(change > 0 ? n + 1 : n - (n > 0 ? 1 : 0)));
}

void settle(GObject* page, GAsyncResult* result, gpointer data) {
    count_in_flight(page, -1);
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
    GVariant* params = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    JSCValue* in_file =
        params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_HANDLE)
            ? reply_from_file(jsc_value_get_context(pending->resolve), reply, params, pending->whole_frame)
            : nullptr;
    if (in_file != nullptr) {
        JSCValue* ignored = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, in_file, G_TYPE_NONE);
        g_object_unref(ignored);
        g_object_unref(in_file);
    } else if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) {
        JSCContext* context = jsc_value_get_context(pending->resolve);
        gsize size = 0;
        gconstpointer bytes = g_variant_get_fixed_array(params, &size, 1);
        // Copied into the page's own heap: an array over outside memory is not allowed in a web process.
        JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
        if (size > 0) std::memcpy(jsc_value_typed_array_get_data(array, nullptr), bytes, size);
        JSCValue* ignored = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, array, G_TYPE_NONE);
        g_object_unref(ignored);
        g_object_unref(array);
    } else {
        const char* text = error != nullptr ? error->message : "malformed bridge reply";
        JSCValue* ignored = jsc_value_function_call(pending->reject, G_TYPE_STRING, text, G_TYPE_NONE);
        g_object_unref(ignored);
    }
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_object_unref(reply);
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

// The pieces of a request frame: one Uint8Array, or an array of them to be sent one after another (so that the
// page need not copy a large argument into one buffer first). Empty when any piece is not a Uint8Array.
std::vector<std::string_view> frame_pieces(JSCValue* frame) {
    auto piece = [](JSCValue* v, std::vector<std::string_view>& out) {
        if (!jsc_value_is_typed_array(v) || jsc_value_typed_array_get_type(v) != JSC_TYPED_ARRAY_UINT8) return false;
        gsize size = 0;
        const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(v, &size));
        out.emplace_back(size > 0 ? data : "", size);
        return true;
    };
    std::vector<std::string_view> out;
    if (jsc_value_is_array(frame)) {
        JSCValue* length = jsc_value_object_get_property(frame, "length");
        const gint32 n = jsc_value_to_int32(length);
        g_object_unref(length);
        for (gint32 i = 0; i < n; ++i) {
            JSCValue* v = jsc_value_object_get_property_at_index(frame, static_cast<guint>(i));
            const bool ok = piece(v, out);
            g_object_unref(v);  // the array keeps the piece, and its bytes, alive for this call
            if (!ok) return {};
        }
        return out;
    }
    if (!piece(frame, out)) return {};
    return out;
}

// __corvaneBytes(name, frame, resolve, reject[, wholeFrame])
void send_bytes(GPtrArray* args, gpointer page) {
    if (args->len != 4 && args->len != 5) return;
    auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    auto* frame = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
    auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
    auto* reject = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
    if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
    const auto pieces = jsc_value_is_string(name) ? frame_pieces(frame) : std::vector<std::string_view>{};
    if (pieces.empty()) {
        JSCValue* ignored = jsc_value_function_call(reject, G_TYPE_STRING, "malformed bridge call", G_TYPE_NONE);
        g_object_unref(ignored);
        return;
    }
    gchar* command = jsc_value_to_string(name);
    // The request may hold passwords (saved entries, the quick-search index), so it goes in a memory file whatever
    // its size: the program reads it into memory of its own that it wipes, while WebKit frees the buffers that carry
    // a message's parameters without clearing them, leaving the texts in the program's heap after the vault locks.
    WebKitUserMessage* message = nullptr;
    if (const int fd = memfd_bytes::make(pieces); fd >= 0) {
        GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // the list owns the descriptor now
        message = webkit_user_message_new_with_fd_list(kMessage, g_variant_new("(sh)", command, 0), list);
        g_object_unref(list);
    }
    if (message == nullptr) {
        // No file to be had (out of descriptors): the call still goes through, inline.
        std::size_t size = 0;
        for (auto p : pieces) size += p.size();
        std::string joined;
        joined.reserve(size);
        for (auto p : pieces) joined.append(p);
        GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, joined.data(), joined.size(), 1);
        ::explicit_bzero(joined.data(), joined.size());
        message = webkit_user_message_new(kMessage, g_variant_new("(s@ay)", command, body));
    }
    g_free(command);
    const bool whole_frame = args->len == 5 && jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 4)));
    auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)), whole_frame};
    count_in_flight(G_OBJECT(page), +1);
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, settle, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* fn =
        jsc_value_new_function_variadic(context, "__corvaneBytes", G_CALLBACK(send_bytes), page, nullptr, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "__corvaneBytes", static_cast<JSCValuePropertyFlags>(0), fn);
    g_object_unref(global);
    g_object_unref(fn);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
