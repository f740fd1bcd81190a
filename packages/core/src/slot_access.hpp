#pragma once
// The slot's mutex and key for the library's own sealing code, which holds the mutex across its own steps.
#include <mutex>
#include <optional>

#include "vault_crypto/secure.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto {

class SlotAccess {
  public:
    static std::mutex& mutex(const VekSlot& slot) { return slot.mutex_; }
    // Read only under mutex(slot).
    static const std::optional<SecretKey>& key(const VekSlot& slot) { return slot.vek_; }
    // Runs the slot's after-derive callback, if any.
    static void derived(const VekSlot& slot) {
        if (slot.after_derive_) slot.after_derive_();
    }
};

}  // namespace vault_crypto
