/*
 * Tests the base64 encoder and decoders against vector cases and computed properties. The two
 * parameterized suites run once per case from base64.json: canonical texts must convert both ways,
 * rejected ones must give the exact error message. The plain tests cover lengths and padding,
 * round trips, the unused bits of the last symbol, and a fault deep in long input.
 */
#include "vault_crypto/base64.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace vc = vault_crypto;
using nlohmann::json;

namespace {

// High nibble first, in lower case: 0xA5 gives "a5". The vectors' hex must be lower case too, as
// it is compared as text.
std::string hex(const std::vector<std::uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

std::vector<std::uint8_t> unhex(const std::string& h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

class Canonical : public ::testing::TestWithParam<json> {};

TEST_P(Canonical, DecodesAndEncodesBackToTheSameText) {
    const std::string text = GetParam()["b64"];
    const auto bytes = unhex(GetParam()["hex"]);
    EXPECT_EQ(vc::b64_encode(bytes), text);
    auto decoded = vc::b64_decode(text);
    ASSERT_TRUE(decoded) << decoded.error().msg;
    EXPECT_EQ(hex(decoded.value()), GetParam()["hex"]);
    auto secret = vc::b64_decode_secret(text);
    ASSERT_TRUE(secret);
    EXPECT_EQ(std::vector<std::uint8_t>(secret->begin(), secret->end()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Canonical, ::testing::ValuesIn(vectors::cases("base64.json", "canonical")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

class Rejected : public ::testing::TestWithParam<json> {};

TEST_P(Rejected, FailsWithTheDescriptionOfTheFirstFault) {
    auto r = vc::b64_decode(GetParam()["text"].get<std::string>());
    ASSERT_FALSE(r) << "accepted " << GetParam()["name"];
    EXPECT_EQ(r.error().msg, GetParam()["error"].get<std::string>());
    // The plain decoder reports the same description without the prefix.
    auto plain = vc::base64::decode(GetParam()["text"].get<std::string>());
    ASSERT_FALSE(plain);
    EXPECT_EQ("base64: " + plain.error(), GetParam()["error"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, Rejected, ::testing::ValuesIn(vectors::cases("base64.json", "rejected")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

TEST(Base64, EncodedLengthsOfTheLibrarysValues) {
    // Four characters for every three bytes begun: 16 bytes need 6 groups, hence 24 characters,
    // and the last group holds one byte, hence two '='.
    const struct {
        std::size_t bytes, chars;
        const char* suffix;
    } rows[] = {{12, 16, ""}, {16, 24, "=="}, {32, 44, "="}, {48, 64, ""}, {0, 0, ""}};
    for (const auto& row : rows) {
        const std::string text = vc::b64_encode(std::vector<std::uint8_t>(row.bytes, 0xA5));
        EXPECT_EQ(text.size(), row.chars);
        EXPECT_TRUE(text.ends_with(row.suffix)) << text;
        // ends_with("") holds for any text, so rows without padding need this separate check.
        if (std::string_view(row.suffix).empty() && !text.empty()) {
            EXPECT_NE(text.back(), '=');
        }
    }
}

// Every length and every last-symbol pattern: encode then decode gives the input back, and every text that
// decodes is exactly the encoding of its bytes (no second spelling is accepted).
TEST(Base64, RoundTripAndUniqueSpelling) {
    std::vector<std::uint8_t> data;
    for (std::size_t n = 0; n < 70; ++n) {
        const std::string text = vc::b64_encode(data);
        auto back = vc::b64_decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back.value(), data);
        // Grows the input after the checks, so pass n tests exactly n bytes, from 0 to 69.
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // One byte leaves 4 unused bits in the second symbol, two bytes leave 2 in the third.
    int one_byte = 0, two_bytes = 0;
    for (char a : alphabet) {
        for (const std::string& tail : {std::string("Q") + a + "==", std::string("QU") + a + "="}) {
            auto r = vc::b64_decode(tail);
            if (!r) continue;
            EXPECT_EQ(vc::b64_encode(r.value()), tail);
            // The padding length picks the counter: "Qg==" gives 4 - 2 = 2, one byte; "QUE=" gives
            // 4 - 3 = 1, two bytes.
            ++(tail.size() - tail.find('=') == 2 ? one_byte : two_bytes);
        }
    }
    // The unused bits must be zero, which leaves the symbols A, Q, g and w here and every fourth
    // of the 64 below.
    EXPECT_EQ(one_byte, 4);
    EXPECT_EQ(two_bytes, 16);
}

TEST(Base64, LongInputWithAFaultFarIn) {
    // 4000 is a multiple of 4, so the length is no fault of its own; '.' is ASCII 46, the number
    // in the message.
    std::string text(4000, 'A');
    text[2999] = '.';
    auto r = vc::b64_decode(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "base64: Invalid symbol 46, offset 2999.");
}

}  // namespace
