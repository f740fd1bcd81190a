// Prints "name: value unit" lines for scripts/bench: one unlock (a real Argon2id derivation plus the unwrap),
// and sealing and opening 10,000 entries of 1 KiB with the VEK in the slot, one call each and as one batch on one
// thread (as each of the payload's sealing threads works).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/entry_batch.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/vault_crypto.hpp"

namespace vc = vault_crypto;

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename T>
T must(vc::CryptoResult<T> r) {
    if (!r) {
        std::fprintf(stderr, "bench_crypto: %s\n", r.error().msg.c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

}  // namespace

int main() {
    const auto& magic = vc::kMagicVersion;
    vc::VekSlot vek_slot;  // the real Argon2 cost: the unlock figure is the user's
    must(vek_slot.generate_vek());
    const std::string salt = must(vc::generate_salt());
    const std::string slot_id = must(vc::generate_slot_id());
    const auto slot = must(vek_slot.wrap_vek_password(
        {.password = "bench password", .salt_b64 = salt, .slot_id_b64 = slot_id, .magic_version = magic}));
    vek_slot.lock();

    auto start = std::chrono::steady_clock::now();
    const bool unlocked = must(vek_slot.unwrap_vek_password(
        {.password = "bench password", .salt_b64 = salt, .slot_id_b64 = slot_id, .magic_version = magic},
        {.verifier_b64 = slot.verifier, .wrap_iv_b64 = slot.wrapIv, .wrapped_vek_b64 = slot.wrappedVek}));
    const double unlock_ms = ms_since(start);
    if (!unlocked) return 1;

    constexpr int kEntries = 10000;
    std::string text = R"({"type":"note","name":"bench","notes":")";
    text.append(1024 - text.size() - 2, 'x');
    text += "\"}";

    std::vector<vc::EncryptedPayload> sealed;
    sealed.reserve(kEntries);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEntries; ++i) sealed.push_back(must(vc::encrypt_entry_core(vek_slot, text)));
    const double seal_ms = ms_since(start);

    start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (const auto& p : sealed) total += must(vc::decrypt_entry(vek_slot, p)).size();
    const double open_ms = ms_since(start);
    if (total != text.size() * kEntries) return 1;

    // The batch writes each record's Base64 texts as the payload does, into one reused text: fresh memory for a
    // whole payload would be measured here as well, and costs more than the sealing on some machines.
    std::string written;
    std::size_t written_total = 0;
    start = std::chrono::steady_clock::now();
    {
        const vc::EntryBatch batch(vek_slot);
        vc::EntryCipher cipher(batch, kEntries);
        for (int i = 0; i < kEntries; ++i) {
            const auto one = must(cipher.seal(text));
            written.clear();
            for (auto field : {one.wrapped_dek, one.dek_iv, one.ciphertext, one.iv})
                vc::base64::encode_into(written, field);
            written_total += written.size();
        }
    }
    const double batch_seal_ms = ms_since(start);

    start = std::chrono::steady_clock::now();
    total = 0;
    {
        const vc::EntryBatch batch(vek_slot);
        vc::EntryCipher cipher(batch);
        for (const auto& p : sealed) total += must(cipher.open(p.ciphertext, p.iv, p.wrappedDek, p.dekIv)).size();
    }
    const double batch_open_ms = ms_since(start);
    if (total != text.size() * kEntries || written_total == 0) return 1;
    vek_slot.lock();

    // A Noise KK handshake, both sides in one session table (the browser link's opening without I/O).
    namespace hs = vc::handshake;
    hs::Sessions table;
    const auto a = must(hs::handshake_generate_keypair());
    const auto b = must(hs::handshake_generate_keypair());
    std::vector<double> handshakes;
    for (int i = 0; i < 200; ++i) {
        start = std::chrono::steady_clock::now();
        const auto init = must(table.start_initiator(a.private_key, b.public_key));
        const auto resp = must(table.start_responder(b.private_key, a.public_key));
        const auto reply = must(table.read(resp, init.message));
        must(table.read(init.session_id, *reply.reply));
        handshakes.push_back(ms_since(start));
        table.close(init.session_id);
        table.close(resp);
    }
    std::sort(handshakes.begin(), handshakes.end());

    std::printf("unlock_derivation: %.1f ms\n", unlock_ms);
    std::printf("seal_10000_entries_1KiB: %.1f ms\n", seal_ms);
    std::printf("open_10000_entries_1KiB: %.1f ms\n", open_ms);
    std::printf("seal_10000_entries_1KiB_one_batch: %.1f ms\n", batch_seal_ms);
    std::printf("open_10000_entries_1KiB_one_batch: %.1f ms\n", batch_open_ms);
    std::printf("noise_kk_handshake_both_sides: median %.3f ms\n", handshakes[handshakes.size() / 2]);
    return 0;
}
