#pragma once
// Containers for secrets (keys, data keys, passwords, decrypted bytes) that zero their bytes when the memory
// is released or replaced, so no copy is left behind in freed heap memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault_crypto {

// Overwrites `size` bytes in a way the optimiser cannot drop.
void secure_zero(void* data, std::size_t size) noexcept;

// Zeroes a text in place, its spare capacity included, and empties it.
void wipe(std::string& text) noexcept;

// A secret text (a password, a plaintext, a recovery code) with one owner. Its bytes are zeroed when it is
// dropped and when it is moved from, short texts held inside the object included; it cannot be copied.
class SecretText {
  public:
    SecretText() noexcept = default;
    // Takes the text over and wipes what is left in `text`.
    explicit SecretText(std::string&& text) noexcept;
    // Copies the text; the caller's copy stays the caller's.
    explicit SecretText(std::string_view text) : text_(text) {}
    explicit SecretText(const char* text) : text_(text) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    const std::string& str() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    // Hands the text to a caller that does not treat it as a secret; this owner is left empty and wiped.
    std::string take() noexcept;
    // Not in constant time: for tests and for values that are no comparison target of an attacker.
    friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }

  private:
    std::string text_;
};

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
