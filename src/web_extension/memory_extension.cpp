// Loaded by WebKit into the program's web processes beside the bridge extension: when the program asks (after a
// vault's worth of buffers crossed the bridge, once it is quiet) or the process has grown, the script engine collects
// its garbage and the process's own allocator gives its free pages back, once the user has left the page alone. Left
// alone, the engine waits until about as much again as its live heap has been allocated, holding a few hundred
// megabytes of dead payload texts for as long as nothing runs.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/heap_growth.hpp"
#include "base/no_dumps.hpp"

namespace {

constexpr const char* kCollect = "corvane-collect-garbage";

using CollectFn = void (*)(JSContextRef);

// A full collection now. The engine's public call only hastens the next one, which in practice may be many seconds
// or allocations away; the engine also exports a synchronous full collection, used when this build has it.
CollectFn full_collection() {
    static const CollectFn collect = [] {
        void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return found != nullptr ? reinterpret_cast<CollectFn>(found) : &JSGarbageCollect;
    }();
    return collect;
}

// What the web process does by itself under memory pressure, asked for now: the page's caches (styles, glyphs,
// decoded resources, compiled code) dropped and the engine's allocator handing its free pages back, which it
// otherwise keeps long after a collection freed them (a vault's worth of rows and payload texts: over a hundred
// megabytes). These are the engine's own entry points; a build without them only collects. `now`: before this
// returns; otherwise the engine does it when the page next lets it, so a page in use does not wait for it.
void release_memory(bool now) {
    using Singleton = void* (*)();
    using Release = void (*)(void*, bool critical, bool synchronous);
    using FreePages = void (*)();
    static const auto singleton =
        reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
    static const auto release = reinterpret_cast<Release>(
        dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
    static const auto free_pages =
        reinterpret_cast<FreePages>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
    if (singleton != nullptr && release != nullptr)
        release(singleton(), true, now);
    else if (free_pages != nullptr)
        free_pages();
}

// The process's live pages, in the order they were made.
std::vector<WebKitWebPage*> pages;

void on_page_gone(gpointer, GObject* page) { std::erase(pages, reinterpret_cast<WebKitWebPage*>(page)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    pages.push_back(page);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, nullptr);
}

// The process's anonymous resident memory in KiB, or -1.
long anon_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

heap_growth::Watch growth;

heap_growth::Clock::time_point now() { return heap_growth::Clock::now(); }

// A full collection, and the freed memory handed back: `urgent` when the process has grown too far to wait for a
// quiet moment, so the engine releases its pages when the page next lets it rather than at once.
void collect(bool urgent) {
    // The pages of one process share one script heap: any page's context reaches it. The GLib context type has no
    // way to ask for a collection; the C one does.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (WebKitWebPage* page : pages) {
        if (JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page))) {
            full_collection()(ctx);
            break;
        }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    release_memory(!urgent);
    malloc_trim(0);
    growth.settled(anon_kib());
}

// The engine told that much of its heap is garbage: it collects sooner, on its own, mostly alongside the page rather
// than holding it.
void hint_collection() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (WebKitWebPage* page : pages) {
        if (JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page))) {
            JSGarbageCollect(ctx);
            break;
        }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The user's typing and scrolling in the pages, seen by listeners in a script world of this extension's own, which
// the pages' scripts neither see nor change. Capturing at the window sees every key, wheel and scroll, whatever
// element it is for; the listener only notes the time. A click or the pointer's moves do not hold a collection back:
// nothing animates under them.
WebKitScriptWorld* input_world = nullptr;
constexpr const char* kInputListeners =
    "for (const type of ['keydown', 'input', 'wheel', 'scroll'])"
    "  addEventListener(type, () => __corvaneInput(), { capture: true, passive: true });";

void on_input() { growth.input(now()); }

void on_input_world_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* fn =
        jsc_value_new_function(context, "__corvaneInput", G_CALLBACK(on_input), nullptr, nullptr, G_TYPE_NONE, 0);
    jsc_context_set_value(context, "__corvaneInput", fn);
    g_object_unref(fn);
    JSCValue* done = jsc_context_evaluate(context, kInputListeners, -1);
    if (done != nullptr) g_object_unref(done);
    g_object_unref(context);
}

// Calls of the pages' bridge still waiting for the program's reply (the bridge extension keeps the count on the
// page): a save or an unlock under way, which a collection would only slow.
bool calls_in_flight() {
    for (WebKitWebPage* page : pages)
        if (g_object_get_data(G_OBJECT(page), "corvane-calls-in-flight") != nullptr) return true;
    return false;
}

// Four times a second: reading the process's status costs microseconds, and a scroll's or a few saves' garbage grows by
// tens of megabytes a second at most.
constexpr guint kGrowthPollMs = 250;
// A poll this late found the page busy with a long task of its own (a save's or an import's work).
constexpr auto kLatePoll = std::chrono::milliseconds(2 * kGrowthPollMs);

gboolean check_growth(gpointer) {
    static heap_growth::Clock::time_point last_poll = now();
    const auto t = now();
    if (t - last_poll > kLatePoll || calls_in_flight()) growth.busy(t);
    last_poll = t;
    switch (growth.due(anon_kib(), t)) {
        case heap_growth::Collect::no:
            break;
        case heap_growth::Collect::hint:
            hint_collection();
            break;
        case heap_growth::Collect::quiet:
            collect(false);
            break;
        case heap_growth::Collect::urgent:
            collect(true);
            break;
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kCollect) != 0) return FALSE;
    growth.ask();
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    // The pages hold the master password while unlocking and entries while open: keep them out of cores and
    // other processes' reach, as the program does for itself.
    no_dumps::apply();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
    input_world = webkit_script_world_new_with_name("corvane-input");
    g_signal_connect(input_world, "window-object-cleared", G_CALLBACK(on_input_world_cleared), nullptr);
    g_timeout_add(kGrowthPollMs, check_growth, nullptr);
}
