// Memory handed back after large calls: what starts the quiet time, that a burst trims once after its last call,
// and that the bridge's worker trims once it is idle.
#include "memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "headless.hpp"

namespace {

using namespace std::chrono_literals;
const memory::Clock::time_point t0{};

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

class WorkerTrim : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("corvane-memory-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ASSERT_EQ(headless::prepare(dir_.string()), "");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Waits (boundedly) for the worker to trim after `before`.
    bool trimmed_since(unsigned before) {
        for (int i = 0; i < 500 && memory::trims() == before; ++i) std::this_thread::sleep_for(10ms);
        return memory::trims() != before;
    }
    std::filesystem::path dir_;
    headless::App app_;
};

TEST_F(WorkerTrim, LargeArgumentsOrRepliesTrimOnceIdle) {
    bridge::Dispatcher d(app_, 0ms);
    const bridge::Bytes blob(memory::kLargeCall, 0x5a);
    auto before = memory::trims();
    ASSERT_TRUE(d.call("storage_write_vault", R"({"vaultId":"m"})", "main", {{"blob", blob}}).ok);
    EXPECT_TRUE(trimmed_since(before)) << "a large argument";
    before = memory::trims();
    ASSERT_TRUE(d.call("storage_read_vault", R"({"vaultId":"m"})", "main").bytes);
    EXPECT_TRUE(trimmed_since(before)) << "a large reply";
    // A refused large call moved its megabytes all the same.
    before = memory::trims();
    EXPECT_FALSE(d.call("storage_write_vault", R"({"vaultId":"../x"})", "main", {{"blob", blob}}).ok);
    EXPECT_TRUE(trimmed_since(before)) << "a refused large call";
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
}

}  // namespace
