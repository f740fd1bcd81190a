#pragma once
// Everything of the vault library's key hierarchy, sealing and passkey import.
#include "vault_crypto/base64.hpp"
#include "vault_crypto/error.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/passkey.hpp"
#include "vault_crypto/payload_reader.hpp"
#include "vault_crypto/random.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/secure.hpp"
#include "vault_crypto/utf8.hpp"
#include "vault_crypto/vek_slot.hpp"
