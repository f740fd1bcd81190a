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

// Readings of a web process's memory (KiB) and whether each asks for a collection; -1 marks a collection just run,
// whose next reading is the new base.
struct GrowthCase {
    const char* name;
    std::vector<long> readings;
    std::vector<bool> collects;
};

class HeapGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(HeapGrowth, CollectsOnceGrownPastItsBase) {
    const auto& c = GetParam();
    heap_growth::Watch w(100, 500);
    std::vector<bool> got;
    bool after_collection = false;
    for (long kib : c.readings) {
        if (kib == -1) {
            after_collection = true;
            continue;
        }
        if (after_collection) {
            w.settled(kib);
            after_collection = false;
            continue;
        }
        got.push_back(w.grown(kib));
    }
    EXPECT_EQ(got, c.collects);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, HeapGrowth,
    ::testing::Values(
        GrowthCase{"steady", {600, 650, 700, 690}, {false, false, false, false}},
        GrowthCase{"grown past its first reading", {600, 650, 701, 720}, {false, false, true, true}},
        GrowthCase{"small whatever it grows by", {100, 300, 499, 500}, {false, false, false, false}},
        GrowthCase{"crossing the floor by growth", {420, 510, 521}, {false, false, true}},
        GrowthCase{"a lower reading is the new base", {700, 560, 650, 661}, {false, false, false, true}},
        GrowthCase{"a collection settles at a new base", {600, 720, -1, 680, 760, 781}, {false, true, false, true}},
        GrowthCase{"an unknown reading never collects", {600, -2, 900}, {false, false, true}}),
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
