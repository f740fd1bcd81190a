#pragma once
// Compact JSON replies of the library's result records, members in the order the pages expect.
#include <string>
#include <string_view>

#include "vault_crypto/passkey.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto {

// `text` as a JSON string literal.
std::string json_quote(std::string_view text);
// The same literal appended to `out`, with no copy of `text` on the side (entry texts are secrets).
void json_quote_into(std::string& out, std::string_view text);
// The length of that literal, so a writer can size its buffer once.
std::size_t json_quoted_size(std::string_view text);

std::string to_json(const MasterEncrypted& r);      // {"iv":…,"ciphertext":…}
std::string to_json(const EncryptedPayload& r);     // {"ciphertext":…,"iv":…,"wrappedDek":…,"dekIv":…}
std::string to_json(const PasswordSlotBlob& r);     // {"verifier":…,"wrapIv":…,"wrappedVek":…}
std::string to_json(const PasskeyImportResult& r);  // {"privateKey":…,"publicKeyCose":…,"alg":…}

}  // namespace vault_crypto
