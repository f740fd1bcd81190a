/*
 * Reads encrypted payloads from JSON, one at a time or as a list, and pins both the values and the
 * exact complaints. A payload may be an object with named members or a list of four strings in
 * field order. The single reader is tested by a table, the list reader by smaller ones that put a
 * good record before or around a bad one. Errors are plain strings here, and a separate test makes
 * sure that they don't quote payload text.
 */
#include "vault_crypto/payload_reader.hpp"

#include <gtest/gtest.h>

namespace vc = vault_crypto;

namespace {

// The four letters differ, so a reader that mixes up two fields fails the comparison.
const vc::EncryptedPayload kABCD{"A", "B", "C", "D"};

struct Row {
    const char* name;
    std::string json;
    std::string error;  // empty: reads as kABCD
};

class ReadPayload : public ::testing::TestWithParam<Row> {};

TEST_P(ReadPayload, ShapesAndComplaints) {
    auto r = vc::read_encrypted_payload(GetParam().json);
    // An empty error text doubles as the mark for success. This works because a refused payload
    // must give a text that is not empty.
    if (GetParam().error.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), kABCD);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), GetParam().error);
    }
}

// The first fault in reading order wins. A second wrappedDek is refused at its key, before its
// value 7 is seen, but a dekIv of 7 is refused before its repetition comes up. Missing fields are
// found only at the end and named in field order, so an object with just dekIv and wrappedDek
// complains about ciphertext. Integers past 64 bits, such as 18446744073709551616, and -0 count as
// floating point. For an overlong list the complaint gives the full length: two surplus elements
// make 6, whatever they contain.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadPayload,
    ::testing::Values(
        Row{"object", R"({"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})", ""},
        Row{"object_any_order", R"({"dekIv":"D","wrappedDek":"C","iv":"B","ciphertext":"A"})", ""},
        Row{"extra_members_skipped",
            R"({"id":"x","ciphertext":"A","hlc":{"wall":1,"counter":[1,{"iv":5}],"node":"n"},"iv":"B",)"
            R"("wrappedDek":"C","dekIv":"D","extra":null})",
            ""},
        Row{"list_in_field_order", R"(["A","B","C","D"])", ""},
        Row{"whitespace", " {\n\"ciphertext\" : \"A\", \"iv\":\"B\",\t\"wrappedDek\":\"C\",\"dekIv\":\"D\"} ", ""},
        Row{"escaped_key", R"({"c\u0069phertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})", ""},
        Row{"missing_dekIv", R"({"ciphertext":"A","iv":"B","wrappedDek":"C"})", "missing field `dekIv`"},
        Row{"missing_first_in_field_order", R"({"dekIv":"D","wrappedDek":"C"})", "missing field `ciphertext`"},
        Row{"empty_object", "{}", "missing field `ciphertext`"},
        Row{"case_matters", R"({"Ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})",
            "missing field `ciphertext`"},
        Row{"iv_null", R"({"ciphertext":"A","iv":null,"wrappedDek":"C","dekIv":"D"})",
            "invalid type: null, expected a string"},
        Row{"iv_integer", R"({"iv":5})", "invalid type: integer `5`, expected a string"},
        Row{"iv_negative", R"({"iv":-5})", "invalid type: integer `-5`, expected a string"},
        Row{"iv_float", R"({"iv":2.5})", "invalid type: floating point `2.5`, expected a string"},
        Row{"iv_float_integral", R"({"iv":1e2})", "invalid type: floating point `100.0`, expected a string"},
        Row{"iv_float_large", R"({"iv":1e300})", "invalid type: floating point `1e300`, expected a string"},
        Row{"iv_float_small", R"({"iv":1.5e-7})", "invalid type: floating point `1.5e-7`, expected a string"},
        Row{"iv_negative_zero", R"({"iv":-0})", "invalid type: floating point `-0.0`, expected a string"},
        Row{"iv_huge_integer", R"({"iv":18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e19`, expected a string"},
        Row{"iv_bool", R"({"iv":true})", "invalid type: boolean `true`, expected a string"},
        Row{"iv_object", R"({"iv":{}})", "invalid type: map, expected a string"},
        Row{"iv_list", R"({"iv":["B"]})", "invalid type: sequence, expected a string"},
        Row{"duplicate", R"({"ciphertext":"A","iv":"B","iv":"B","wrappedDek":"C","dekIv":"D"})",
            "duplicate field `iv`"},
        Row{"duplicate_before_its_type", R"({"wrappedDek":"C","wrappedDek":7})", "duplicate field `wrappedDek`"},
        Row{"type_before_duplicate", R"({"dekIv":7,"dekIv":"D"})", "invalid type: integer `7`, expected a string"},
        Row{"duplicate_unknown_is_fine", R"({"id":1,"id":2,"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})",
            ""},
        Row{"list_short", R"(["A","B","C"])", "invalid length 3, expected struct EncryptedPayload with 4 elements"},
        Row{"list_empty", "[]", "invalid length 0, expected struct EncryptedPayload with 4 elements"},
        Row{"list_long", R"(["A","B","C","D","E"])", "invalid length 5, expected fewer elements in array"},
        Row{"list_long_nested", R"(["A","B","C","D",{"x":[1]},[2]])",
            "invalid length 6, expected fewer elements in array"},
        Row{"list_non_string", R"(["A",5,"C","D"])", "invalid type: integer `5`, expected a string"},
        Row{"list_type_before_length", R"(["A",null])", "invalid type: null, expected a string"},
        Row{"null", "null", "invalid type: null, expected struct EncryptedPayload"},
        Row{"string", R"("A\"B")", "invalid type: string, expected struct EncryptedPayload"},
        Row{"number", "5", "invalid type: integer `5`, expected struct EncryptedPayload"},
        Row{"bool", "false", "invalid type: boolean `false`, expected struct EncryptedPayload"}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers empty input, objects left open, text after a complete value and single quotes. Only the
// refusal and a non-empty text are required, as the wording for broken syntax is not pinned.
TEST(ReadPayload, MalformedJsonIsRefused) {
    for (const char* text : {"", "{", R"({"ciphertext":"A")", R"(["A","B","C","D"] x)", "{'iv':1}"}) {
        auto r = vc::read_encrypted_payload(text);
        ASSERT_FALSE(r) << text;
        EXPECT_FALSE(r.error().empty());
    }
}

// Complaints reach the log and the pages: whatever the fault, no text of the payload is quoted in them.
TEST(ReadPayload, ComplaintsNeverQuoteTheContentOfAString) {
    const std::string secret = "hunter2-SECRET-KEY-MATERIAL";
    // The secret stands as a whole value, a list element and a key, and in strings broken off,
    // with a bad escape or with a raw line break. Parsers like to quote the offending token or the
    // last text read, and each row offers them one.
    const std::string rows[] = {
        "\"" + secret + "\"",
        "[\"" + secret + "\"]",
        "{\"ciphertext\":\"" + secret,
        "{\"ciphertext\":\"" + secret + "\\x\"}",
        "{\"ciphertext\":\"" + secret + "\n\"}",
        "{\"ciphertext\":\"" + secret + "\",\"iv\":\"" + secret + "\"",
        "[\"" + secret + "\",\"" + secret + "\"] " + secret,
        "{\"" + secret + "\":" + secret + "}",
        "{\"" + secret,
        "[[\"" + secret + "\"]]",
    };
    for (const auto& text : rows) {
        for (bool list : {false, true}) {
            // Takes the error without asking first whether there is one, so a new row must be
            // refused by both readers. The text is copied out, since the result itself is gone
            // after this statement.
            auto r = list ? vc::read_encrypted_payloads(text).error() : vc::read_encrypted_payload(text).error();
            ASSERT_FALSE(r.empty()) << text;
            // Looks for two separate pieces of the secret, because a message might quote only a
            // part of it.
            EXPECT_EQ(r.find("hunter2"), std::string::npos) << r;
            EXPECT_EQ(r.find("SECRET"), std::string::npos) << r;
        }
    }
}

TEST(ReadPayloads, ListOfPayloadsInOrder) {
    // The two accepted shapes are mixed in one list: an object with an extra id, then a plain list
    // of four.
    auto r = vc::read_encrypted_payloads(
        R"([{"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D","id":"1"},["E","F","G","H"]])");
    ASSERT_TRUE(r) << r.error();
    // Must stop the test on a wrong size, as the next lines index both elements.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r.value()[0], kABCD);
    EXPECT_EQ(r.value()[1], (vc::EncryptedPayload{"E", "F", "G", "H"}));
    auto empty = vc::read_encrypted_payloads("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Records as the pages send them, and the same records with one thing each that only the general reading takes or
// refuses: both read alike.
TEST(ReadPayloads, PlainRecordsAndTheirVariantsReadAlike) {
    const std::string plain = R"({"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})";
    // The variants are an escaped letter that decodes to A, an extra member, and spaces with
    // another member order. All must equal the plain record.
    for (const std::string& second :
         {plain, std::string(R"({"ciphertext":"\u0041","iv":"B","wrappedDek":"C","dekIv":"D"})"),
          std::string(R"({"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D","id":"x"})"),
          std::string(R"( { "dekIv" : "D" , "iv":"B","wrappedDek":"C","ciphertext":"A"} )")}) {
        // The variant comes second, so the record read before it must still be in the result, in
        // its place.
        auto r = vc::read_encrypted_payloads("[" + plain + "," + second + "]");
        ASSERT_TRUE(r) << second << ": " << r.error();
        EXPECT_EQ(r.value(), (std::vector<vc::EncryptedPayload>{kABCD, kABCD})) << second;
    }
    // The first row also lacks wrappedDek, yet the duplicate is reported: it shows up while the
    // members are read, the gap only at the closing brace.
    const struct {
        std::string json;
        const char* error;
    } refused[] = {
        {"[" + plain + R"(,{"ciphertext":"A","iv":"B","iv":"B","dekIv":"D"}])", "duplicate field `iv`"},
        {"[" + plain + R"(,{"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":null}])",
         "invalid type: null, expected a string"},
        {"[" + plain + R"(,{"ciphertext":"A","iv":"B","wrappedDek":"C"}])", "missing field `dekIv`"},
    };
    for (const auto& row : refused) {
        auto r = vc::read_encrypted_payloads(row.json);
        ASSERT_FALSE(r) << row.json;
        EXPECT_EQ(r.error(), row.error) << row.json;
    }
    // Text after the list, a comma with nothing behind it and a list left open: each follows a
    // good record, which must not be returned as a partial result.
    for (const std::string& broken : {"[" + plain + "] x", "[" + plain + ",]", "[" + plain}) {
        auto r = vc::read_encrypted_payloads(broken);
        ASSERT_FALSE(r) << broken;
        EXPECT_FALSE(r.error().empty());
    }
}

// A good element before or after the bad one changes nothing: the caller gets the complaint and no
// shortened list. The message is that of the single reader and doesn't say which element failed. A
// single payload object without a list around it is refused as well, and so is a string that
// merely contains brackets.
TEST(ReadPayloads, OneBadElementFailsTheWholeList) {
    const struct {
        const char* json;
        const char* error;
    } rows[] = {
        {R"([["A","B","C","D"],{"ciphertext":"A"},["A","B","C","D"]])", "missing field `iv`"},
        {R"([["A","B","C","D"],7])", "invalid type: integer `7`, expected struct EncryptedPayload"},
        {R"({"ciphertext":"A","iv":"B","wrappedDek":"C","dekIv":"D"})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {R"("[]")", "invalid type: string, expected a sequence"},
    };
    for (const auto& row : rows) {
        auto r = vc::read_encrypted_payloads(row.json);
        ASSERT_FALSE(r) << row.json;
        EXPECT_EQ(r.error(), row.error);
    }
}

}  // namespace
