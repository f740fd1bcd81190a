/*
 * Keeps an in-memory list of vault entries and answers lookups on it. JSON is first turned into
 * entries by read_entries, link_set_index then replaces the whole list, and the searches read it.
 * One process-wide list with one mutex is shared by these calls, and each of them holds the lock
 * while it touches the entries. The two searches give out summaries of id, name and username; a
 * full entry with its secrets comes only from secret_for.
 */
#include "index_store.hpp"

#include <algorithm>
#include <mutex>

namespace index_store {
namespace {

struct Index {
    std::mutex mu;
    std::vector<IndexEntry> entries;
};

Index& INDEX() {
    static auto* index = new Index;  // never destroyed: the browser link's threads may outlive main
    return *index;
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// Words a value for error messages. Strings are named without their content, while numbers and
// booleans appear with their value.
std::string type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        default:
            return "integer `" + v.dump() + "`";
    }
}

vault_crypto::Status read_text(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return vault_crypto::err("invalid type: " + type_name(v) + ", expected a string");
    out = v.get<std::string>();
    return vault_crypto::ok_status();
}

// Field `i` of the record, in declared order.
vault_crypto::Status read_field(IndexEntry& e, int i, const nlohmann::json& v) {
    // The case numbers are the positions in kFields and also the positions in the array form of a
    // record, so all three have to change together.
    switch (i) {
        case 0:
            return read_text(v, e.id);
        case 1:
            return read_text(v, e.type);
        case 2:
            return read_text(v, e.name);
        case 3:
            if (!v.is_array()) return vault_crypto::err("invalid type: " + type_name(v) + ", expected a sequence");
            for (const auto& h : v) {
                std::string host;
                if (auto s = read_text(h, host); !s.ok()) return s;
                e.hostnames.push_back(std::move(host));
            }
            return vault_crypto::ok_status();
        case 4:
            return read_text(v, e.username);
        case 5:
            return read_text(v, e.password);
        case 6:
            // A null leaves totp unset, the same result as a missing field. Otherwise emplace
            // comes first, because read_text needs an existing string to write into.
            if (v.is_null()) return vault_crypto::ok_status();
            e.totp.emplace();
            return read_text(v, *e.totp);
        default:
            return vault_crypto::err("invalid length, expected struct IndexEntry with 7 elements");
    }
}

constexpr const char* kFields[] = {"id", "type", "name", "hostnames", "username", "password", "totp"};

// Folds only the field; the caller must pass a query that is already in lower case, or capitals in
// it will not match.
bool contains_folded(std::string_view field, std::string_view folded_query) {
    return ascii_lower(field).find(folded_query) != std::string::npos;
}

MatchSummary summary_of(const IndexEntry& e) { return {e.id, e.name, e.username}; }

}  // namespace

IndexEntry::~IndexEntry() {
    wipe(password);
    if (totp) wipe(*totp);
}

// Accepts each record as an object or as an array in field order. The first bad value fails the
// whole list, so a caller never gets part of it.
vault_crypto::Result<std::vector<IndexEntry>> read_entries(const nlohmann::json& entries) {
    if (!entries.is_array()) return vault_crypto::err("invalid type: " + type_name(entries) + ", expected a sequence");
    std::vector<IndexEntry> out;
    out.reserve(entries.size());
    for (const auto& element : entries) {
        IndexEntry e;
        if (element.is_object()) {
            for (int i = 0; i < 7; ++i) {
                auto it = element.find(kFields[i]);
                // A missing field keeps its default and unknown keys are not looked at, so an
                // empty object is a valid entry.
                if (it == element.end()) continue;
                if (auto s = read_field(e, i, *it); !s.ok()) return vault_crypto::err(s.error());
            }
        } else if (element.is_array()) {
            if (element.size() > 7)
                return vault_crypto::err("invalid length " + std::to_string(element.size()) +
                                         ", expected struct IndexEntry with 7 elements");
            // A shorter array is accepted too: one with two elements fills id and type and leaves
            // the rest at their defaults.
            for (std::size_t i = 0; i < element.size(); ++i)
                if (auto s = read_field(e, static_cast<int>(i), element[i]); !s.ok())
                    return vault_crypto::err(s.error());
        } else {
            return vault_crypto::err("invalid type: " + type_name(element) + ", expected struct IndexEntry");
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Changes only A to Z. Bytes of multi-byte UTF-8 characters stay as they are, so É and é remain
// different in searches.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into s, so the caller's text must outlive the result. Text of nothing but white
// space gives an empty view.
std::string_view trim_unicode(std::string_view s) {
    // Length of the Unicode white-space character starting at p, or 0.
    auto space_at = [&](std::size_t p) -> std::size_t {
        // Answers 0 past the end, which matches none of the byte patterns, so a sequence cut off
        // at the end is not taken for a space.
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
        // The length must reach exactly to end. For a space followed by a stray 0x80, p steps back
        // to the space, but p + 1 is not end, so trimming stops there.
        if (n == 0 || p + n != end) break;
        end = p;
    }
    return s.substr(start, end - start);
}

void link_set_index(std::vector<IndexEntry> entries) {
    auto& index = INDEX();
    // Declared outside the locked block, so the previous entries are wiped and freed after the
    // mutex is released and other threads do not wait for it.
    std::vector<IndexEntry> old;
    {
        std::lock_guard lock(index.mu);
        old.swap(index.entries);
        index.entries = std::move(entries);
    }
}

void link_clear_index() { link_set_index({}); }

std::vector<MatchSummary> spotlight_search(std::string_view query, std::uint64_t limit) {
    std::string_view trimmed = trim_unicode(query);
    // An empty query would be found in every field, so it is answered here with no hits.
    if (trimmed.empty()) return {};
    const std::string q = ascii_lower(trimmed);
    struct Hit {
        int cls;
        const IndexEntry* entry;
    };
    auto& index = INDEX();
    std::lock_guard lock(index.mu);
    std::vector<Hit> hits;
    for (const auto& e : index.entries) {
        // The class is the best place of a match: 0 for the name, 1 for a hostname, 2 for the
        // username, -1 for none. A query found in both name and username counts once, as 0.
        int cls = -1;
        if (contains_folded(e.name, q)) {
            cls = 0;
        } else if (std::any_of(e.hostnames.begin(), e.hostnames.end(),
                               [&](const std::string& h) { return contains_folded(h, q); })) {
            cls = 1;
        } else if (contains_folded(e.username, q)) {
            cls = 2;
        }
        // The hit points into index.entries, so the lock has to be held until the summaries are
        // built.
        if (cls >= 0) hits.push_back({cls, &e});
    }
    // Orders by class, then by name. Names are compared with their case, so Zoo comes before
    // apple; equal names keep their order in the index.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.cls != b.cls) return a.cls < b.cls;
        return a.entry->name < b.entry->name;  // unsigned bytes: std::string compares char_traits<char>::lt
    });
    std::vector<MatchSummary> out;
    // The limit applies after sorting, so it drops the weakest hits. A limit of 0 gives an empty
    // list.
    for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(summary_of(*hits[i].entry));
    return out;
}

// Matches a whole hostname, not a part of it: an entry for a parent domain does not answer for its
// subdomains. Only entries of type login take part.
std::vector<MatchSummary> query(std::string_view host) {
    const std::string h = ascii_lower(trim_unicode(host));
    auto& index = INDEX();
    std::lock_guard lock(index.mu);
    std::vector<MatchSummary> out;
    for (const auto& e : index.entries) {
        if (e.type != "login") continue;
        if (std::any_of(e.hostnames.begin(), e.hostnames.end(),
                        [&](const std::string& x) { return ascii_lower(x) == h; }))
            out.push_back(summary_of(e));
    }
    return out;
}

// Returns a copy, which stays usable after the lock is released. If an id occurs twice, the first
// entry wins.
std::optional<IndexEntry> secret_for(std::string_view id) {
    auto& index = INDEX();
    std::lock_guard lock(index.mu);
    for (const auto& e : index.entries)
        if (e.id == id) return e;
    return std::nullopt;
}

}  // namespace index_store
