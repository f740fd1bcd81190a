#include "vault_payload.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bridge/json_text.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_payload {
namespace {

using bridge::json::Member;
using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::SecretText;

constexpr std::string_view kSpace = " \t\n\r";

std::string invalid(std::string_view where, std::string_view what) {
    return std::string(kInvalidPayload) + " (" + std::string(where) + ": " + std::string(what) + ")";
}

// The complaint about record `n`, built only when there is one.
std::string invalid_record(std::size_t n, std::string_view what) {
    return invalid("entries." + std::to_string(n), what);
}

// The last member of that key, as any JSON reader keeps it.
const Member* find(const std::vector<Member>& members, std::string_view key) {
    const Member* found = nullptr;
    for (const auto& m : members)
        if (m.key == key) found = &m;
    return found;
}

bool starts_with(std::string_view raw, char c) { return !raw.empty() && raw.front() == c; }

// The members of an object value; none when the text is not one object.
std::optional<std::vector<Member>> object_members(std::string_view raw) {
    const auto at = raw.find_first_not_of(kSpace);
    if (at == std::string_view::npos || raw[at] != '{') return std::nullopt;
    auto members = bridge::json::scan_members(raw);
    if (!members.ok()) return std::nullopt;
    return std::move(members.value());
}

// The elements of an array value, as raw spans; none when the array does not read to its end (a record left out
// here would be lost from the next save).
std::optional<std::vector<std::string_view>> elements(std::string_view raw) {
    std::vector<std::string_view> out;
    std::size_t p = raw.find_first_not_of(kSpace, 1);
    while (p != std::string_view::npos && raw[p] != ']') {
        auto end = bridge::json::skip_value(raw, p);
        if (!end) return std::nullopt;
        out.push_back(raw.substr(p, *end - p));
        p = raw.find_first_not_of(kSpace, *end);
        if (p != std::string_view::npos && raw[p] == ',') p = raw.find_first_not_of(kSpace, p + 1);
    }
    if (p == std::string_view::npos) return std::nullopt;
    return out;
}

// An opened entry text that is one JSON object (white space around it allowed): the object's own text.
std::optional<std::string_view> object_text(std::string_view text) {
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
    auto end = bridge::json::skip_value(text, start);
    if (!end || text.find_first_not_of(kSpace, *end) != std::string_view::npos) return std::nullopt;
    return text.substr(start, *end - start);
}

struct Sealed {
    std::string wrapped_dek, dek_iv, ciphertext, iv;
};

// The four Base64 texts of a sealed record's members; none when one is missing or not a string.
std::optional<Sealed> sealed_of(const std::vector<Member>& members) {
    Sealed s;
    for (auto [key, out] : {std::pair{"wrappedDek", &s.wrapped_dek}, std::pair{"dekIv", &s.dek_iv},
                            std::pair{"ciphertext", &s.ciphertext}, std::pair{"iv", &s.iv}}) {
        const Member* m = find(members, key);
        auto text = m != nullptr ? bridge::json::read_string(m->value) : std::nullopt;
        if (!text) return std::nullopt;
        *out = std::move(*text);
    }
    return s;
}

// The id (a string) and the stamp (an object) every record carries, as their raw texts.
std::optional<std::string> id_and_stamp(const std::vector<Member>& members, std::string_view& id,
                                        std::string_view& hlc) {
    const Member* i = find(members, "id");
    if (i == nullptr || !starts_with(i->value, '"') || !bridge::json::read_string(i->value))
        return "id: expected a string";
    const Member* h = find(members, "hlc");
    if (h == nullptr || !starts_with(h->value, '{')) return "hlc: expected a map";
    id = i->value;
    hlc = h->value;
    return std::nullopt;
}

void write_sealed(bridge::json::Writer& w, const Sealed& s) {
    w.key("wrappedDek").string(s.wrapped_dek).key("dekIv").string(s.dek_iv);
    w.key("ciphertext").string(s.ciphertext).key("iv").string(s.iv);
}

}  // namespace

Result<SecretText> open_entries(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext) {
    auto plain = vault_crypto::open_bytes_with_vek(iv, ciphertext);
    if (!plain) return err(plain.error().display());
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    auto top = object_members(text);
    if (!top) return err(invalid("<root>", "expected a map"));
    const Member* entries = find(*top, "entries");
    auto listed = entries != nullptr && starts_with(entries->value, '[') ? elements(entries->value) : std::nullopt;
    if (!listed) return err(invalid("entries", "expected a sequence"));
    const auto& records = *listed;

    // Sized once for the largest answer: a regrowth would leave copies of opened entries in freed memory.
    bridge::json::Writer w;
    w.reserve(text.size() + records.size() * 16 + 64);
    w.begin_object().key("entries").begin_array();
    for (std::size_t n = 0; n < records.size(); ++n) {
        auto members = object_members(records[n]);
        if (!members) return err(invalid_record(n, "expected a map"));
        std::string_view id, hlc;
        if (auto complaint = id_and_stamp(*members, id, hlc)) return err(invalid_record(n, *complaint));
        auto sealed = sealed_of(*members);
        if (!sealed) return err(invalid_record(n, "expected the sealed fields as strings"));
        w.begin_object().key("id").raw(id).key("hlc").raw(hlc);
        auto opened = vault_crypto::decrypt_entry(sealed->ciphertext, sealed->iv, sealed->wrapped_dek, sealed->dek_iv);
        // Without the key nothing opens: that is a locked vault, not a damaged record.
        if (!opened && vault_crypto::is_locked()) return err(opened.error().display());
        const SecretText entry(opened ? std::move(opened.value()) : std::string());
        if (auto object = opened ? object_text(entry.view()) : std::nullopt) {
            w.key("entry").raw(*object);
        } else {
            w.key("sealed").begin_object();
            write_sealed(w, *sealed);
            w.end_object();
        }
        w.end_object();
    }
    w.end_array();
    if (const Member* t = find(*top, "tombstones")) w.key("tombstones").raw(t->value);
    if (const Member* s = find(*top, "settings")) w.key("settings").raw(s->value);
    w.end_object();
    return SecretText(w.take());
}

Result<vault_crypto::SealedBytes> seal_entries(std::string_view pages_form) {
    auto top = object_members(pages_form);
    if (!top) return err(invalid("<root>", "expected a map"));
    const Member* entries = find(*top, "entries");
    if (entries == nullptr || !starts_with(entries->value, '[')) return err(invalid("entries", "expected a sequence"));
    const Member* tombstones = find(*top, "tombstones");
    if (tombstones == nullptr || !starts_with(tombstones->value, '['))
        return err(invalid("tombstones", "expected a sequence"));
    const Member* settings = find(*top, "settings");
    if (settings != nullptr && !starts_with(settings->value, '{')) return err(invalid("settings", "expected a map"));
    auto listed = elements(entries->value);
    if (!listed) return err(invalid("entries", "expected a sequence"));
    const auto& records = *listed;

    // Base64 makes each entry a third longer; the rest of a record is under 200 bytes.
    bridge::json::Writer w;
    w.reserve(pages_form.size() / 3 * 4 + records.size() * 200 + 64);
    w.begin_object().key("entries").begin_array();
    for (std::size_t n = 0; n < records.size(); ++n) {
        auto members = object_members(records[n]);
        if (!members) return err(invalid_record(n, "expected a map"));
        std::string_view id, hlc;
        if (auto complaint = id_and_stamp(*members, id, hlc)) return err(invalid_record(n, *complaint));
        std::optional<Sealed> sealed;
        if (const Member* entry = find(*members, "entry")) {
            if (!starts_with(entry->value, '{')) return err(invalid_record(n, "entry: expected a map"));
            // Every entry under a fresh data key, changed or not.
            auto one = vault_crypto::encrypt_entry_core(entry->value);
            if (!one) return err(one.error().display());
            sealed = Sealed{std::move(one->wrappedDek), std::move(one->dekIv), std::move(one->ciphertext),
                            std::move(one->iv)};
        } else if (const Member* kept = find(*members, "sealed")) {
            auto kept_members = object_members(kept->value);
            if (kept_members) sealed = sealed_of(*kept_members);
            if (!sealed) return err(invalid_record(n, "sealed: expected the sealed fields as strings"));
        } else {
            return err(invalid_record(n, "expected `entry` or `sealed`"));
        }
        w.begin_object().key("id").raw(id);
        write_sealed(w, *sealed);
        w.key("hlc").raw(hlc).end_object();
    }
    w.end_array();
    w.key("tombstones").raw(tombstones->value);
    if (settings != nullptr) w.key("settings").raw(settings->value);
    w.end_object();
    const SecretText payload(w.take());
    auto sealed = vault_crypto::seal_bytes_with_vek(payload.view());
    if (!sealed) return err(sealed.error().display());
    return std::move(sealed.value());
}

}  // namespace vault_payload
