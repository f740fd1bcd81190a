#pragma once
// Many entries sealed or opened under one hold of the VEK slot (a save, an unlock). The slot cannot be emptied
// halfway; each thread works through its own EntryCipher, whose cipher contexts are keyed once and whose fresh
// keys and nonces are drawn from the system in blocks instead of one call each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/secure.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto {

// Holds the slot's mutex from construction until it is dropped. With the slot empty every operation fails with
// "vault is locked". Nothing that takes the slot's mutex may run on this thread while it is held.
class EntryBatch {
  public:
    explicit EntryBatch(const VekSlot& slot);
    EntryBatch(const EntryBatch&) = delete;
    EntryBatch& operator=(const EntryBatch&) = delete;

    bool locked() const noexcept { return vek_ == nullptr; }
    // As seal_bytes_with_vek and open_bytes_with_vek.
    CryptoResult<SealedBytes> seal_bytes(std::string_view plaintext) const;
    // Seals the pieces' concatenation without making it, as a text written in parts by several threads is.
    CryptoResult<SealedBytes> seal_bytes(std::span<const std::string_view> pieces) const;
    CryptoResult<SecretBytes> open_bytes(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> sealed) const;

  private:
    friend class EntryCipher;
    std::unique_lock<std::mutex> hold_;
    const SecretKey* vek_ = nullptr;
};

// A sealed entry's fields as bytes, valid until the cipher's next call.
struct SealedEntry {
    std::span<const std::uint8_t> ciphertext;  // tag appended
    std::span<const std::uint8_t> iv;
    std::span<const std::uint8_t> wrapped_dek;
    std::span<const std::uint8_t> dek_iv;
};

// One thread's sealing and opening within a batch: never shared between threads, dropped before the batch.
class EntryCipher {
  public:
    // `expected` entries to seal size the blocks of randomness drawn at once.
    explicit EntryCipher(const EntryBatch& batch, std::size_t expected = 1);
    EntryCipher(const EntryCipher&) = delete;
    EntryCipher& operator=(const EntryCipher&) = delete;
    ~EntryCipher();

    // As encrypt_entry_core: a DEK and two nonces that nothing else is sealed with.
    CryptoResult<SealedEntry> seal(std::string_view plaintext);
    // As decrypt_entry, the same failures in the same order. The text lives in the cipher, wiped when replaced.
    CryptoResult<std::string_view> open(std::string_view ciphertext_b64, std::string_view iv_b64,
                                        std::string_view wrapped_dek_b64, std::string_view dek_iv_b64);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vault_crypto
