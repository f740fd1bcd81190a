#include "vault/vault_payload.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "json/json_text.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/entry_batch.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/large_pages.hpp"

namespace vault_payload {
namespace {

using json_text::Member;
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
    auto members = json_text::scan_members(raw);
    if (!members.ok()) return std::nullopt;
    return std::move(members.value());
}

// The elements of the array at `start` (t[start] == '['), a member's value, as raw spans; `end` is set past it. None
// when the array does not read to its end (a record left out here would be lost from the next save).
std::optional<std::vector<std::string_view>> elements_at(std::string_view t, std::size_t start, std::size_t& end) {
    std::vector<std::string_view> out;
    std::size_t p = t.find_first_not_of(kSpace, start + 1);
    if (p != std::string_view::npos && t[p] == ']') {
        end = p + 1;
        return out;
    }
    while (p != std::string_view::npos) {
        auto next = json_text::skip_value(t, p, 2);
        if (!next) return std::nullopt;
        out.push_back(t.substr(p, *next - p));
        p = t.find_first_not_of(kSpace, *next);
        if (p == std::string_view::npos) break;
        if (t[p] == ']') {
            end = p + 1;
            return out;
        }
        if (t[p] != ',') break;
        p = t.find_first_not_of(kSpace, p + 1);
    }
    return std::nullopt;
}

// The members of a payload and the records of its entries array, in one pass: they are most of the text, which
// object_members and a second walk would read twice. None when the text is not one object.
struct Top {
    std::vector<Member> members;
    // Those of the last `entries` member (the one `find` gives), when it is an array.
    std::optional<std::vector<std::string_view>> records;
};

std::optional<Top> top_level(std::string_view t) {
    Top top;
    std::size_t p = t.find_first_not_of(kSpace);
    if (p == std::string_view::npos || t[p] != '{') return std::nullopt;
    p = t.find_first_not_of(kSpace, p + 1);
    if (p != std::string_view::npos && t[p] == '}')
        return t.find_first_not_of(kSpace, p + 1) == std::string_view::npos ? std::optional<Top>(std::move(top))
                                                                            : std::nullopt;
    while (p != std::string_view::npos && t[p] == '"') {
        const auto key_end = json_text::skip_value(t, p);
        auto key = key_end ? json_text::read_string(t.substr(p, *key_end - p)) : std::nullopt;
        if (!key) return std::nullopt;
        p = t.find_first_not_of(kSpace, *key_end);
        if (p == std::string_view::npos || t[p] != ':') return std::nullopt;
        const std::size_t start = t.find_first_not_of(kSpace, p + 1);
        if (start == std::string_view::npos) return std::nullopt;
        std::size_t end = 0;
        if (*key == "entries") {
            top.records.reset();
            if (t[start] == '[') {
                top.records = elements_at(t, start, end);
                if (!top.records) return std::nullopt;
            }
        }
        if (end == 0) {
            auto skipped = json_text::skip_value(t, start, 1);
            if (!skipped) return std::nullopt;
            end = *skipped;
        }
        top.members.push_back(Member{std::move(*key), t.substr(start, end - start)});
        p = t.find_first_not_of(kSpace, end);
        if (p == std::string_view::npos) return std::nullopt;
        if (t[p] == '}') {
            if (t.find_first_not_of(kSpace, p + 1) != std::string_view::npos) return std::nullopt;
            return top;
        }
        if (t[p] != ',') return std::nullopt;
        p = t.find_first_not_of(kSpace, p + 1);
    }
    return std::nullopt;
}

// An opened entry text that is one JSON object (white space around it allowed): the object's own text.
std::optional<std::string_view> object_text(std::string_view text) {
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
    auto end = json_text::skip_value(text, start);
    if (!end || text.find_first_not_of(kSpace, *end) != std::string_view::npos) return std::nullopt;
    return text.substr(start, *end - start);
}

// A record's four Base64 texts. Each is a view of the payload text when it needs no unescaping (as written,
// always), else of its unescaped copy in `store`.
struct Sealed {
    std::string_view wrapped_dek, dek_iv, ciphertext, iv;
    std::array<std::string, 4> store;
};

// Whether a text has neither a backslash nor a byte past ASCII, eight bytes at a time (Base64 of a whole entry).
bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        if (((word | ((backslash - kOnes) & ~backslash)) & kHighs) != 0) return false;
    }
    return std::none_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                        [](char c) { return c == '\\' || (c & 0x80) != 0; });
}

// A string member's text as read_string gives it, without a copy when there is nothing to unescape.
std::optional<std::string_view> text_of(std::string_view raw, std::string& store) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        // The scanner has refused control characters; plain ASCII then reads as itself.
        if (plain_ascii(inner)) return inner;
    }
    auto text = json_text::read_string(raw);
    if (!text) return std::nullopt;
    store = std::move(*text);
    return store;
}

// The four Base64 texts of a sealed record's members into `s`; false when one is missing or not a string.
bool sealed_of(const std::vector<Member>& members, Sealed& s) {
    std::size_t i = 0;
    for (auto [key, out] : {std::pair{"wrappedDek", &s.wrapped_dek}, std::pair{"dekIv", &s.dek_iv},
                            std::pair{"ciphertext", &s.ciphertext}, std::pair{"iv", &s.iv}}) {
        const Member* m = find(members, key);
        auto text = m != nullptr ? text_of(m->value, s.store[i++]) : std::nullopt;
        if (!text) return false;
        *out = *text;
    }
    return true;
}

// The id (a string) and the stamp (an object) every record carries, as their raw texts.
std::optional<std::string> id_and_stamp(const std::vector<Member>& members, std::string_view& id,
                                        std::string_view& hlc) {
    const Member* i = find(members, "id");
    if (i == nullptr || !starts_with(i->value, '"') || !json_text::read_string(i->value))
        return "id: expected a string";
    const Member* h = find(members, "hlc");
    if (h == nullptr || !starts_with(h->value, '{')) return "hlc: expected a map";
    id = i->value;
    hlc = h->value;
    return std::nullopt;
}

void write_sealed(std::string& out, const Sealed& s) {
    out += R"("wrappedDek":)";
    vault_crypto::json_quote_into(out, s.wrapped_dek);
    out += R"(,"dekIv":)";
    vault_crypto::json_quote_into(out, s.dek_iv);
    out += R"(,"ciphertext":)";
    vault_crypto::json_quote_into(out, s.ciphertext);
    out += R"(,"iv":)";
    vault_crypto::json_quote_into(out, s.iv);
}

void write_base64(std::string& out, std::string_view key, std::span<const std::uint8_t> bytes) {
    out += key;
    out += '"';
    vault_crypto::base64::encode_into(out, bytes);
    out += '"';
}

// ---- records spread over threads ----

// Each thread takes at least this many records, and there are at most this many threads.
constexpr std::size_t kMinRun = 64;
constexpr unsigned kMaxWorkers = 8;

// Consecutive records handled by one thread: their text, or the failure of the first of them that fails. The text
// may hold opened entries.
struct Run {
    std::size_t begin = 0, end = 0;
    std::string text;
    std::optional<std::string> failure;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { vault_crypto::wipe(text); }
};

unsigned workers_for(std::size_t records, Threads threads) {
    std::size_t workers = threads.count;
    if (workers == 0) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        workers = std::min<std::size_t>({cores, kMaxWorkers, records / kMinRun});
    }
    return static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(records, 1)));
}

// The lowest failing record so far: threads stop at records past it, whose outcome no longer matters.
class FirstFailure {
  public:
    bool before(std::size_t n) const { return at_.load(std::memory_order_relaxed) < n; }
    void note(std::size_t n) {
        std::size_t seen = at_.load(std::memory_order_relaxed);
        while (n < seen && !at_.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }

  private:
    std::atomic<std::size_t> at_{std::numeric_limits<std::size_t>::max()};
};

// Calls `work(run, first_failure)` for consecutive runs of `records`, one thread each (this one included), and
// answers the runs in payload order once every thread has ended. The first run with a failure is the outcome:
// every run before it is complete. Each run's text is sized here to `capacity(begin, end)`: a regrowth would leave
// copies of opened entries in freed memory, and a text grown on its own thread would sit in that thread's arena,
// which keeps its free space when the program trims its heap.
template <typename Capacity, typename Work>
std::vector<Run> in_runs(std::size_t records, Threads threads, Capacity capacity, Work work) {
    const unsigned count = workers_for(records, threads);
    std::vector<Run> runs(count);
    for (unsigned i = 0; i < count; ++i) {
        runs[i].begin = records * i / count;
        runs[i].end = records * (i + 1) / count;
        vault_crypto::reserve_large(runs[i].text, capacity(runs[i].begin, runs[i].end));
    }
    FirstFailure first_failure;
    std::vector<std::exception_ptr> thrown(count);
    auto body = [&](unsigned i) {
        try {
            work(runs[i], first_failure);
        } catch (...) {
            thrown[i] = std::current_exception();
            first_failure.note(0);
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(count);
        unsigned started = 1;
        try {
            for (; started < count; ++started) helpers.emplace_back(body, started);
        } catch (const std::system_error&) {
            // No thread to be had: the rest runs here.
        }
        body(0);
        for (unsigned i = started; i < count; ++i) body(i);
    }
    for (auto& e : thrown)
        if (e) std::rethrow_exception(e);
    return runs;
}

template <typename Record>
void run_records(std::span<const std::string_view> records, Run& run, FirstFailure& first_failure, Record record) {
    for (std::size_t n = run.begin; n < run.end; ++n) {
        if (first_failure.before(n)) return;
        if (!run.text.empty()) run.text += ',';
        if (auto failure = record(n, records[n], run.text)) {
            run.failure = std::move(failure);
            first_failure.note(n);
            return;
        }
    }
}

// The raw size of records [begin, end), which all lie in one payload text.
std::size_t span_size(std::span<const std::string_view> records, std::size_t begin, std::size_t end) {
    if (begin == end) return 0;
    return static_cast<std::size_t>(records[end - 1].data() + records[end - 1].size() - records[begin].data());
}

// The runs' texts in order as the entries array's elements, or the first failure.
std::optional<std::string> join(json_text::Writer& w, const std::vector<Run>& runs) {
    for (const auto& run : runs)
        if (run.failure) return run.failure;
    for (const auto& run : runs)
        if (!run.text.empty()) w.raw(run.text);
    return std::nullopt;
}

}  // namespace

Result<SecretText> open_entries(const vault_crypto::VekSlot& vek, std::span<const std::uint8_t> iv,
                                std::span<const std::uint8_t> ciphertext, Threads threads,
                                const std::function<void()>& sealed_read) {
    // One hold of the slot for the whole: it cannot be emptied between the payload and its entries.
    const vault_crypto::EntryBatch batch(vek);
    auto plain = batch.open_bytes(iv, ciphertext);
    if (sealed_read) sealed_read();
    if (!plain) return err(plain.error().display());
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    auto top = top_level(text);
    if (!top) return err(invalid("<root>", "expected a map"));
    if (!top->records) return err(invalid("entries", "expected a sequence"));
    const std::span<const std::string_view> records = *top->records;

    auto open_record = [&](vault_crypto::EntryCipher& cipher, std::size_t n, std::string_view raw,
                           std::string& out) -> std::optional<std::string> {
        auto members = object_members(raw);
        if (!members) return invalid_record(n, "expected a map");
        std::string_view id, hlc;
        if (auto complaint = id_and_stamp(*members, id, hlc)) return invalid_record(n, *complaint);
        Sealed sealed;
        if (!sealed_of(*members, sealed)) return invalid_record(n, "expected the sealed fields as strings");
        // Each record on a line of its own: the pages read a large vault a few hundred lines at a time, between
        // which their window keeps painting.
        out += '\n';
        out += R"({"id":)";
        out += id;
        out += R"(,"hlc":)";
        out += hlc;
        auto opened = cipher.open(sealed.ciphertext, sealed.iv, sealed.wrapped_dek, sealed.dek_iv);
        if (auto object = opened ? object_text(*opened) : std::nullopt) {
            out += R"(,"entry":)";
            out += *object;
        } else {
            out += R"(,"sealed":{)";
            write_sealed(out, sealed);
            out += '}';
        }
        out += '}';
        return std::nullopt;
    };
    // An opened entry is no longer than its sealed record.
    const auto capacity = [&](std::size_t begin, std::size_t end) {
        return span_size(records, begin, end) + (end - begin) * 16 + 64;
    };
    auto runs = in_runs(records.size(), threads, capacity, [&](Run& run, FirstFailure& first_failure) {
        vault_crypto::EntryCipher cipher(batch);
        run_records(records, run, first_failure, [&](std::size_t n, std::string_view raw, std::string& out) {
            return open_record(cipher, n, raw, out);
        });
    });

    const Member* tombstones_member = find(top->members, "tombstones");
    const Member* settings_member = find(top->members, "settings");
    const std::optional<SecretText> tombstones =
        tombstones_member ? std::optional<SecretText>(std::in_place, tombstones_member->value) : std::nullopt;
    const std::optional<SecretText> settings =
        settings_member ? std::optional<SecretText>(std::in_place, settings_member->value) : std::nullopt;
    // The opened payload is no longer read (the runs hold the entries): wiped and freed before the whole is joined,
    // whose text then takes its pages.
    top.reset();
    { vault_crypto::SecretBytes{}.swap(*plain); }
    std::size_t size = 64;
    for (const auto& run : runs) size += run.text.size() + 1;
    for (const auto* m : {&tombstones, &settings})
        if (*m) size += (*m)->view().size() + 16;
    json_text::Writer w;
    w.reserve(size);
    w.begin_object().key("entries").begin_array();
    if (auto failure = join(w, runs)) return err(std::move(*failure));
    w.end_array();
    if (tombstones) w.key("tombstones").raw(tombstones->view());
    if (settings) w.key("settings").raw(settings->view());
    w.end_object();
    return SecretText(w.take());
}

Result<vault_crypto::SealedBytes> seal_entries(const vault_crypto::VekSlot& vek, std::string_view pages_form,
                                               Threads threads) {
    auto top = top_level(pages_form);
    if (!top) return err(invalid("<root>", "expected a map"));
    if (!top->records) return err(invalid("entries", "expected a sequence"));
    const Member* tombstones = find(top->members, "tombstones");
    if (tombstones == nullptr || !starts_with(tombstones->value, '['))
        return err(invalid("tombstones", "expected a sequence"));
    const Member* settings = find(top->members, "settings");
    if (settings != nullptr && !starts_with(settings->value, '{')) return err(invalid("settings", "expected a map"));
    const std::span<const std::string_view> records = *top->records;

    // One hold of the slot for the whole: every entry and the payload are sealed with one key.
    const vault_crypto::EntryBatch batch(vek);
    auto seal_record = [&](vault_crypto::EntryCipher& cipher, std::size_t n, std::string_view raw,
                           std::string& out) -> std::optional<std::string> {
        auto members = object_members(raw);
        if (!members) return invalid_record(n, "expected a map");
        std::string_view id, hlc;
        if (auto complaint = id_and_stamp(*members, id, hlc)) return invalid_record(n, *complaint);
        out += R"({"id":)";
        out += id;
        if (const Member* entry = find(*members, "entry")) {
            if (!starts_with(entry->value, '{')) return invalid_record(n, "entry: expected a map");
            // Every entry under a fresh data key, changed or not.
            auto one = cipher.seal(entry->value);
            if (!one) return one.error().display();
            write_base64(out, R"(,"wrappedDek":)", one->wrapped_dek);
            write_base64(out, R"(,"dekIv":)", one->dek_iv);
            write_base64(out, R"(,"ciphertext":)", one->ciphertext);
            write_base64(out, R"(,"iv":)", one->iv);
        } else if (const Member* kept = find(*members, "sealed")) {
            auto kept_members = object_members(kept->value);
            Sealed sealed;
            if (!kept_members || !sealed_of(*kept_members, sealed))
                return invalid_record(n, "sealed: expected the sealed fields as strings");
            out += ',';
            write_sealed(out, sealed);
        } else {
            return invalid_record(n, "expected `entry` or `sealed`");
        }
        out += R"(,"hlc":)";
        out += hlc;
        out += '}';
        return std::nullopt;
    };
    // Base64 makes each entry a third longer; the rest of a record is under 200 bytes.
    const auto capacity = [&](std::size_t begin, std::size_t end) {
        return span_size(records, begin, end) / 3 * 4 + (end - begin) * 200 + 64;
    };
    auto runs = in_runs(records.size(), threads, capacity, [&](Run& run, FirstFailure& first_failure) {
        vault_crypto::EntryCipher cipher(batch, run.end - run.begin);
        run_records(records, run, first_failure, [&](std::size_t n, std::string_view raw, std::string& out) {
            return seal_record(cipher, n, raw, out);
        });
    });

    for (const auto& run : runs)
        if (run.failure) return err(*run.failure);
    // Sealed as the pieces it was written in: the joined text would be another copy of the whole payload.
    constexpr std::string_view head = R"({"entries":[)";
    std::string tail = R"(],"tombstones":)";
    tail += tombstones->value;
    if (settings != nullptr) {
        tail += R"(,"settings":)";
        tail += settings->value;
    }
    tail += '}';
    std::vector<std::string_view> pieces = {head};
    for (const auto& run : runs) {
        if (run.text.empty()) continue;
        if (pieces.size() > 1) pieces.emplace_back(",");
        pieces.emplace_back(run.text);
    }
    pieces.emplace_back(tail);
    auto sealed = batch.seal_bytes(pieces);
    vault_crypto::wipe(tail);
    if (!sealed) return err(sealed.error().display());
    return std::move(sealed.value());
}

}  // namespace vault_payload
