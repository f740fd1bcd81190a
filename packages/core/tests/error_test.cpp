/*
 * Runs sample messages through CryptoError: display() and the stream operator give the text
 * unchanged, while debug() wraps it in Crypto { msg: ... } with quotes and escapes. A last test
 * fails a CryptoResult through crypto_err and hands its error to a result of another value type
 * through fail.
 */
#include "vault_crypto/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vc = vault_crypto;

namespace {

struct Form {
    std::string msg;
    std::string debug;
};

class ErrorForms : public ::testing::TestWithParam<Form> {};

TEST_P(ErrorForms, DisplayIsTheTextAndDebugIsTheQuotedStructure) {
    const vc::CryptoError e(GetParam().msg);
    EXPECT_EQ(e.display(), GetParam().msg);
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), GetParam().msg);
    EXPECT_EQ(e.debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorForms,
    ::testing::Values(
        Form{"vault is locked", R"(Crypto { msg: "vault is locked" })"}, Form{"", R"(Crypto { msg: "" })"},
        Form{"base64: Invalid symbol 34, offset 0.", R"(Crypto { msg: "base64: Invalid symbol 34, offset 0." })"},
        Form{"say \"hi\"", R"(Crypto { msg: "say \"hi\"" })"}, Form{"C:\\path", R"(Crypto { msg: "C:\\path" })"},
        Form{"two\nlines\tand\rreturn", R"(Crypto { msg: "two\nlines\tand\rreturn" })"},
        Form{std::string("nul\0byte", 8), R"(Crypto { msg: "nul\0byte" })"},
        Form{"esc\x1b[0m del\x7f", R"(Crypto { msg: "esc\u{1b}[0m del\u{7f}" })"},
        Form{"it's café ☕", R"(Crypto { msg: "it's café ☕" })"},
        Form{"c1 \xC2\x85 bidi \xE2\x80\xAE", R"(Crypto { msg: "c1 \u{85} bidi \u{202e}" })"}));

TEST(CryptoResult, CarriesTheErrorThroughErr) {
    vc::CryptoResult<int> r = vc::crypto_err("iv must be 12 bytes");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vc::CryptoError("iv must be 12 bytes"));
    vc::CryptoResult<std::string> forwarded = vc::fail(r.error());
    EXPECT_EQ(forwarded.error().msg, "iv must be 12 bytes");
}

}  // namespace
