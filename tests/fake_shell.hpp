/*
 * Stands in for the desktop shell so that tests can drive code written against lifetime::Shell and
 * then inspect what it did. An operation that can fail records its call first, then answers an
 * error if its name is in failing, and only after that touches the window state. The hide, show,
 * unminimize and focus overrides share one helper for these steps, while the visibility query,
 * window building and policy change spell them out themselves. A test fills windows, entries,
 * locked and failing beforehand, and reads calls, events and exit_code afterwards.
 */
#pragma once
// A shell without a display for the lifetime and menu rules: windows by label with their state, every call
// recorded in order, any operation made to fail.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "shell/lifetime.hpp"

namespace testing_shell {

struct FakeWindow {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
};

class FakeShell : public lifetime::Shell {
  public:
    // The transparent comparator std::less<> lets find take a string_view label without building a
    // std::string.
    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<std::string> calls;
    std::set<std::string> failing;  // operation names ("hide", "policy", "build", ...) that answer an error
    std::vector<config::WindowConfig> entries = config::build_context({}).windows;
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<int> exit_code;

    // A plain query leaves no trace in calls, so tests that compare the whole list need not expect
    // it.
    bool window_exists(std::string_view label) override { return windows.find(label) != windows.end(); }
    vault_crypto::Status hide(std::string_view label) override {
        return op("hide", label, [](FakeWindow& w) { w.visible = false; });
    }
    vault_crypto::Status show(std::string_view label) override {
        return op("show", label, [](FakeWindow& w) { w.visible = true; });
    }
    vault_crypto::Status unminimize(std::string_view label) override {
        return op("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
    }
    vault_crypto::Status focus(std::string_view label) override {
        // Focusing one window does not clear the flag on the others, so several can be focused at
        // once here.
        return op("focus", label, [](FakeWindow& w) { w.focused = true; });
    }
    vault_crypto::Result<bool> is_visible(std::string_view label) override {
        calls.push_back("is_visible " + std::string(label));
        if (failing.count("is_visible")) return vault_crypto::err("the window is gone");
        auto it = windows.find(label);
        if (it == windows.end()) return vault_crypto::err("webview not found");
        return it->second.visible;
    }
    vault_crypto::Status build_window(const config::WindowConfig& entry) override {
        calls.push_back("build " + entry.label);
        if (failing.count("build")) return vault_crypto::err("no display");
        // Assignment replaces a window that already has this label, resetting its state from the
        // entry.
        windows[entry.label] = FakeWindow{entry.visible, false, entry.focus};
        return vault_crypto::ok_status();
    }
    const std::vector<config::WindowConfig>& window_entries() override { return entries; }
    vault_crypto::Status set_activation_policy(lifetime::ActivationPolicy p) override {
        calls.push_back(p == lifetime::ActivationPolicy::Regular ? "policy regular" : "policy accessory");
        if (failing.count("policy")) return vault_crypto::err("refused by the window server");
        return vault_crypto::ok_status();
    }
    void toggle_spotlight() override { calls.push_back("toggle spotlight"); }
    bool locked = false;
    bool vault_locked() override { return locked; }
    void emit(std::string_view event, std::string payload) override {
        calls.push_back("emit " + std::string(event));
        events.emplace_back(event, std::move(payload));
    }
    void exit(int code) override {
        calls.push_back("exit " + std::to_string(code));
        // The process goes on after this; a test compares the stored code, which stays empty if
        // exit was not called.
        exit_code = code;
    }

  private:
    template <typename F>
    vault_crypto::Status op(const std::string& name, std::string_view label, F change) {
        // Recorded before either check, so a refused call and one for an absent window still
        // appear in order.
        calls.push_back(name + " " + std::string(label));
        if (failing.count(name)) return vault_crypto::err(name + " refused");
        auto it = windows.find(label);
        if (it == windows.end()) return vault_crypto::err("webview not found");
        change(it->second);
        return vault_crypto::ok_status();
    }
};

}  // namespace testing_shell
