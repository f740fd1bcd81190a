/*
 * Checks the JSON text of the reply records byte for byte, including member order, and then the
 * string quoting they need: the escapes, the size calculation and the appending form, which must
 * all agree with json_quote.
 */
#include "vault_crypto/json_records.hpp"

#include <gtest/gtest.h>

namespace vc = vault_crypto;

namespace {

TEST(JsonRecords, CompactWithMembersInReplyOrder) {
    EXPECT_EQ(vc::to_json(vc::MasterEncrypted{"aXY=", "Y3Q="}), R"({"iv":"aXY=","ciphertext":"Y3Q="})");
    EXPECT_EQ(vc::to_json(vc::EncryptedPayload{"c", "i", "w", "d"}),
              R"({"ciphertext":"c","iv":"i","wrappedDek":"w","dekIv":"d"})");
    EXPECT_EQ(vc::to_json(vc::PasswordSlotBlob{"v", "i", "w"}), R"({"verifier":"v","wrapIv":"i","wrappedVek":"w"})");
    // The alg member is a number and is written without quotes, sign included.
    EXPECT_EQ(vc::to_json(vc::PasskeyImportResult{"p", "c", -8}), R"({"privateKey":"p","publicKeyCose":"c","alg":-8})");
}

TEST(JsonRecords, StringsAreEscaped) {
    EXPECT_EQ(vc::json_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
    // UTF-8 above ASCII passes through unescaped.
    EXPECT_EQ(vc::json_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

// Writers size their buffers from json_quoted_size; a short count would make them regrow.
TEST(JsonRecords, QuotedSizeIsTheLiteralsLength) {
    std::string every;
    // Holds every byte value once, so each kind of escape is counted, as well as bytes that are
    // not valid UTF-8.
    for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
    for (const std::string& text : {std::string(), std::string("plain"), std::string("{\"a\":\"b\\n\"}"), every}) {
        EXPECT_EQ(vc::json_quoted_size(text), vc::json_quote(text).size()) << text;
        // Starts non-empty to show that the text is added behind what the buffer already holds.
        std::string appended = "x";
        vc::json_quote_into(appended, text);
        EXPECT_EQ(appended, std::string("x").append(vc::json_quote(text)));
    }
}

}  // namespace
