#pragma once
// Test-only seams of the key derivation. Production code never uses these.
#include "vault_crypto/keys.hpp"

namespace vault_crypto::testing {

// A cheap Argon2 cost (256 KiB, 1 pass) that suites hand to the slots and derivations they make, so they can
// derive keys freely. Keys derived this way differ from real ones; one suite runs the real parameters against
// the committed vectors.
inline constexpr Argon2Params kFastArgon2Params{256, 1, 1};

// Called on the deriving thread right after every key derivation (password or security key), so a test can
// check from another thread that the VEK slot's mutex is free at that moment. nullptr removes it.
void set_derive_observer(void (*observer)());

}  // namespace vault_crypto::testing
