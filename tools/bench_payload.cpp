// Prints "name: value unit" lines for scripts/bench: the one-pass sealing and opening of an entries payload of
// 10,000 entries of about 1 KiB, as a save and an unlock run them (the median of a few rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vault/vault_payload.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename T>
T must(vault_crypto::Result<T> r) {
    if (!r) {
        std::fprintf(stderr, "bench_payload: %s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

// The pages' form: entries of about 1 KiB with the usual fields, and a few settings.
std::string pages_form(int count) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        nlohmann::json entry = {{"type", "login"},
                                {"name", "Account " + n},
                                {"username", "user" + n + "@example.com"},
                                {"password", "pw-" + n + "-Zq8#kLm2!vR"},
                                {"urls", {"https://site" + n + ".example.com/login"}},
                                {"tags", {"work", "mail"}},
                                {"createdAt", 1700000000000 + i},
                                {"updatedAt", 1700000500000 + i}};
        const std::size_t used = entry.dump().size() + 12;
        entry["notes"] = std::string(used < 1024 ? 1024 - used : 0, 'n');
        entries.push_back({{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                           {"hlc", {{"wall", 1700000000000 + i}, {"counter", 0}, {"node", "bench"}}},
                           {"entry", entry}});
    }
    return nlohmann::json{
        {"entries", entries},
        {"tombstones", nlohmann::json::array()},
        {"settings", {{"pref.theme", {{"hlc", {{"wall", 1}, {"counter", 0}, {"node", "b"}}}, {"value", "dark"}}}}}}
        .dump();
}

}  // namespace

// Optional counts of entries, rounds and threads (0: as many as the machine gives), for profiling.
int main(int argc, char** argv) {
    vault_crypto::VekSlot vek_slot;
    if (!vek_slot.generate_vek()) return 1;
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int workers = argc > 3 ? std::atoi(argv[3]) : 0;
    if (entries <= 0 || rounds <= 0 || workers < 0) return 2;
    const vault_payload::Threads threads{static_cast<unsigned>(workers)};
    const std::string form = pages_form(entries);

    std::vector<double> seal_ms, open_ms;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        const auto sealed = must(vault_payload::seal_entries(vek_slot, form, threads));
        seal_ms.push_back(ms_since(start));
        start = std::chrono::steady_clock::now();
        const auto opened = must(vault_payload::open_entries(vek_slot, sealed.iv, sealed.ciphertext, threads));
        open_ms.push_back(ms_since(start));
        if (opened.size() < form.size()) return 1;
    }
    vek_slot.lock();

    std::printf("payload_seal_%d_entries_1KiB: median %.1f ms\n", entries, median(seal_ms));
    std::printf("payload_open_%d_entries_1KiB: median %.1f ms\n", entries, median(open_ms));
    return 0;
}
