/*
 * Turns the entries pushed by the pages into an in-memory list and answers searches, host queries
 * and password copies from it. `read_entries` parses the JSON into `IndexEntry` values.
 * `Index::set` stores them beside folded copies at matching positions, and both lists are guarded
 * by one mutex. `search` and `query` compare against the folded copies but build their summaries
 * from the originals, so no secret leaves through them. `copy_password` fetches the secret, writes
 * the clipboard, raises a shared copy counter and arms a timer that clears the clipboard only if
 * that copy is still the latest.
 */
#include "quick_search/index_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "json/json_text.hpp"
#include "shell/app_handle.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/secure.hpp"

namespace index_store {
namespace {

using vault_crypto::err;
using vault_crypto::Status;
namespace json = json_text;

// Judges the value by its first character, so `raw` must begin at the value itself, without
// leading white space. `out` is assigned only on success.
Status read_text(std::string_view raw, std::string& out) {
    if (!raw.starts_with('"')) return err("invalid type: " + json::describe(raw) + ", expected a string");
    auto s = json::read_string(raw);
    if (!s) return err("invalid unicode in string");
    out = std::move(*s);
    return vault_crypto::ok_status();
}

// Field `i` of the record, in declared order. A field given twice keeps its last value.
Status read_field(IndexEntry& e, std::size_t i, std::string_view v) {
    switch (i) {
        case 0:
            return read_text(v, e.id);
        case 1:
            return read_text(v, e.type);
        case 2:
            return read_text(v, e.name);
        case 3:
            if (!v.starts_with('[')) return err("invalid type: " + json::describe(v) + ", expected a sequence");
            // Emptied first so that a repeated field replaces the earlier hosts instead of adding
            // to them.
            e.hostnames.clear();
            return json::for_each_element(v, [&](std::size_t, std::string_view h) {
                std::string host;
                auto s = read_text(h, host);
                if (s.ok()) e.hostnames.push_back(std::move(host));
                return s;
            });
        case 4:
            return read_text(v, e.username);
        case 5:
            return read_text(v, e.password);
        case 6:
            // Only this field accepts null, which also undoes a value given earlier in the same
            // record.
            if (json::is_null(v)) {
                e.totp.reset();
                return vault_crypto::ok_status();
            }
            e.totp.emplace();
            return read_text(v, *e.totp);
        default:
            return err("invalid length, expected struct IndexEntry with 7 elements");
    }
}

// The position here is the case number in `read_field` and the place of the value in an array
// record, so the two must change together: "username" is index 4 and case 4.
constexpr const char* kFields[] = {"id", "type", "name", "hostnames", "username", "password", "totp"};

bool contains(std::string_view folded_field, std::string_view folded_query) {
    return folded_field.find(folded_query) != std::string_view::npos;
}

// A template because `Index::Folded` is private: `Index::set` names the type and this function
// never has to. The braces fill name, hostnames and username in declared order, so reordering the
// struct would mix up the fields.
template <typename Folded>
Folded fold(const IndexEntry& e) {
    Folded f{ascii_lower(e.name), {}, ascii_lower(e.username)};
    f.hostnames.reserve(e.hostnames.size());
    for (const auto& h : e.hostnames) f.hostnames.push_back(ascii_lower(h));
    return f;
}

// Unsigned bytes, a prefix first: "Zoo" before "apple", "Bank" before "Bank 2".
bool name_before(std::string_view a, std::string_view b) {
    // Only the shared length is compared; the sizes decide when it is equal. "Bank" and "Bank 2"
    // agree over 4 bytes, then 4 < 6 puts "Bank" first. An empty view may hold a null pointer,
    // which `memcmp` must not be given, hence the test of `n`.
    const std::size_t n = std::min(a.size(), b.size());
    if (n > 0)
        if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
    return a.size() < b.size();
}

MatchSummary summary_of(const IndexEntry& e) { return {e.id, e.name, e.username}; }

// Clears the clipboard if the copy of `generation` is still the latest one and the clipboard still holds `copied`.
void clear_clipboard_later(app::AppHandle& app, const std::atomic<std::uint64_t>& copies, std::uint64_t generation,
                           std::string copied) {
    // A newer copy has its own timer. If copy 1 is followed by copy 2, the first timer finds 2
    // instead of 1 and stops here, so the second password keeps its full delay.
    if (copies.load() != generation) {
        vault_crypto::wipe(copied);
        return;
    }
    // Only our own password goes: text the user copied since stays.
    app.clipboard_read([&app, copied = std::move(copied)](std::optional<std::string> now) mutable {
        if (now && *now == copied) app.clipboard_clear();
        if (now) vault_crypto::wipe(*now);
        vault_crypto::wipe(copied);
    });
}

}  // namespace

IndexEntry::~IndexEntry() {
    vault_crypto::wipe(password);
    if (totp) vault_crypto::wipe(*totp);
}

void write_matches(json_text::Writer& w, const std::vector<MatchSummary>& matches) {
    w.begin_array();
    for (const auto& m : matches)
        w.begin_object()
            .key("id")
            .string(m.id)
            .key("name")
            .string(m.name)
            .key("secondary")
            .string(m.secondary)
            .end_object();
    w.end_array();
}

vault_crypto::Result<std::vector<IndexEntry>> read_entries(std::string_view raw) {
    // The check below looks at the first character only, so leading white space has to go first.
    // Empty input fails that check and is reported as a wrong type.
    raw = raw.substr(json::skip_space(raw, 0));
    if (!raw.starts_with('[')) return err("invalid type: " + json::describe(raw) + ", expected a sequence");
    std::vector<IndexEntry> out;
    auto status = json::for_each_element(raw, [&](std::size_t, std::string_view element) -> Status {
        IndexEntry e;
        if (element.starts_with('{')) {
            auto s = json::for_each_member(element, [&](std::string_view key, std::string_view value) {
                for (std::size_t i = 0; i < std::size(kFields); ++i)
                    if (key == kFields[i]) return read_field(e, i, value);
                // An unknown key is ignored, and a missing one leaves its field at the default, so
                // an object record is never refused for either.
                return vault_crypto::ok_status();
            });
            if (!s.ok()) return s;
        } else if (element.starts_with('[')) {
            std::size_t count = 0;
            auto s = json::for_each_element(element, [&](std::size_t i, std::string_view v) {
                ++count;
                // Values past the seventh are counted but not read, so the error below can give
                // the real total, such as 8. A shorter array passes: three values set id, type and
                // name and leave the rest empty.
                return i < std::size(kFields) ? read_field(e, i, v) : vault_crypto::ok_status();
            });
            if (!s.ok()) return s;
            if (count > std::size(kFields))
                return err("invalid length " + std::to_string(count) + ", expected struct IndexEntry with 7 elements");
        } else {
            return err("invalid type: " + json::describe(element) + ", expected struct IndexEntry");
        }
        out.push_back(std::move(e));
        return vault_crypto::ok_status();
    });
    if (!status.ok()) return err(status.error());
    return out;
}

vault_crypto::Result<std::vector<IndexEntry>> read_entries(const nlohmann::json& entries) {
    // The dumped text is a temporary that lives until the call returns; that is enough because the
    // entries own their strings.
    return read_entries(std::string_view(entries.dump()));
}

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, stay as they are, so the
// length never changes and "É" does not match "é".
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into `s`, so it is valid only as long as the caller's text.
std::string_view trim_unicode(std::string_view s) {
    // Length of the Unicode white-space character starting at p, or 0.
    auto space_at = [&](std::size_t p) -> std::size_t {
        // Reading past the end gives 0, which no test below accepts as a second or third byte, so
        // a cut-off sequence counts as text and not as space.
        auto b = [&](std::size_t i) { return p + i < s.size() ? static_cast<unsigned char>(s[p + i]) : 0u; };
        unsigned c = b(0);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
        if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
        if (c == 0xE2 && b(1) == 0x80 &&
            ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;
        if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
        if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
        return 0;
    };
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t n = space_at(start);
        if (n == 0) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back over one character and test it.
        std::size_t p = end - 1;
        while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        std::size_t n = space_at(p);
        // The space must end exactly at `end`. With a space followed by a stray byte 0x80, the
        // step back lands on the space, but its length of 1 stops short of `end`, so nothing is
        // cut.
        if (n == 0 || p + n != end) break;
        end = p;
    }
    return s.substr(start, end - start);
}

void Index::set(std::vector<IndexEntry> entries) {
    // Folded outside the lock: searches go on against the old list meanwhile.
    std::vector<Folded> folded;
    folded.reserve(entries.size());
    for (const auto& e : entries) folded.push_back(fold<Folded>(e));
    std::vector<IndexEntry> old;
    std::vector<Folded> old_folded;
    {
        std::lock_guard lock(mu_);
        old.swap(entries_);
        old_folded.swap(folded_);
        // Both lists change under the same lock, because `search` and `query` use one index for
        // both.
        entries_ = std::move(entries);
        folded_ = std::move(folded);
    }
    // The old list (and its secrets, wiped by their destructors) goes after the lock is released.
}

void Index::clear() { set({}); }

std::vector<MatchSummary> Index::search(std::string_view query, std::uint64_t limit) const {
    std::string_view trimmed = trim_unicode(query);
    // An empty needle is found in every string, so without this a blank query would list the whole
    // index.
    if (trimmed.empty()) return {};
    const std::string q = ascii_lower(trimmed);
    struct Hit {
        int cls;
        std::size_t at;
    };
    // Held to the end, since the hits are positions in `entries_` that a concurrent `set` would
    // make invalid.
    std::lock_guard lock(mu_);
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < folded_.size(); ++i) {
        const Folded& f = folded_[i];
        // The first matching field decides, so an entry appears once under its best class: name 0,
        // host name 1, user name 2, and -1 for no match.
        int cls = -1;
        if (contains(f.name, q)) {
            cls = 0;
        } else if (std::any_of(f.hostnames.begin(), f.hostnames.end(),
                               [&](const std::string& h) { return contains(h, q); })) {
            cls = 1;
        } else if (contains(f.username, q)) {
            cls = 2;
        }
        if (cls >= 0) hits.push_back({cls, i});
    }
    const auto& entries = entries_;
    auto before = [&](const Hit& a, const Hit& b) {
        if (a.cls != b.cls) return a.cls < b.cls;
        return name_before(entries[a.at].name, entries[b.at].name);
    };
    // Only the first `limit` are wanted: a stable partial sort keeps index order among equals.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, hits.size()));
    // Keeping a short sorted list pays off only when few hits are wanted: of 40 hits, a limit of 8
    // takes this branch (8 < 10), while 10 sorts them all. Both branches must give the same order.
    if (keep < hits.size() / 4) {
        std::vector<Hit> top;
        top.reserve(keep + 1);
        for (const Hit& h : hits) {
            if (keep == 0) break;
            // Once the list is full, a hit that only ties with the last one is dropped, as the
            // earlier index wins.
            if (top.size() == keep && !before(h, top.back())) continue;
            // After every equal one already taken: they came earlier in index order.
            auto at = std::upper_bound(top.begin(), top.end(), h, before);
            top.insert(at, h);
            if (top.size() > keep) top.pop_back();
        }
        hits.swap(top);
    } else {
        std::stable_sort(hits.begin(), hits.end(), before);
        hits.resize(keep);
    }
    std::vector<MatchSummary> out;
    out.reserve(hits.size());
    for (const Hit& h : hits) out.push_back(summary_of(entries[h.at]));
    return out;
}

std::vector<MatchSummary> Index::query(std::string_view host) const {
    const std::string h = ascii_lower(trim_unicode(host));
    std::lock_guard lock(mu_);
    std::vector<MatchSummary> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (e.type != "login") continue;
        const auto& hosts = folded_[i].hostnames;
        if (std::any_of(hosts.begin(), hosts.end(), [&](const std::string& x) { return x == h; }))
            out.push_back(summary_of(e));
    }
    return out;
}

// Returns a copy, secrets included, so the caller can use it after the lock is released even if
// the index is replaced. With duplicate ids the first entry wins.
std::optional<IndexEntry> Index::secret_for(std::string_view id) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (e.id == id) return e;
    return std::nullopt;
}

unsigned clear_delay_seconds(const storage::Storage& store) {
    auto v = store.get_meta("pref.clipboardClearSeconds");
    if (!v.ok() || !v.value().is_number()) return kDefaultClearSeconds;
    const double s = v.value().get<double>();
    // Only an exact choice counts: 60 gives 60, while 45 or 60.5 falls back to the default.
    for (unsigned choice : {30u, 60u, 120u, 300u})
        if (s == choice) return choice;
    return kDefaultClearSeconds;
}

std::optional<std::string> Index::copy_password(app::AppHandle& app, std::string_view id, unsigned clear_ms) {
    if (vek_.is_locked()) return "locked";
    auto entry = secret_for(id);
    if (!entry) return "unknown entry";
    if (entry->password.empty()) return "no password";
    if (auto failed = app.clipboard_write(entry->password)) return "clipboard: " + *failed;
    // Raised only after the write succeeded, so a failed copy does not cancel the clear armed for
    // the previous one.
    const std::uint64_t generation = ++*copies_;
    // A main-loop timeout, not a sleeping thread: the clipboard is the toolkit's and lives on its loop.
    app.run_on_main_after(clear_ms,
                          [&app, copies = copies_, generation, copied = std::move(entry->password)]() mutable {
                              clear_clipboard_later(app, *copies, generation, std::move(copied));
                          });
    return std::nullopt;
}

}  // namespace index_store
