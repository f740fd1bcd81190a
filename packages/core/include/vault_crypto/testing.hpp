#pragma once
// Test-only constants of the key derivation. Production code never uses these.
#include "vault_crypto/keys.hpp"

namespace vault_crypto::testing {

// A cheap Argon2 cost (256 KiB, 1 pass) that suites hand to the slots and derivations they make, so they can
// derive keys freely. Keys derived this way differ from real ones; one suite runs the real parameters against
// the committed vectors.
inline constexpr Argon2Params kFastArgon2Params{256, 1, 1};

}  // namespace vault_crypto::testing
