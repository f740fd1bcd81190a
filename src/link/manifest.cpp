/*
 * Renders one native-messaging manifest and writes it into the profile directory of each listed
 * browser found under the configuration root. A refresh first settles the two inputs, the proxy
 * path and the root; if either is missing it logs an error and writes nothing. The text is then
 * rendered once and installed profile by profile, each outcome decided separately. No state is
 * kept between calls, and failures end in the log rather than reaching the caller.
 */
#include "link/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "json/json_text.hpp"
#include "link/companion.hpp"

namespace manifest {
namespace {

constexpr std::string_view kLogTarget = "corvane_desktop_lib::manifest";
using companion::kHostName;

// A path for the log, quoted and escaped as JSON: control characters in a directory name never reach the log raw.
std::string debug_quote(std::string_view s) { return json_text::quote(s); }

// Empty on success, else the failure's text.
std::string install(const std::filesystem::path& profile_root, const std::string& text) {
    // The directory may be absent in a fresh profile; create_directories reports no error when it
    // already exists.
    const auto dir = profile_root / "NativeMessagingHosts";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    const auto target = dir / (std::string(kHostName) + ".json");
    auto failure = atomic_file::replace(target, text, {.mode = 0644, .temp = {}, .faults = nullptr});
    // A failure at the directory sync step alone is accepted as success; a failure at another step
    // is returned as text.
    if (failure && failure->step != atomic_file::Step::sync_dir) return std::strerror(failure->error);
    return {};
}

// Resolves the running program through its /proc link, so the result does not depend on the
// working directory or on PATH.
std::optional<std::filesystem::path> proxy_beside_executable() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path() / "corvane-proxy";
}

// ${XDG_CONFIG_HOME:-$HOME/.config}, or none when neither names a place.
std::optional<std::filesystem::path> config_root() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME counts as unset. With "cfg" there and HOME empty the result is
    // none; with "cfg" and a HOME that is set, config_home decides.
    if ((xdg == nullptr || xdg[0] != '/') && (home == nullptr || home[0] == '\0')) return std::nullopt;
    return paths::config_home();
}

}  // namespace

std::string render(const std::string& proxy_path) {
    using json_text::quote;
    std::string out = "{\n";
    out += "  \"name\": " + quote(kHostName) + ",\n";
    out += "  \"description\": " + quote("Corvane password manager") + ",\n";
    out += "  \"path\": " + quote(proxy_path) + ",\n";
    out += "  \"type\": " + quote("stdio") + ",\n";
    out += "  \"allowed_origins\": [\n";
    bool first = true;
    for (auto id : companion::kExtensionIds) {
        // The separator goes before every origin but the first, so the last one has no trailing
        // comma, which JSON forbids.
        if (!first) out += ",\n";
        first = false;
        out += "    " + quote("chrome-extension://" + std::string(id) + "/");
    }
    out += "\n  ]\n}";
    return out;
}

void refresh_with(const std::optional<std::filesystem::path>& proxy, const std::optional<std::filesystem::path>& root) {
    if (!proxy) {
        logging::error(kLogTarget, "native messaging manifests: cannot locate the proxy");
        return;
    }
    if (!root) {
        logging::error(kLogTarget, "native messaging manifests: no profile root");
        return;
    }
    const std::string text = render(proxy->string());
    std::vector<std::string_view> written;
    for (const auto& b : kBrowsers) {
        const auto profile = *root / b.profile_root;
        std::error_code ec;
        // A profile that is not there means nothing to install for. Without this test, install
        // would create the whole directory chain for a browser that is absent.
        if (!std::filesystem::is_directory(profile, ec)) continue;
        // One browser's failure is logged and the loop goes on, so it cannot keep the others from
        // getting their manifest.
        if (auto e = install(profile, text); !e.empty()) {
            logging::warn(kLogTarget, "native messaging manifest for " + std::string(b.name) + ": " + e);
            continue;
        }
        written.push_back(b.name);
    }
    if (written.empty()) {
        logging::info(kLogTarget, "native messaging manifests: no supported browser found");
        return;
    }
    std::string names = "[";
    // Builds a list such as ["Chrome", "Brave"] for the log line.
    for (std::size_t i = 0; i < written.size(); ++i) names += (i ? ", " : "") + debug_quote(written[i]);
    names += "]";
    logging::info(kLogTarget,
                  "native messaging manifests: installed for " + names + " -> " + debug_quote(proxy->string()));
}

void refresh() { refresh_with(proxy_beside_executable(), config_root()); }

}  // namespace manifest
