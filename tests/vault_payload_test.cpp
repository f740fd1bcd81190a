// The one-pass opening and sealing of the entries payload: it reads what the per-entry commands write, writes what
// they read, keeps records that do not open, and refuses other shapes without quoting them.
#include "vault/vault_payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace {

using nlohmann::json;
using vault_crypto::SecretText;

template <typename T>
T ok(vault_crypto::Result<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error());
    return std::move(r).value();
}

template <typename T>
T ok(vault_crypto::CryptoResult<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error().display());
    return std::move(r).value();
}

json sealed_json(const vault_crypto::EncryptedPayload& p) {
    return {{"wrappedDek", p.wrappedDek}, {"dekIv", p.dekIv}, {"ciphertext", p.ciphertext}, {"iv", p.iv}};
}

json stamp(int wall) { return {{"wall", wall}, {"counter", 0}, {"node", "n1"}}; }

class VaultPayload : public ::testing::Test {
  protected:
    void SetUp() override { ok(slot_.generate_vek()); }

    // A payload as the per-entry commands write it, sealed as the vault file holds it.
    vault_crypto::SealedBytes seal_payload(const json& payload) {
        auto sealed = vault_crypto::seal_bytes_with_vek(slot_, payload.dump());
        if (!sealed) throw std::runtime_error("seal failed: " + sealed.error().display());
        return std::move(sealed.value());
    }

    json open(const vault_crypto::SealedBytes& sealed) {
        auto text = vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext);
        if (!text) throw std::runtime_error("open failed: " + text.error());
        return json::parse(text->view());
    }

    json record(const std::string& id, int wall, const std::string& text) {
        json r = sealed_json(ok(vault_crypto::encrypt_entry_core(slot_, text)));
        r["id"] = id;
        r["hlc"] = stamp(wall);
        return r;
    }

    vault_crypto::VekSlot slot_;
};

TEST_F(VaultPayload, OpensEveryEntryAndKeepsWhatDoesNotOpenSealed) {
    json foreign = record("c", 3, R"({"name":"c"})");
    foreign["wrappedDek"] = sealed_json(ok(vault_crypto::encrypt_entry_core(slot_, "x")))["wrappedDek"];
    const json payload = {
        {"entries",
         {record("a", 1, R"( {"name":"Ä \"quoted\"","tags":["x"]} )"), record("b", 2, R"(["not","an","object"])"),
          foreign, record("d", 4, R"({"name":"d"} trailing)")}},
        {"tombstones", {{{"id", "z"}, {"hlc", stamp(9)}}}},
        {"settings", {{"pref.x", {{"hlc", stamp(5)}, {"value", {1, 2}}}}}},
    };
    const json opened = open(seal_payload(payload));

    ASSERT_EQ(opened["entries"].size(), 4u);
    EXPECT_EQ(opened["entries"][0],
              json({{"id", "a"}, {"hlc", stamp(1)}, {"entry", {{"name", "Ä \"quoted\""}, {"tags", {"x"}}}}}));
    // Not an object, sealed under another key, or more than one value: kept as they were, never dropped.
    for (int i : {1, 2, 3}) {
        const json& r = opened["entries"][i];
        EXPECT_FALSE(r.contains("entry")) << i;
        json kept = payload["entries"][i];
        EXPECT_EQ(r["id"], kept["id"]);
        EXPECT_EQ(r["hlc"], kept["hlc"]);
        kept.erase("id");
        kept.erase("hlc");
        EXPECT_EQ(r["sealed"], kept) << i;
    }
    EXPECT_EQ(opened["tombstones"], payload["tombstones"]);
    EXPECT_EQ(opened["settings"], payload["settings"]);
}

// The caller may free the sealed payload once it has been read: the text is the same when its bytes are wiped and
// freed there, and that happens once, also for a payload that does not open.
TEST_F(VaultPayload, FreesNothingItStillReadsWhenTheSealedPayloadGoesEarly) {
    const json payload = {{"entries", {record("a", 1, R"({"name":"a"})"), record("b", 2, R"({"name":"b"})")}},
                          {"tombstones", {{{"id", "z"}, {"hlc", stamp(9)}}}},
                          {"settings", {{"k", {{"value", 1}}}}}};
    const auto sealed = seal_payload(payload);
    const std::string expected(ok(vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext)).view());
    for (const unsigned threads : {1u, 2u}) {
        auto iv = std::make_unique<std::vector<std::uint8_t>>(sealed.iv.begin(), sealed.iv.end());
        auto ciphertext =
            std::make_unique<std::vector<std::uint8_t>>(sealed.ciphertext.begin(), sealed.ciphertext.end());
        int calls = 0;
        auto text = vault_payload::open_entries(slot_, *iv, *ciphertext, {threads}, [&] {
            ++calls;
            std::fill(iv->begin(), iv->end(), 0);
            std::fill(ciphertext->begin(), ciphertext->end(), 0);
            iv.reset();
            ciphertext.reset();
        });
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(text->view(), expected) << threads;
    }
    std::vector<std::uint8_t> damaged(sealed.ciphertext.begin(), sealed.ciphertext.end());
    damaged[0] ^= 1;
    int calls = 0;
    EXPECT_FALSE(vault_payload::open_entries(slot_, sealed.iv, damaged, {}, [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

// The pages read a large vault a few lines at a time: each record starts a line, whichever thread opened it, and a
// line of records ends with the comma between them.
TEST_F(VaultPayload, PutsEveryRecordOnALineOfItsOwn) {
    for (const unsigned threads : {1u, 3u}) {
        json entries = json::array();
        for (int i = 0; i < 200; ++i) {
            // An escaped line end inside a value stays escaped.
            std::string text = R"({"name":"line\nbreak )";
            text.append(std::to_string(i)).append("\"}");
            entries.push_back(record(std::string(1, 'r').append(std::to_string(i)), i, text));
        }
        const auto sealed = seal_payload({{"entries", entries}, {"tombstones", json::array()}});
        auto text = vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext, {threads});
        ASSERT_TRUE(text) << text.error();
        std::vector<std::string> lines;
        std::string_view rest = text->view();
        for (auto at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n')) {
            lines.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
        lines.emplace_back(rest);
        ASSERT_EQ(lines.size(), 201u) << threads;
        EXPECT_EQ(lines[0], R"({"entries":[)");
        for (std::size_t i = 1; i < 200; ++i) {
            ASSERT_EQ(lines[i].back(), ',') << i;
            EXPECT_EQ(json::parse(lines[i].substr(0, lines[i].size() - 1))["id"],
                      std::string(1, 'r').append(std::to_string(i - 1)));
        }
        std::string tail = R"({"entries":[)";
        tail.append(lines[200]);
        const json last = json::parse(tail);
        ASSERT_EQ(last["entries"].size(), 1u);
        EXPECT_EQ(last["entries"][0]["entry"]["name"], "line\nbreak 199");
        EXPECT_EQ(last["tombstones"], json::array());
    }
}

TEST_F(VaultPayload, SealsWhatThePerEntryCommandsOpenUnderFreshKeysEveryTime) {
    const json kept = record("k", 7, R"({"name":"kept"})");
    json unreadable = kept;
    unreadable.erase("id");
    unreadable.erase("hlc");
    const json form = {
        {"entries",
         {{{"id", "a"}, {"hlc", stamp(1)}, {"entry", {{"name", "a"}, {"notes", "line\nbreak"}}}},
          {{"id", "k"}, {"hlc", stamp(7)}, {"sealed", unreadable}}}},
        {"tombstones", json::array()},
        {"settings", {{"pref.y", {{"hlc", stamp(2)}, {"value", "v"}}}}},
    };
    const auto first = ok(vault_payload::seal_entries(slot_, form.dump()));
    const auto second = ok(vault_payload::seal_entries(slot_, form.dump()));

    // Read back the way the pages read a payload without the one-pass command.
    const json payload = json::parse(ok(vault_crypto::decrypt_with_vek(slot_, vault_crypto::b64_encode(first.iv),
                                                                       vault_crypto::b64_encode(first.ciphertext))));
    ASSERT_EQ(payload["entries"].size(), 2u);
    const json& a = payload["entries"][0];
    EXPECT_EQ(a["id"], "a");
    EXPECT_EQ(a["hlc"], stamp(1));
    const vault_crypto::EncryptedPayload sealed{a["ciphertext"], a["iv"], a["wrappedDek"], a["dekIv"]};
    EXPECT_EQ(ok(vault_crypto::decrypt_entry(slot_, sealed)), form["entries"][0]["entry"].dump());
    EXPECT_EQ(payload["entries"][1], kept);
    EXPECT_EQ(payload["tombstones"], json::array());
    EXPECT_EQ(payload["settings"], form["settings"]);

    // An unchanged entry is sealed again under a new data key; the file's nonce is new too.
    const json again = open({second.iv, second.ciphertext});
    EXPECT_EQ(again["entries"][0]["entry"], form["entries"][0]["entry"]);
    const json other = json::parse(ok(vault_crypto::decrypt_with_vek(slot_, vault_crypto::b64_encode(second.iv),
                                                                     vault_crypto::b64_encode(second.ciphertext))));
    EXPECT_NE(other["entries"][0]["wrappedDek"], a["wrappedDek"]);
    EXPECT_NE(other["entries"][0]["ciphertext"], a["ciphertext"]);
    EXPECT_NE(first.iv, second.iv);
}

TEST_F(VaultPayload, RefusesOtherShapesWithoutQuotingThem) {
    const std::string secret = "s3cret-value";
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({secret}), "<root>"},
        {{{"entries", secret}, {"tombstones", json::array()}}, "entries"},
        {{{"entries", {{{"id", 5}, {"hlc", stamp(1)}, {"entry", {{"n", secret}}}}}}, {"tombstones", json::array()}},
         "entries.0"},
        {{{"entries", {{{"id", secret}, {"hlc", secret}, {"entry", json::object()}}}}, {"tombstones", json::array()}},
         "entries.0"},
    };
    for (const auto& [value, where] : cases) {
        auto sealed = vault_payload::seal_entries(slot_, value.dump());
        ASSERT_FALSE(sealed) << value.dump();
        EXPECT_EQ(sealed.error().rfind(std::string(vault_payload::kInvalidPayload) + " (" + where, 0), 0u)
            << sealed.error();
        EXPECT_EQ(sealed.error().find(secret), std::string::npos);

        // The same shapes inside a sealed payload are refused on opening, with the same care.
        const auto file = seal_payload(value);
        auto opened = vault_payload::open_entries(slot_, file.iv, file.ciphertext);
        ASSERT_FALSE(opened) << value.dump();
        EXPECT_EQ(opened.error().rfind(vault_payload::kInvalidPayload, 0), 0u) << opened.error();
        EXPECT_EQ(opened.error().find(secret), std::string::npos);
    }
    auto no_tombstones = vault_payload::seal_entries(slot_, R"({"entries":[]})");
    ASSERT_FALSE(no_tombstones);
    EXPECT_EQ(no_tombstones.error(),
              std::string(vault_payload::kInvalidPayload) + " (tombstones: expected a sequence)");
}

TEST_F(VaultPayload, AFileThatDoesNotOpenOrALockedSlotIsNotAShapeFailure) {
    auto sealed = seal_payload({{"entries", json::array()}, {"tombstones", json::array()}});
    sealed.ciphertext[3] ^= 1;
    auto damaged = vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind(vault_payload::kInvalidPayload, 0), std::string::npos);

    const auto good = seal_payload({{"entries", {record("a", 1, "{}")}}, {"tombstones", json::array()}});
    slot_.lock();
    for (const auto& error : {vault_payload::open_entries(slot_, good.iv, good.ciphertext).error(),
                              vault_payload::seal_entries(slot_, R"({"entries":[],"tombstones":[]})").error()})
        EXPECT_EQ(error, "vault is locked");
}

// A writer may escape any character of a Base64 text; it is the same text and the record opens wherever the escape
// falls, also where the reader looks at eight bytes at once.
TEST_F(VaultPayload, EscapedBase64IsReadAsTheTextItStandsFor) {
    const json r = record("e", 1, R"({"name":"e"})");
    const std::string ct = r["ciphertext"];
    std::string records;
    for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{15}, ct.size() - 1}) {
        char escape[7];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(ct[at]));
        const std::string escaped = ct.substr(0, at) + escape + ct.substr(at + 1);
        records += std::string(records.empty() ? "" : ",") + R"({"id":"e)" + std::to_string(at) +
                   R"(","hlc":{},"wrappedDek":)" + r["wrappedDek"].dump() + R"(,"dekIv":)" + r["dekIv"].dump() +
                   R"(,"ciphertext":")" + escaped + R"(","iv":)" + r["iv"].dump() + "}";
    }
    const auto file =
        ok(vault_crypto::seal_bytes_with_vek(slot_, R"({"entries":[)" + records + R"(],"tombstones":[]})"));
    const json opened = open(file);
    ASSERT_EQ(opened["entries"].size(), 5u);
    for (const auto& e : opened["entries"]) EXPECT_EQ(e["entry"], json({{"name", "e"}})) << e["id"];
}

// ---- many records over several threads ----

using ordered = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

Bytes decoded(const std::string& b64) { return ok(vault_crypto::b64_decode(b64)); }

// Byte strings kept in sets as text (GCC's -O3 misreads comparisons of byte vectors).
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A record of the pages' form: an entry for most, a record that did not open for every seventh. Fields written in
// the order the one-pass commands write them, so a whole answer can be compared as text.
ordered form_record(int i) {
    const std::string n = std::to_string(i);
    ordered r;
    r["id"] = "r" + n;
    r["hlc"] = ordered{{"wall", 1000 + i}, {"counter", i % 3}, {"node", "n1"}};
    if (i % 7 == 3) {
        // Base64 that opens under no key: kept as it is, in its place.
        r["sealed"] = ordered{{"wrappedDek", vault_crypto::b64_encode(Bytes(48, static_cast<std::uint8_t>(i)))},
                              {"dekIv", vault_crypto::b64_encode(Bytes(12, 1))},
                              {"ciphertext", vault_crypto::base64::encode("kept " + n)},
                              {"iv", vault_crypto::b64_encode(Bytes(12, 2))}};
    } else {
        r["entry"] = ordered{{"name", "entry \"" + n + "\" \xc3\xa9"}, {"notes", std::string(i % 40, 'x')}};
    }
    return r;
}

ordered form_of(int count) {
    ordered entries = ordered::array();
    for (int i = 0; i < count; ++i) entries.push_back(form_record(i));
    return ordered{{"entries", entries},
                   {"tombstones", ordered::array({ordered{{"id", "gone"}, {"hlc", ordered{{"wall", 1}}}}})},
                   {"settings", ordered{{"pref.x", ordered{{"value", true}}}}}};
}

// Each case runs with the records spread over this many threads (one: all on the calling thread).
class VaultPayloadThreads : public VaultPayload, public ::testing::WithParamInterface<unsigned> {
  protected:
    static constexpr int kCount = 500;

    const vault_payload::Threads threads_{GetParam()};
};

TEST_P(VaultPayloadThreads, ManyRecordsKeepTheirPlacesAndEveryEntryGetsKeysOfItsOwn) {
    const ordered form = form_of(kCount);
    const auto sealed = ok(vault_payload::seal_entries(slot_, form.dump(), threads_));
    const ordered payload = ordered::parse(ok(vault_crypto::decrypt_with_vek(
        slot_, vault_crypto::b64_encode(sealed.iv), vault_crypto::b64_encode(sealed.ciphertext))));
    ASSERT_EQ(payload["entries"].size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(payload["tombstones"], form["tombstones"]);
    EXPECT_EQ(payload["settings"], form["settings"]);

    const Bytes vek = decoded(ok(slot_.export_vek()));
    const std::vector<std::string> written_order = {"id", "wrappedDek", "dekIv", "ciphertext", "iv", "hlc"};
    std::set<std::string> keys, nonces;
    std::size_t entries = 0;
    for (int i = 0; i < kCount; ++i) {
        const ordered& r = payload["entries"][i];
        const ordered& f = form["entries"][i];
        std::vector<std::string> names;
        for (const auto& [name, value] : r.items()) names.push_back(name);
        EXPECT_EQ(names, written_order) << i;
        EXPECT_EQ(r["id"], f["id"]);
        EXPECT_EQ(r["hlc"], f["hlc"]) << i;
        if (f.contains("sealed")) {
            for (const auto& [name, value] : f["sealed"].items()) EXPECT_EQ(r[name], value) << i << name;
            continue;
        }
        ++entries;
        const vault_crypto::EncryptedPayload p{r["ciphertext"], r["iv"], r["wrappedDek"], r["dekIv"]};
        EXPECT_EQ(ok(vault_crypto::decrypt_entry(slot_, p)), f["entry"].dump()) << i;
        const auto dek =
            ok(vault_crypto::aes_decrypt(vek, ok(vault_crypto::iv_from(decoded(p.dekIv))), decoded(p.wrappedDek)));
        keys.insert(text_of(dek));
        nonces.insert(text_of(decoded(p.iv)));
        nonces.insert(text_of(decoded(p.dekIv)));
    }
    // One data key or nonce serving two entries shows up as a repeat.
    EXPECT_EQ(keys.size(), entries);
    EXPECT_EQ(nonces.size(), 2 * entries);

    // Opened, the answer is the pages' form again, record for record and byte for byte.
    ordered expected = form;
    for (auto& r : expected["entries"]) {
        if (!r.contains("sealed")) continue;
        ordered kept = r["sealed"];
        r.erase("sealed");
        r["sealed"] = kept;
    }
    // Each record starts a line of its own.
    ordered rest = expected;
    rest["entries"] = ordered::array();
    const std::string open = R"({"entries":[)";
    std::string want = open;
    for (const auto& r : expected["entries"]) {
        if (want.size() > open.size()) want += ',';
        want += '\n';
        want += r.dump();
    }
    want += rest.dump().substr(open.size());
    EXPECT_EQ(ok(vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext, threads_)).view(), want);
}

// What a broken record is made of, and the complaint it gives.
enum class Fault { NotAMap, NoId, NoStamp, EntryNotAMap, NeitherEntryNorSealed, SealedNotStrings };

void break_record(ordered& records, int i, Fault fault) {
    ordered& r = records[i];
    switch (fault) {
        case Fault::NotAMap:
            r = 5;
            break;
        case Fault::NoId:
            r.erase("id");
            break;
        case Fault::NoStamp:
            r["hlc"] = "later";
            break;
        case Fault::EntryNotAMap:
            r["entry"] = "text";
            break;
        case Fault::NeitherEntryNorSealed:
            r.erase("entry");
            r.erase("sealed");
            break;
        case Fault::SealedNotStrings:
            r["wrappedDek"] = 7;
            break;
    }
}

struct BrokenCase {
    const char* name;
    std::vector<std::pair<int, Fault>> faults;
    int not_maps_from;  // every record from here on is not a map; -1 for none
    bool locked;
    std::string error;
};

std::string complaint(const std::string& where) {
    return std::string(vault_payload::kInvalidPayload) + " (entries." + where + ")";
}

// Faults early in one run and late in another, and a run that fails at its first record while an earlier run is
// still sealing: the record first in payload order is the one reported, however the threads finish.
const BrokenCase kSealCases[] = {
    {"early_and_late", {{441, Fault::NotAMap}, {140, Fault::NoId}}, -1, false, complaint("140: id: expected a string")},
    {"every_later_record", {{250, Fault::NoStamp}}, 251, false, complaint("250: hlc: expected a map")},
    {"last_only", {{499, Fault::NeitherEntryNorSealed}}, -1, false, complaint("499: expected `entry` or `sealed`")},
    {"entry_of_another_type",
     {{375, Fault::EntryNotAMap}, {376, Fault::NoId}},
     -1,
     false,
     complaint("375: entry: expected a map")},
    {"locked", {}, -1, true, "vault is locked"},
    {"locked_after_a_shape_fault", {{0, Fault::NotAMap}}, -1, true, complaint("0: expected a map")},
};

TEST_P(VaultPayloadThreads, TheFirstBrokenRecordInPayloadOrderIsTheOneReportedOnSealing) {
    for (const auto& c : kSealCases) {
        ordered form = form_of(kCount);
        for (int i = c.not_maps_from; i >= 0 && i < kCount; ++i) break_record(form["entries"], i, Fault::NotAMap);
        for (const auto& [i, fault] : c.faults) break_record(form["entries"], i, fault);
        if (c.locked) slot_.lock();
        auto sealed = vault_payload::seal_entries(slot_, form.dump(), threads_);
        ASSERT_FALSE(sealed) << c.name;
        EXPECT_EQ(sealed.error(), c.error) << c.name;
        if (c.locked) ok(slot_.generate_vek());
    }
}

TEST_P(VaultPayloadThreads, TheFirstBrokenRecordInPayloadOrderIsTheOneReportedOnOpening) {
    const BrokenCase cases[] = {
        {"early_and_every_later", {{140, Fault::NoStamp}}, 300, false, complaint("140: hlc: expected a map")},
        {"neighbours",
         {{301, Fault::NoId}, {300, Fault::SealedNotStrings}},
         -1,
         false,
         complaint("300: expected the sealed fields as strings")},
        {"last_only", {{499, Fault::NoId}}, -1, false, complaint("499: id: expected a string")},
    };
    // The file's form: every record sealed (here with fields that open under no key).
    ordered file = form_of(kCount);
    for (auto& r : file["entries"]) {
        const ordered fields = r.contains("sealed") ? r["sealed"] : form_record(3)["sealed"];
        r.erase("entry");
        r.erase("sealed");
        for (const auto& [name, value] : fields.items()) r[name] = value;
    }
    for (const auto& c : cases) {
        ordered broken = file;
        for (int i = c.not_maps_from; i >= 0 && i < kCount; ++i) break_record(broken["entries"], i, Fault::NotAMap);
        for (const auto& [i, fault] : c.faults) break_record(broken["entries"], i, fault);
        const auto sealed = seal_payload(json::parse(broken.dump()));
        auto opened = vault_payload::open_entries(slot_, sealed.iv, sealed.ciphertext, threads_);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, VaultPayloadThreads, ::testing::Values(1u, 3u, 8u));

// Saves while another thread locks and unlocks with the same key: each save is whole or refused, never sealed
// partly without the key.
TEST_F(VaultPayload, ASaveRacingALockIsWholeOrRefused) {
    const vault_payload::Threads four{4};
    const SecretText vek(ok(slot_.export_vek()));
    const std::string form = form_of(300).dump();
    std::atomic<bool> stop{false};
    std::thread locker([&] {
        while (!stop) {
            slot_.lock();
            ok(slot_.unlock_with_vek(vek.view()));
        }
    });
    for (int round = 0; round < 30; ++round) {
        auto sealed = vault_payload::seal_entries(slot_, form, four);
        if (!sealed) {
            EXPECT_EQ(sealed.error(), "vault is locked");
            continue;
        }
        auto opened = vault_payload::open_entries(slot_, sealed->iv, sealed->ciphertext, four);
        if (!opened) {
            EXPECT_EQ(opened.error(), "vault is locked");
            continue;
        }
        EXPECT_EQ(json::parse(opened->view()), json::parse(form));
    }
    stop = true;
    locker.join();
    ok(slot_.unlock_with_vek(vek.view()));
}

}  // namespace
