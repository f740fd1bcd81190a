#pragma once
// Test-only switches of the key derivation. Production code never calls these.
namespace vault_crypto::testing {

// Cheap Argon2 cost (256 KiB, 1 pass) for the whole process, so suites can derive keys freely. Keys derived
// this way differ from real ones; one suite runs the real parameters against the committed vectors.
void use_fast_kdf(bool on);

// Called on the deriving thread right after every key derivation (password or security key), so a test can
// check from another thread that the VEK slot's mutex is free at that moment. nullptr removes it.
void set_derive_observer(void (*observer)());

}  // namespace vault_crypto::testing
