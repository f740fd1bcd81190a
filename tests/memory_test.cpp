// Memory handed back after large calls: what starts the quiet time, that a burst trims once after its last call,
// and that the bridge's worker then trims and asks the pages to collect.
#include "base/memory.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/heap_growth.hpp"
#include "bridge/dispatcher.hpp"
#include "link/link_frame.hpp"
#include "runtime/headless.hpp"
#include "vault_crypto/large_pages.hpp"

namespace {

using namespace std::chrono_literals;
const memory::Clock::time_point t0{};

// What a web process's watch sees, one step at a time on a clock of the test's own: a reading of its memory (KiB,
// negative when unknown) and what the watch answers to it; the user typing or scrolling; the page busy; the program
// asking; a collection run, after which the process holds `kib`.
using heap_growth::Collect;
struct Step {
    enum Kind { read, input, busy, ask, collected } kind;
    int at_ms;
    long kib = 0;
    Collect answer = Collect::no;
};
Step read(int at_ms, long kib, Collect answer) { return {Step::read, at_ms, kib, answer}; }
Step input(int at_ms) { return {Step::input, at_ms}; }
Step busy(int at_ms) { return {Step::busy, at_ms}; }
Step ask(int at_ms) { return {Step::ask, at_ms}; }
Step collected(int at_ms, long kib) { return {Step::collected, at_ms, kib}; }

struct GrowthCase {
    const char* name;
    std::vector<Step> steps;
};

const char* answer_name(Collect c) {
    switch (c) {
        case Collect::no:
            return "no";
        case Collect::hint:
            return "hint";
        case Collect::quiet:
            return "quiet";
        case Collect::urgent:
            return "urgent";
    }
    return "?";
}

class HeapGrowth : public ::testing::TestWithParam<GrowthCase> {};

// Small figures for the table: growth 100, floor 500, urgent 300, idle growth 60; quiet after 500 ms without typing or
// scrolling, idle after 1,500 ms without either and without the page busy.
TEST_P(HeapGrowth, CollectsWhenTheUserLetsIt) {
    heap_growth::Watch w({.growth_kib = 100,
                          .floor_kib = 500,
                          .urgent_kib = 300,
                          .idle_growth_kib = 60,
                          .quiet = std::chrono::milliseconds(500),
                          .idle = std::chrono::milliseconds(1500)});
    const heap_growth::Clock::time_point start{};
    std::vector<std::string> got, want;
    for (const Step& step : GetParam().steps) {
        const auto at = start + std::chrono::milliseconds(step.at_ms);
        switch (step.kind) {
            case Step::read:
                got.push_back(std::to_string(step.at_ms) + " " + answer_name(w.due(step.kib, at)));
                want.push_back(std::to_string(step.at_ms) + " " + answer_name(step.answer));
                break;
            case Step::input:
                w.input(at);
                break;
            case Step::busy:
                w.busy(at);
                break;
            case Step::ask:
                w.ask();
                break;
            case Step::collected:
                w.settled(step.kib);
                break;
        }
    }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HeapGrowth,
    ::testing::Values(
        // A page at work (busy, nobody typing or scrolling): growth alone decides, reading by reading.
        GrowthCase{"steady",
                   {busy(0), read(0, 600, Collect::no), busy(250), read(250, 650, Collect::no), busy(500),
                    read(500, 700, Collect::no), busy(750), read(750, 690, Collect::no)}},
        GrowthCase{"grown past its first reading",
                   {busy(0), read(0, 600, Collect::no), busy(250), read(250, 650, Collect::no), busy(500),
                    read(500, 701, Collect::quiet)}},
        GrowthCase{"small whatever it grows by, while in use",
                   {read(0, 100, Collect::no), input(100), read(250, 300, Collect::no), input(400),
                    read(500, 499, Collect::no)}},
        GrowthCase{"crossing the floor by growth",
                   {busy(0), read(0, 420, Collect::no), busy(250), read(250, 510, Collect::no), busy(500),
                    read(500, 521, Collect::quiet)}},
        GrowthCase{"a lower reading is the new base",
                   {busy(0), read(0, 700, Collect::no), busy(250), read(250, 560, Collect::no), busy(500),
                    read(500, 650, Collect::no), busy(750), read(750, 661, Collect::quiet)}},
        GrowthCase{"a collection settles at a new base and ends what waited",
                   {busy(0), read(0, 600, Collect::no), busy(250), read(250, 720, Collect::quiet), collected(300, 680),
                    busy(500), read(500, 760, Collect::no), busy(750), read(750, 781, Collect::quiet)}},
        GrowthCase{"an unknown reading neither collects nor moves the base",
                   {busy(0), read(0, 600, Collect::no), busy(250), read(250, -2, Collect::no), busy(500),
                    read(500, 701, Collect::quiet)}},
        // Typing or scrolling holds a collection on growth back; the engine is told meanwhile.
        GrowthCase{"growth while scrolling waits until the scroll stops",
                   {read(0, 600, Collect::no), input(200), read(250, 720, Collect::hint), input(400),
                    read(500, 730, Collect::hint), read(750, 740, Collect::hint), read(900, 740, Collect::quiet)}},
        GrowthCase{"growth too large to wait collects in the middle of a scroll",
                   {read(0, 600, Collect::no), input(200), read(250, 720, Collect::hint), input(450),
                    read(500, 901, Collect::urgent), collected(600, 650), input(700), read(750, 700, Collect::no)}},
        GrowthCase{"a busy page does not hold back a collection on growth",
                   {read(0, 600, Collect::no), busy(200), read(250, 720, Collect::quiet)}},
        // What the program asks for waits for the page to be idle: no typing, no scrolling, no call under way.
        GrowthCase{"asked of an idle page",
                   {read(0, 300, Collect::no), ask(100), read(250, 300, Collect::quiet), collected(300, 290),
                    read(500, 290, Collect::no)}},
        GrowthCase{"asked while a save is under way",
                   {read(0, 300, Collect::no), busy(100), ask(100), read(250, 300, Collect::no), busy(1000),
                    read(2250, 300, Collect::no), read(2500, 300, Collect::quiet)}},
        GrowthCase{"asked while typing",
                   {read(0, 300, Collect::no), input(100), ask(100), read(1500, 300, Collect::no), input(1550),
                    read(2000, 300, Collect::no), read(3050, 300, Collect::quiet)}},
        GrowthCase{"asked, whatever the reading", {read(0, 300, Collect::no), ask(100), read(250, -1, Collect::quiet)}},
        // A page left alone collects what it grew by since it last settled, however small it is.
        GrowthCase{"left alone after a scroll below the floor",
                   {read(0, 200, Collect::no), input(100), read(250, 280, Collect::no), input(1000),
                    read(2000, 280, Collect::no), read(2500, 280, Collect::quiet), collected(2600, 210),
                    read(5000, 250, Collect::no)}},
        GrowthCase{"left alone but little grown",
                   {read(0, 200, Collect::no), read(250, 260, Collect::no), read(5000, 259, Collect::no)}},
        GrowthCase{"grown but a call under way",
                   {read(0, 200, Collect::no), busy(100), read(250, 280, Collect::no), busy(1500),
                    read(2750, 280, Collect::no), read(3000, 280, Collect::quiet)}}),
    [](const auto& row) {
        std::string name = row.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Settle, OnlyLargeCallsStartTheQuietTime) {
    memory::Settle s(1000ms);
    s.note(memory::kLargeCall - 1, t0);
    EXPECT_FALSE(s.due());
    EXPECT_FALSE(s.take_due(t0 + 1h));
    s.note(memory::kLargeCall, t0);
    EXPECT_EQ(s.due(), t0 + 1000ms);
}

TEST(Settle, ABurstTrimsOnceAfterItsLastCall) {
    // An unlock or a save is a chain of large calls: one trim after the last, none in between.
    memory::Settle s(1000ms);
    s.note(10 * memory::kLargeCall, t0);
    s.note(10 * memory::kLargeCall, t0 + 600ms);
    s.note(1, t0 + 1200ms);  // a small call does not put it off
    EXPECT_FALSE(s.take_due(t0 + 1500ms));
    EXPECT_TRUE(s.take_due(t0 + 1600ms));
    EXPECT_FALSE(s.due());
    EXPECT_FALSE(s.take_due(t0 + 1h)) << "taken once";
}

// Under a sanitizer its allocator stands in for glibc's, and there is nothing of this to test (GCC and clang name
// the sanitizers apart).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(CORVANE_SANITIZED)
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A large call's buffers, of the sizes an unlock or a save moves, made and freed on a thread of its own: they stay
// resident for the next call of a burst, and the trim hands them back. Exits 0 when both hold.
[[noreturn]] void burst_then_trim() {
    memory::configure();
    const long before = resident_kib();
    long kept = 0, trimmed = 0;
    std::thread([&] {
        for (int call = 0; call < 3; ++call) {
            std::vector<char*> buffers;
            for (std::size_t mib : {11, 11, 15, 2, 2, 9}) {
                buffers.push_back(static_cast<char*>(std::malloc(mib << 20)));
                std::memset(buffers.back(), 0x5a, mib << 20);
            }
            for (char* b : buffers) std::free(b);
        }
        kept = resident_kib() - before;
        memory::trim();
        trimmed = resident_kib() - before;
    }).join();
    std::fprintf(stderr, "kept %ld KiB after the calls, %ld KiB after the trim\n", kept, trimmed);
    std::_Exit(kept > 40 * 1024 && trimmed < 4 * 1024 ? 0 : 1);
}

TEST(Trim, KeepsABurstsBuffersAndHandsThemBackAfter) {
    // In a process of its own: the allocator is set up before any other thread has made an arena.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(burst_then_trim(), ::testing::ExitedWithCode(0), "");
}
#endif

struct PagesApp : headless::App {
    std::atomic<int> collected{0};
    void collect_page_garbage() override { ++collected; }
};

class WorkerTrim : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("corvane-memory-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    struct Mark {
        unsigned trims;
        int collected;
    };
    Mark mark() const { return {memory::trims(), app_.collected.load()}; }
    // Waits (boundedly) for one trim after `m`, and for the pages to be asked to collect once.
    bool settled_since(Mark m) {
        for (int i = 0; i < 500 && (memory::trims() == m.trims || app_.collected == m.collected); ++i)
            std::this_thread::sleep_for(10ms);
        return memory::trims() != m.trims && app_.collected == m.collected + 1;
    }
    std::filesystem::path dir_;
    PagesApp app_;
};

TEST_F(WorkerTrim, LargeCallsAndLocksTrimOnceIdle) {
    bridge::Dispatcher d(app_, headless::services_options(dir_), 0ms);
    const bridge::Bytes blob(memory::kLargeCall, 0x5a);
    auto m = mark();
    ASSERT_TRUE(d.call("storage_write_vault", R"({"vaultId":"m"})", "main", {{"blob", blob}}).ok);
    EXPECT_TRUE(settled_since(m)) << "a large argument";
    m = mark();
    ASSERT_TRUE(d.call("storage_read_vault", R"({"vaultId":"m"})", "main").bytes);
    EXPECT_TRUE(settled_since(m)) << "a large reply";
    // A refused large call moved its megabytes all the same.
    m = mark();
    EXPECT_FALSE(d.call("storage_write_vault", R"({"vaultId":"../x"})", "main", {{"blob", blob}}).ok);
    EXPECT_TRUE(settled_since(m)) << "a refused large call";
    // A lock is small, but the pages drop every opened entry with it.
    m = mark();
    ASSERT_TRUE(d.call("crypto_lock", "{}").ok);
    EXPECT_TRUE(settled_since(m)) << "a lock";
}

// The browser link's frames are read on its own threads, outside any call: their bursts ask for the same trim.
TEST_F(WorkerTrim, LinkFrameBurstsTrimOnceIdle) {
    bridge::Dispatcher d(app_, headless::services_options(dir_), 0ms);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto send_and_read = [&](std::size_t size, int count) {
        const std::vector<std::uint8_t> payload(size, 0x5a);
        for (int i = 0; i < count; ++i) {
            std::thread writer([&] { ASSERT_TRUE(link_frame::write_frame(fds[0], payload).ok()); });
            auto frame = link_frame::read_frame(fds[1]);
            writer.join();
            ASSERT_EQ(frame.status, link_frame::ReadStatus::Frame);
            ASSERT_EQ(frame.payload.size(), size);
        }
    };
    auto m = mark();
    send_and_read(memory::kLargeCall, 1);
    EXPECT_TRUE(settled_since(m)) << "one large frame";
    m = mark();
    send_and_read(memory::kLargeCall / 16, 16);
    EXPECT_TRUE(settled_since(m)) << "small frames adding up to a large call";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WorkerTrim, APendingTrimNeitherDelaysWorkNorOutlivesTheBridge) {
    const auto before = memory::trims();
    {
        bridge::Dispatcher d(app_, 1h);
        const bridge::Bytes blob(memory::kLargeCall, 1);
        ASSERT_TRUE(d.call("storage_write_vault", R"({"vaultId":"w"})", "main", {{"blob", blob}}).ok);
        // The worker, waiting on the trim, still runs the next call at once.
        EXPECT_EQ(d.call("core_version", "{}").text, "\"0.1.0\"");
    }
    EXPECT_EQ(memory::trims(), before) << "an hour's wait ended by the bridge's end, without a trim";
    EXPECT_EQ(app_.collected, 0);
}

// The flags of the mapping that holds `p`, as /proc/self/smaps lists them ("rd wr mr ..."); empty when not found.
std::string mapping_flags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's line starts with its range; a field's line with its name, whose hex-looking start stops at
        // a letter past F or at the colon.
        std::uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.substr(8);
    }
    return {};
}

bool large_pages_on() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// A buffer of a whole vault asks for large pages before it is written; a small one is left as it is. Either way it
// holds what is written to it.
TEST(LargePages, LargeBuffersAskForThemBeforeTheyAreWritten) {
    if (!large_pages_on()) GTEST_SKIP() << "no transparent large pages on this system";
    std::vector<std::uint8_t> large;
    vault_crypto::resize_large(large, vault_crypto::kLargeBlock + (1u << 20));
    EXPECT_EQ(large.size(), vault_crypto::kLargeBlock + (1u << 20));
    EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_NE(mapping_flags(large.data() + (4u << 20)).find(" hg"), std::string::npos)
        << mapping_flags(large.data() + (4u << 20));

    std::string small;
    vault_crypto::reserve_large(small, 8u << 20);
    EXPECT_GE(small.capacity(), 8u << 20);
    EXPECT_EQ(mapping_flags(small.data()).find(" hg"), std::string::npos);
}

}  // namespace
