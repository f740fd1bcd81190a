#pragma once
// The entries payload of a vault file opened and sealed in one pass, so that a vault of many thousand entries
// crosses to the pages once, as one compact text, instead of as a payload text and batches of sealed records.
//
// The pages' form of a payload (what open answers and seal takes):
//   {"entries":[E...],"tombstones":[...],"settings":{...}}
// where each E is {"id":"…","hlc":{…},"entry":{…}} for an entry that opened (its fields, without the id), or
// {"id":"…","hlc":{…},"sealed":{"wrappedDek":"…","dekIv":"…","ciphertext":"…","iv":"…"}} for a record that did
// not (damaged, or under another key): it is written back as it was. Tombstones and settings pass unchanged.
// Neither way builds a JSON tree: values are split by a scanner and written as they are. The records are shared
// out in consecutive runs over a few threads and joined in payload order; the slot is held for the whole call.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "vault_crypto/result.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_payload {

// Texts of shape failures start with this, so the pages tell a payload they cannot read from one that did not
// open (which a backup copy may still replace).
inline constexpr std::string_view kInvalidPayload = "entries payload failed validation";

// How many threads the records are spread over: 0 chooses by the machine's cores (fewer when there are fewer
// records); tests and the figures choose a number.
struct Threads {
    unsigned count = 0;
};

// Opens the payload sealed with the VEK (`iv`, `ciphertext` as the vault file holds them) and every entry in it.
// Every record of "entries" starts a new line, so the text can be read a few records at a time. `sealed_read` is
// called once `iv` and `ciphertext` are no longer read, so the caller may free them: the opened text then takes
// memory already in use instead of fresh pages, which a large vault pays a fault each for.
vault_crypto::Result<vault_crypto::SecretText> open_entries(const vault_crypto::VekSlot& vek,
                                                            std::span<const std::uint8_t> iv,
                                                            std::span<const std::uint8_t> ciphertext,
                                                            Threads threads = {},
                                                            const std::function<void()>& sealed_read = {});

// Seals every opened entry of the pages' form under a fresh data key, writes the payload and seals it with the VEK.
vault_crypto::Result<vault_crypto::SealedBytes> seal_entries(const vault_crypto::VekSlot& vek,
                                                             std::string_view pages_form, Threads threads = {});

}  // namespace vault_payload
