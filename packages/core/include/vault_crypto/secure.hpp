#pragma once
// Containers for secrets (keys, data keys, passwords, decrypted bytes) that zero their bytes when the memory
// is released or replaced, so no copy is left behind in freed heap memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vault_crypto {

// Overwrites `size` bytes in a way the optimiser cannot drop.
void secure_zero(void* data, std::size_t size) noexcept;

// Zeroes a text in place, its spare capacity included, and empties it.
void wipe(std::string& text) noexcept;

// Allocator that zeroes every block before handing it back. `Upstream` exists so tests can watch the
// block at the moment it is released.
template <typename T, typename Upstream = std::allocator<T>>
struct ZeroingAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = ZeroingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
    };

    ZeroingAllocator() noexcept = default;
    template <typename U, typename V>
    ZeroingAllocator(const ZeroingAllocator<U, V>&) noexcept {}  // NOLINT: allocator conversion

    T* allocate(std::size_t n) { return Upstream().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_zero(p, n * sizeof(T));
        Upstream().deallocate(p, n);
    }

    friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) noexcept { return true; }
};

// Variable-length secret bytes: a vector whose every buffer is zeroed when freed (also on reallocation).
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A 32-byte key (VEK, KEK, DEK). Move-only; zeroed when dropped, replaced or moved from.
class SecretKey {
  public:
    static constexpr std::size_t kSize = 32;

    constexpr SecretKey() noexcept = default;
    explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::span<const std::uint8_t, kSize> bytes() const noexcept { return bytes_; }
    std::span<std::uint8_t, kSize> mutable_bytes() noexcept { return bytes_; }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace vault_crypto
