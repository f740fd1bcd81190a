#include "vault_crypto/secure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vc = vault_crypto;

namespace {

// Upstream allocator that inspects each block at the moment the zeroing allocator hands it back.
struct Released {
    static inline std::size_t blocks = 0;
    static inline std::size_t nonzero_blocks = 0;
};

template <typename T>
struct RecordingUpstream {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = RecordingUpstream<U>;
    };
    RecordingUpstream() = default;
    template <typename U>
    RecordingUpstream(const RecordingUpstream<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        ++Released::blocks;
        if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; }))
            ++Released::nonzero_blocks;
        std::allocator<T>().deallocate(p, n);
    }
};

using WatchedBytes = std::vector<std::uint8_t, vc::ZeroingAllocator<std::uint8_t, RecordingUpstream<std::uint8_t>>>;

class ZeroingAllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override { Released::blocks = Released::nonzero_blocks = 0; }
};

TEST_F(ZeroingAllocatorTest, BlocksAreZeroWhenReleased) {
    { WatchedBytes secret(64, 0xAB); }
    EXPECT_EQ(Released::blocks, 1u);
    EXPECT_EQ(Released::nonzero_blocks, 0u);
}

TEST_F(ZeroingAllocatorTest, GrowingLeavesNoCopyInTheOldBlock) {
    {
        WatchedBytes secret(8, 0xCD);
        for (int i = 0; i < 1000; ++i) secret.push_back(0xEF);  // several reallocations
        EXPECT_GT(Released::blocks, 1u);
    }
    EXPECT_EQ(Released::nonzero_blocks, 0u);
}

TEST(SecretKeyTest, BytesAreZeroAfterTheKeyIsDestroyed) {
    alignas(vc::SecretKey) unsigned char storage[sizeof(vc::SecretKey)];
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(0x5A);
    auto* key = new (storage) vc::SecretKey(bytes);
    ASSERT_EQ(key->bytes()[31], 0x5A);
    key->~SecretKey();
    EXPECT_TRUE(std::all_of(storage, storage + sizeof storage, [](unsigned char b) { return b == 0; }));
}

TEST(SecretKeyTest, MovingZeroesTheSource) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(0x77);
    vc::SecretKey a(bytes);
    vc::SecretKey b(std::move(a));
    vc::SecretKey c;
    c = std::move(b);
    const auto zero = [](const vc::SecretKey& k) {
        return std::all_of(k.bytes().begin(), k.bytes().end(), [](std::uint8_t x) { return x == 0; });
    };
    EXPECT_TRUE(zero(a));  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(zero(b));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.bytes()[0], 0x77);
}

TEST(WipeTest, ClearsTheWholeCapacity) {
    std::string text(100, 'p');
    text.resize(10);  // the other 90 bytes are still in the buffer
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    vc::wipe(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);  // same buffer, so it can be inspected
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));
}

// A short password lives inside the string object itself; a plain string's move leaves it there.
TEST(SecretTextTest, MovingLeavesNoCopyBehind) {
    const auto holds = [](const vc::SecretText& t, std::string_view needle) {
        const std::string_view buffer(t.str().data(), t.str().capacity());
        return buffer.find(needle) != std::string_view::npos;
    };
    for (const std::string& password : {std::string("hunter2"), std::string(200, 'q')}) {
        std::string plain = password;
        vc::SecretText a(std::move(plain));
        EXPECT_EQ(std::string_view(plain.data(), plain.capacity()).find(password.substr(0, 7)), std::string_view::npos)
            << "the string it was taken from keeps nothing";
        vc::SecretText b(std::move(a));
        vc::SecretText c;
        c = std::move(b);
        EXPECT_FALSE(holds(a, password.substr(0, 7)));  // NOLINT(bugprone-use-after-move): the point of the test
        EXPECT_FALSE(holds(b, password.substr(0, 7)));  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(c.view(), password);
        std::string taken = c.take();
        EXPECT_EQ(taken, password);
        EXPECT_FALSE(holds(c, password.substr(0, 7)));
    }
}

}  // namespace
