#pragma once
// Reader of the `payload` argument of crypto_decrypt_entry and of each element of `payloads`
// (crypto_decrypt_entries). It works on the JSON text of the value itself, streaming, because a parsed tree
// has already lost duplicate members, which must be refused. Only shapes are checked here; Base64 and
// lengths are decrypt_entry's business. Failures are the complaint text that the bridge puts into its
// "invalid args" message, e.g. "duplicate field `iv`" or "invalid type: null, expected a string".
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"
#include "vault_crypto/sealing.hpp"

namespace vault_crypto {

// An object with the members ciphertext, iv, wrappedDek and dekIv (others skipped), or a list of the four
// texts in that order.
Result<EncryptedPayload> read_encrypted_payload(std::string_view json);

// A JSON list whose every element is read as above; the first failure fails the whole list.
Result<std::vector<EncryptedPayload>> read_encrypted_payloads(std::string_view json);

}  // namespace vault_crypto
