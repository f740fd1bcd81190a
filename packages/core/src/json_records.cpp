/*
 * Writes result records as JSON text. Each to_json joins fixed key names with values quoted by
 * json_quote, which first measures the escaped length, reserves it and then lets json_quote_into
 * append. The field order is fixed by the string literals.
 */
#include "vault_crypto/json_records.hpp"

#include <cstdio>

namespace vault_crypto {

void json_quote_into(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the current run that needs no escaping; copied in one piece
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and be taken for control
        // characters. As it is they pass through unchanged, so UTF-8 text stays as it was.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

std::size_t json_quoted_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f')
            size += 1;
        else if (c < 0x20)
            size += 5;
    }
    return size;
}

std::string json_quote(std::string_view text) {
    std::string out;
    // Sized exactly: a regrowth would leave a copy of the text (a decrypted payload, say) in freed memory.
    out.reserve(json_quoted_size(text));
    json_quote_into(out, text);
    return out;
}

std::string to_json(const MasterEncrypted& r) {
    return "{\"iv\":" + json_quote(r.iv) + ",\"ciphertext\":" + json_quote(r.ciphertext) + "}";
}

std::string to_json(const EncryptedPayload& r) {
    return "{\"ciphertext\":" + json_quote(r.ciphertext) + ",\"iv\":" + json_quote(r.iv) +
           ",\"wrappedDek\":" + json_quote(r.wrappedDek) + ",\"dekIv\":" + json_quote(r.dekIv) + "}";
}

std::string to_json(const PasswordSlotBlob& r) {
    return "{\"verifier\":" + json_quote(r.verifier) + ",\"wrapIv\":" + json_quote(r.wrapIv) +
           ",\"wrappedVek\":" + json_quote(r.wrappedVek) + "}";
}

std::string to_json(const PasskeyImportResult& r) {
    // The alg value is a number in the record and goes out without quotes, unlike the two keys.
    return "{\"privateKey\":" + json_quote(r.privateKey) + ",\"publicKeyCose\":" + json_quote(r.publicKeyCose) +
           ",\"alg\":" + std::to_string(r.alg) + "}";
}

}  // namespace vault_crypto
