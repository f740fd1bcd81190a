// Prints "name: value unit" lines for scripts/bench: the quick-search index with 10,000 entries, pushed and
// searched through the command dispatcher as the pages call it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "quick_search/index_store.hpp"
#include "runtime/headless.hpp"

namespace {

// The steady clock never steps back, so a change of the system time cannot distort a measurement.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: of 15
// samples, 0.5 picks index 7 and 1.0 the last, the maximum. `v` must not be empty, as `size() - 1`
// would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Entries as the projection sends them, extra keys included: varied names, hosts and user names.
std::string projection(int n) {
    static const char* kWords[] = {"Harbour", "mail",  "Bank",  "shop", "Cloud", "forum", "news",   "Travel",
                                   "photo",   "Music", "video", "code", "Work",  "home",  "school", "Game"};
    // The fixed seed gives the same entries on every run of a build, so its figures can be
    // compared.
    std::mt19937 rng(7);
    auto word = [&] { return std::string(kWords[rng() % 16]); };
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        const std::string name = word() + " " + word() + " " + std::to_string(i);
        std::string host = word() + std::to_string(i % 997) + ".example.com";
        // `tolower` takes an `unsigned char` value; a negative `char` would be undefined. Hosts
        // become lower case while names keep their capitals.
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        // Adding `i` to 100000000000 keeps the last group of the id at twelve digits: entry 42
        // ends in 100000000042.
        entries.push_back({{"type", "login"},
                           {"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                           {"hostnames", {host, "www." + host}},
                           {"name", name},
                           {"username", "user" + std::to_string(i) + "@" + host},
                           {"password", "correct-horse-battery-" + std::to_string(i)},
                           {"customFields", {{{"key", "pin"}, {"value", "1234"}}}},
                           {"autofillEnabled", true},
                           {"autoSubmit", false},
                           {"subdomainMatch", "exact"}});
    }
    return nlohmann::json{{"entries", entries}}.dump();
}

}  // namespace

int main() {
    // The printed link_set_index label spells out 10,000, so it has to change together with this
    // number.
    constexpr int kEntries = 10000;
    // Declared before the dispatcher that is built on it, so it is destroyed after it.
    headless::App app;
    bridge::Dispatcher d(app);
    const std::string payload = projection(kEntries);

    std::vector<double> set_ms;
    for (int run = 0; run < 15; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto r = d.call("link_set_index", payload);
        set_ms.push_back(ms_since(start));
        if (!r.ok) {
            std::fprintf(stderr, "bench_index: %s\n", r.text.c_str());
            return 1;
        }
    }

    // What a user types, one keystroke at a time, for a few searches.
    std::vector<std::string> queries;
    // Every prefix is a query of its own: "bank" gives b, ba, ban and bank. The six words make 37
    // queries, and "zzz" stands for a miss, since no generated name or host has a z.
    for (std::string word : {"harbour mail", "bank", "example.com", "user42", "zzz", "m"})
        for (std::size_t i = 1; i <= word.size(); ++i) queries.push_back(word.substr(0, i));

    std::vector<double> command_ms;
    std::vector<double> direct_ms;
    // Sums answer lengths and hit counts; only its being non-zero matters. Using the results also
    // keeps the compiler from dropping the searches.
    std::size_t found = 0;
    for (int round = 0; round < 40; ++round) {
        for (const auto& q : queries) {
            // Built before the clock starts, so writing the arguments is not timed.
            const std::string args = nlohmann::json{{"query", q}, {"limit", 8}}.dump();
            auto start = std::chrono::steady_clock::now();
            auto r = d.call("spotlight_search", args);
            command_ms.push_back(ms_since(start));
            found += r.text.size();
            // The same query and limit straight on the index, so the gap between the two sets of
            // figures is the cost of going through the dispatcher.
            start = std::chrono::steady_clock::now();
            found += d.services().index().search(q, 8).size();
            direct_ms.push_back(ms_since(start));
        }
    }
    if (found == 0) return 1;

    std::printf("index entries: %d\n", kEntries);
    std::printf("link_set_index (10,000 entries, %zu KiB of JSON) median: %.2f ms\n", payload.size() / 1024,
                percentile(set_ms, 0.5));
    std::printf("link_set_index max: %.2f ms\n", percentile(set_ms, 1.0));
    std::printf("spotlight_search command median: %.3f ms\n", percentile(command_ms, 0.5));
    // 40 rounds of 37 queries give 1480 samples, so this is the one at index 1464 in sorted order.
    std::printf("spotlight_search command p99: %.3f ms\n", percentile(command_ms, 0.99));
    std::printf("spotlight_search index only median: %.3f ms\n", percentile(direct_ms, 0.5));
    std::printf("spotlight_search index only p99: %.3f ms\n", percentile(direct_ms, 0.99));
    return 0;
}
