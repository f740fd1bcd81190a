// The walk over a KDBX 4 database's XML document: one pass in document order, keeping the string fields of
// live entries and dropping history copies and the recycle bin, while every protected value still takes its
// bytes of the inner stream.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/kdbx.hpp"
#include "vault_crypto/utf8.hpp"
#include "xml_pull.hpp"

namespace vault_crypto::kdbx {
namespace {

CryptoError corrupt(std::string_view detail) { return CryptoError("KDBX_CORRUPT:" + std::string(detail)); }

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// ChaCha20 keyed from SHA-512 of the inner stream key; one keystream for the whole document.
class InnerStream {
  public:
    explicit InnerStream(ByteView key) : ctx_(EVP_CIPHER_CTX_new()) {
        std::array<std::uint8_t, SHA512_DIGEST_LENGTH> digest{};
        unsigned int len = 0;
        EVP_Digest(key.data(), key.size(), digest.data(), &len, EVP_sha512(), nullptr);
        // OpenSSL's IV: a 32-bit block counter (0) followed by the 96-bit nonce.
        std::array<std::uint8_t, 16> iv{};
        std::copy(digest.begin() + 32, digest.begin() + 44, iv.begin() + 4);
        ok_ = ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_chacha20(), nullptr, digest.data(), iv.data()) == 1;
        secure_zero(digest.data(), digest.size());
        secure_zero(iv.data(), iv.size());
    }

    bool apply(SecretBytes& bytes) {
        int written = 0;
        return ok_ &&
               EVP_DecryptUpdate(ctx_.get(), bytes.data(), &written, bytes.data(), static_cast<int>(bytes.size())) ==
                   1 &&
               static_cast<std::size_t>(written) == bytes.size();
    }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
    bool ok_ = false;
};

enum class Mode { None, Key, Value, GroupName, Tags };

// What the walk holds, charged as it grows against a budget from the document's size: without it a document of
// empty entries, bare values or deep nesting holds tens of times its own size however small the gzip cap keeps it.
// A real database holds well under its size; nesting is handed back when its element ends.
class Budget {
  public:
    explicit Budget(std::size_t doc_size) : left_(doc_size * 2 + (1u << 20)) {}
    bool take(std::size_t n) {
        if (n > left_) return false;
        left_ -= n;
        return true;
    }
    void give(std::size_t n) { left_ += n; }

  private:
    std::size_t left_;
};

// A level of nesting: a name on the pull reader's stack, and a group or an entry on the walk's own.
constexpr std::size_t kLevel = sizeof(std::string_view);
constexpr std::size_t kGroupLevel = kLevel + sizeof(std::string);
constexpr std::size_t kEntryLevel = kLevel + sizeof(std::vector<OutString>);
// Kept entries are charged twice their size: the list of them doubles as it grows.
constexpr std::size_t kKeptEntry = 2 * sizeof(OutEntry);
constexpr std::size_t string_cost(std::size_t key, std::size_t value) { return sizeof(OutString) + key + value; }

// A text that may hold a secret: wiped whenever it is replaced and when the walk ends.
struct WipedText {
    std::string s;
    ~WipedText() { wipe(s); }
    void clear() { secure_zero(s.data(), s.size()), s.clear(); }
};

}  // namespace

bool is_protected_value(std::string_view attributes) {
    bool found = false;
    xml::for_each_attribute(attributes, [&](std::string_view name, std::string_view value) {
        if (name == "Protected" && value == "True") found = true;
    });
    return found;
}

bool inside_recycle_bin(std::span<const std::string> groups) {
    for (const auto& g : groups)
        if (g == "Recycle Bin") return true;
    return false;
}

std::string group_path_names(std::span<const std::string> groups) {
    std::string path;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (groups[i].empty()) continue;
        if (!path.empty()) path.push_back('/');
        path += groups[i];
    }
    return path;
}

CryptoResult<Entries> parse_inner_xml(ByteView xml_bytes, ByteView inner_stream_key) {
    InnerStream stream(inner_stream_key);
    xml::Pull reader(std::string_view(reinterpret_cast<const char*>(xml_bytes.data()), xml_bytes.size()));

    std::vector<std::string> groups;
    std::vector<std::vector<OutString>> open_entries;
    std::size_t history = 0;
    Mode mode = Mode::None;
    std::string key;
    WipedText value, text;
    bool protect = false;
    Entries out;
    Budget budget(xml_bytes.size());
    auto too_big = [] { return fail(corrupt("xml")); };

    while (true) {
        const xml::Event ev = reader.next();
        if (ev == xml::Event::Eof) break;
        if (ev == xml::Event::Error) return fail(corrupt("xml"));
        if (ev == xml::Event::Empty) continue;
        const std::string_view name = reader.name();

        if (ev == xml::Event::Text) {
            text.clear();
            // Unescaping only shrinks a text: reserved once, the buffer is never regrown with a value in it.
            text.s.reserve(reader.text().size());
            if (!xml::unescape(reader.text(), text.s)) return fail(corrupt("xml unescape"));
            switch (mode) {
                case Mode::Key:
                    key = text.s;
                    break;
                case Mode::Value:
                case Mode::Tags:
                    value.clear();
                    value.s = text.s;
                    break;
                case Mode::GroupName:
                    if (!budget.take(text.s.size())) return too_big();
                    if (!groups.empty()) groups.back() = text.s;
                    break;
                case Mode::None:
                    break;
            }
        } else if (ev == xml::Event::Start) {
            const std::size_t level = name == "Group" ? kGroupLevel : name == "Entry" ? kEntryLevel : kLevel;
            if (!budget.take(level)) return too_big();
            if (name == "Group") {
                groups.emplace_back();
            } else if (name == "Entry") {
                open_entries.emplace_back();
            } else if (name == "History") {
                ++history;
            } else if (name == "Key") {
                key.clear();
                mode = Mode::Key;
            } else if (name == "Name") {
                if (open_entries.empty()) mode = Mode::GroupName;
            } else if (name == "Value") {
                value.clear();
                protect = is_protected_value(reader.attributes());
                mode = Mode::Value;
            } else if (name == "Tags") {
                if (!open_entries.empty()) {
                    value.clear();
                    mode = Mode::Tags;
                }
            }
        } else if (name == "Group") {
            budget.give(kGroupLevel);
            if (!groups.empty()) groups.pop_back();
        } else if (name == "Entry") {
            budget.give(kEntryLevel);
            if (open_entries.empty()) continue;
            std::vector<OutString> strings = std::move(open_entries.back());
            open_entries.pop_back();
            if (open_entries.empty() && history == 0 && !inside_recycle_bin(groups)) {
                std::string path = group_path_names(groups);
                const std::size_t cost = kKeptEntry + (path.empty() ? 0 : string_cost(5, path.size()));
                if (!budget.take(cost)) return too_big();
                if (!path.empty()) strings.push_back(OutString{"Group", SecretText(std::move(path)), false});
                out.push_back(OutEntry{std::move(strings)});
            }
        } else if (name == "History") {
            budget.give(kLevel);
            if (history > 0) --history;
        } else if (name == "Key" || name == "Name") {
            budget.give(kLevel);
            mode = Mode::None;
        } else if (name == "Value") {
            budget.give(kLevel);
            SecretText plain;
            if (protect && !value.s.empty()) {
                SecretBytes bytes;
                if (!base64::decode_into(value.s, bytes)) return fail(corrupt("b64"));
                if (!stream.apply(bytes)) return fail(corrupt("xml"));
                if (utf8_error(bytes)) return fail(corrupt("protected utf8"));
                plain = SecretText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            } else {
                plain = SecretText(std::string_view(value.s));
            }
            if (!open_entries.empty()) {
                if (!budget.take(string_cost(key.size(), plain.size()))) return too_big();
                open_entries.back().push_back(OutString{key, std::move(plain), protect});
            }
            mode = Mode::None;
        } else if (name == "Tags") {
            budget.give(kLevel);
            if (mode == Mode::Tags) {
                if (!open_entries.empty() && !value.s.empty()) {
                    if (!budget.take(string_cost(4, value.s.size()))) return too_big();
                    open_entries.back().push_back(OutString{"Tags", SecretText(std::string_view(value.s)), false});
                }
                mode = Mode::None;
            }
        } else {
            budget.give(kLevel);
        }
    }
    return out;
}

std::string to_json(const Entries& entries) {
    // Sized exactly, so no regrowth leaves a copy of the values behind in freed memory.
    std::size_t size = 2;
    for (const auto& e : entries) {
        size += 15;  // {"strings":[]},
        for (const auto& s : e.strings) size += 38 + json_quoted_size(s.key) + json_quoted_size(s.value.view());
    }
    std::string out;
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out.push_back(',');
        out += "{\"strings\":[";
        const auto& strings = entries[i].strings;
        for (std::size_t j = 0; j < strings.size(); ++j) {
            if (j) out.push_back(',');
            out += "{\"key\":";
            json_quote_into(out, strings[j].key);
            out += ",\"value\":";
            json_quote_into(out, strings[j].value.view());
            out += strings[j].is_protected ? ",\"protected\":true}" : ",\"protected\":false}";
        }
        out += "]}";
    }
    out.push_back(']');
    return out;
}

}  // namespace vault_crypto::kdbx
