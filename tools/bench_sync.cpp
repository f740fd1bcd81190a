// Prints "name: value unit" lines for scripts/bench: relay-event and roster signatures per call, through the
// command dispatcher as the pages call them and in the vault library alone, and one admission-key derivation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/nostr.hpp"
#include "vault_crypto/roster_sig.hpp"

namespace {

using nlohmann::json;

double us_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median microseconds of `runs` calls of `once`, which answers false on a failure.
double time_calls(int runs, const std::function<bool()>& once) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) {
            std::fprintf(stderr, "bench_sync: a call failed\n");
            std::exit(1);
        }
        us.push_back(us_since(start));
    }
    return median(us);
}

json reply_of(bridge::Dispatcher& d, const char* name, const json& args) {
    auto r = d.call(name, args.dump());
    if (!r.ok) {
        std::fprintf(stderr, "bench_sync: %s: %s\n", name, r.text.c_str());
        std::exit(1);
    }
    return json::parse(r.text);
}

}  // namespace

int main() {
    constexpr int kRuns = 2000;
    headless::App app;
    bridge::Dispatcher d(app);

    // A relay event id is 32 bytes; a roster signing text a few hundred.
    const std::string event_id = vault_crypto::base64::encode(std::string(32, '\x42'));
    const std::string roster_text = json{
        {"deviceId", "3f0c6f3e-6b1e-4c55-9d7a-0c1f7a1e2b3c"},
        {"label", "Work laptop"},
        {"publicKey", std::string(44, 'A')},
        {"signingKey", std::string(44, 'B')},
        {"addedAt", 1765900000000}}.dump();

    const json nostr_key = reply_of(d, "sync_nostr_generate_key", json::object());
    const json roster_key = reply_of(d, "sync_roster_sig_generate_key", json::object());
    const json nostr_sign_args = {{"secretB64", nostr_key["secretKey"]}, {"messageHex", event_id}};
    const json nostr_sig = reply_of(d, "sync_nostr_sign", nostr_sign_args);
    const json nostr_verify_args = {
        {"publicKeyHex", nostr_key["publicKey"]}, {"messageHex", event_id}, {"signatureHex", nostr_sig}};
    const json roster_sign_args = {{"secretB64", roster_key["secretKey"]}, {"message", roster_text}};
    const json roster_sig = reply_of(d, "sync_roster_sign", roster_sign_args);
    const json roster_verify_args = {
        {"publicKeyB64", roster_key["publicKey"]}, {"message", roster_text}, {"signatureB64", roster_sig}};

    struct Row {
        const char* name;
        const json* args;
    };
    for (const Row& row :
         {Row{"sync_nostr_sign", &nostr_sign_args}, Row{"sync_nostr_verify", &nostr_verify_args},
          Row{"sync_roster_sign", &roster_sign_args}, Row{"sync_roster_verify", &roster_verify_args}}) {
        const std::string payload = row.args->dump();
        const double us = time_calls(kRuns, [&] {
            auto r = d.call(row.name, payload);
            return r.ok && r.text != "false";
        });
        std::printf("%s command median: %.1f us\n", row.name, us);
    }

    namespace nostr = vault_crypto::nostr;
    namespace rs = vault_crypto::roster_sig;
    const std::string n_secret = nostr_key["secretKey"], n_pub = nostr_key["publicKey"], n_sig = nostr_sig;
    const std::string r_secret = roster_key["secretKey"], r_pub = roster_key["publicKey"], r_sig = roster_sig;
    std::printf("nostr_sign library median: %.1f us\n",
                time_calls(kRuns, [&] { return nostr::nostr_sign(n_secret, event_id).ok(); }));
    std::printf("nostr_verify library median: %.1f us\n", time_calls(kRuns, [&] {
                    auto r = nostr::nostr_verify(n_pub, event_id, n_sig);
                    return r.ok() && *r;
                }));
    std::printf("roster_sign library median: %.1f us\n",
                time_calls(kRuns, [&] { return rs::roster_sign(r_secret, roster_text).ok(); }));
    std::printf("roster_verify library median: %.1f us\n", time_calls(kRuns, [&] {
                    auto r = rs::roster_verify(r_pub, roster_text, r_sig);
                    return r.ok() && *r;
                }));

    // The full password derivation (Argon2id, 64 MiB, 3 passes) that every admission call pays.
    const json admission = {{"password", "bench password"},
                            {"saltB64", vault_crypto::base64::encode("sixteen byte slt")}};
    const double admission_us =
        time_calls(3, [&] { return d.call("sync_roster_admission_public_key", admission.dump()).ok; });
    std::printf("sync_roster_admission_public_key command median: %.0f ms\n", admission_us / 1000);
    return 0;
}
