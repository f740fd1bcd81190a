// The walk over a KDBX document, as one table: "{P:text}" marks a protected value, encrypted in document order
// with the inner stream as a writer does, so a case that failed to advance the stream decrypts to garbage.
#include <gtest/gtest.h>

#include <string>

#include "kdbx_builder.hpp"
#include "vault_crypto/kdbx.hpp"

namespace {

namespace k = vault_crypto::kdbx;

// The same key goes to protect_all, which encrypts the markers, and to parse_inner_xml, which
// decrypts them. With two different keys the protected texts would come back as garbage.
const kdbx_builder::Bytes kInnerKey(64, 0x22);

// The body lands inside the root group, after its Name, so an entry passed here sits directly in
// the root and gets no Group string in the expected answer. The Generator text in Meta makes the
// walk pass over text outside entries as well.
std::string in_root(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta><Generator>t</Generator>"
           "</Meta><Root><Group><Name>Root</Name>" +
           body + "</Group></Root></KeePassFile>";
}
std::string entry(const std::string& body) { return "<Entry>" + body + "</Entry>"; }
// Takes the whole value element rather than its text, so a case can pass a self-closing Value, one
// with odd attributes or one with a comment inside. The key goes in unescaped: a case that wants
// an ampersand in it writes the entity itself.
std::string str(const std::string& key, const std::string& value_element) {
    return "<String><Key>" + key + "</Key>" + value_element + "</String>";
}
std::string val(const std::string& text) { return "<Value>" + text + "</Value>"; }
// The braces are only a marker until protect_all has run over the document. The attribute is spelt
// exactly as is_protected_value wants it, with a capital T.
std::string pval(const std::string& text) { return "<Value Protected=\"True\">{P:" + text + "}</Value>"; }
// Joins nothing by itself: a case puts the commas between strings and between entries, and the
// square brackets around the list.
std::string out(const std::string& strings) { return "{\"strings\":[" + strings + "]}"; }
// Builds the JSON by plain concatenation, without escaping, so a value must be given as it looks
// after to_json: a newline is passed as a backslash and an n. The order key, value, protected
// matters, because the answer is compared as one string.
std::string s(const std::string& key, const std::string& value, bool prot = false) {
    return "{\"key\":\"" + key + "\",\"value\":\"" + value + "\",\"protected\":" + (prot ? "true" : "false") + "}";
}

// One input and the one text it must give. The name becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct WalkCase {
    const char* name;
    std::string xml;
    std::string expected;  // the answer's JSON, or the error text
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, Answers) {
    const auto& c = GetParam();
    // Runs for every row, also those without a marker. The result is kept in a named string
    // because the next line passes only a pointer and a length into it.
    const std::string doc = kdbx_builder::protect_all(c.xml, kInnerKey);
    auto r = k::parse_inner_xml({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()}, kInnerKey);
    // Folds both outcomes into one string, so a row needs no flag for success. The two can't be
    // confused: an answer starts with a square bracket, an error with KDBX_CORRUPT.
    EXPECT_EQ(r ? k::to_json(r.value()) : r.error().msg, c.expected);
}

// Three protected values of five bytes each, all encrypted before the current password that
// follows in the document. That password therefore starts 15 bytes into the stream, and the walk
// reads it as "new" only if it ran all three old ones through the stream before dropping them.
const std::string kHistory = "<History>" + entry(str("Password", pval("old-1"))) +
                             entry(str("Password", pval("old-2"))) + entry(str("Password", pval("old-3"))) +
                             "</History>";

// Some rows pin less obvious rules. A self-closing Value gives no string, while an empty pair
// gives an empty one. Tags appear where their element closes, here between T and U. Below the
// root, groups A, an empty name and B give the path A/B, added after the entry's own strings. The
// bin's two passwords take 12 bytes of stream before "kept". Text after a comment replaces what
// came before it, so a, comment, b reads as b. A value with lower-case true stays as its raw
// base64 text.
INSTANTIATE_TEST_SUITE_P(
    Kdbx, Walk,
    ::testing::Values(
        WalkCase{"self_closing_value_gives_nothing",
                 in_root(entry(str("A", "<Value/>") + str("B", "<Value></Value>") + str("C", "<Value />"))),
                 "[" + out(s("B", "")) + "]"},
        WalkCase{"self_closing_entry_gives_nothing", in_root("<Entry/>" + entry(str("T", val("x")))),
                 "[" + out(s("T", "x")) + "]"},
        WalkCase{"whitespace_text_is_kept", in_root(entry(str("Password", val("   ")) + str("N", val(" \n\t ")))),
                 "[" + out(s("Password", "   ") + "," + s("N", " \\n\\t ")) + "]"},
        WalkCase{"entities_and_character_references",
                 in_root(entry(str("T&amp;C", val("&lt;a&gt; &amp; &quot;&apos; &#65;&#x42;&#x43;&#x1F511;")))),
                 "[" + out(s("T&C", "<a> & \\\"' ABC\xF0\x9F\x94\x91")) + "]"},
        WalkCase{"history_copies_left_out_while_the_stream_advances",
                 in_root(entry(str("Title", val("Bank")) + kHistory + str("Password", pval("new"))) +
                         entry(str("Password", pval("next")))),
                 "[" + out(s("Title", "Bank") + "," + s("Password", "new", true)) + "," +
                     out(s("Password", "next", true)) + "]"},
        WalkCase{"recycle_bin_left_out_while_the_stream_advances",
                 in_root("<Group><Name>Recycle Bin</Name>" + entry(str("Password", pval("gone"))) +
                         "<Group><Name>Below</Name>" + entry(str("Password", pval("gone too"))) + "</Group></Group>" +
                         entry(str("Password", pval("kept")))),
                 "[" + out(s("Password", "kept", true)) + "]"},
        WalkCase{"recycle_bin_name_is_exact",
                 in_root("<Group><Name>recycle bin</Name>" + entry(str("T", val("x"))) + "</Group>" +
                         "<Group><Name>Papierkorb</Name>" + entry(str("T", val("y"))) + "</Group>"),
                 "[" + out(s("T", "x") + "," + s("Group", "recycle bin")) + "," +
                     out(s("T", "y") + "," + s("Group", "Papierkorb")) + "]"},
        WalkCase{"root_named_recycle_bin_drops_everything",
                 "<KeePassFile><Root><Group><Name>Recycle Bin</Name>" + entry(str("T", val("x"))) +
                     "</Group></Root></KeePassFile>",
                 "[]"},
        WalkCase{"group_path_below_the_root_skips_empty_names",
                 in_root(entry(str("T", val("root"))) + "<Group><Name>A</Name><Group><Name></Name><Group><Name>B</Name>" +
                         entry(str("T", val("deep"))) + "</Group></Group></Group>"),
                 "[" + out(s("T", "root")) + "," + out(s("T", "deep") + "," + s("Group", "A/B")) + "]"},
        WalkCase{"lower_case_true_is_not_protected",
                 in_root(entry(str("Password", "<Value Protected=\"true\">aGk=</Value>") +
                               str("P2", "<Value Protected='True'>{P:single quotes}</Value>"))),
                 "[" + out(s("Password", "aGk=") + "," + s("P2", "single quotes", true)) + "]"},
        WalkCase{"empty_protected_value_takes_no_keystream",
                 in_root(entry(str("Password", "<Value Protected=\"True\"></Value>") + str("Next", pval("right")))),
                 "[" + out(s("Password", "", true) + "," + s("Next", "right", true)) + "]"},
        WalkCase{"protected_value_outside_entries_advances_the_stream",
                 "<KeePassFile><Meta><CustomData><Item><Key>k</Key>" + pval("meta") +
                     "</Item></CustomData></Meta><Root><Group><Name>R</Name>" + entry(str("P", pval("after"))) +
                     "</Group></Root></KeePassFile>",
                 "[" + out(s("P", "after", true)) + "]"},
        WalkCase{"tags_where_they_close",
                 in_root(entry("<Tags></Tags>" + str("T", val("x"))) + entry("<Tags/>" + str("T", val("y"))) +
                         entry(str("T", val("z")) + "<Tags>a;b</Tags>" + str("U", val("u")))),
                 "[" + out(s("T", "x")) + "," + out(s("T", "y")) + "," +
                     out(s("T", "z") + "," + s("Tags", "a;b") + "," + s("U", "u")) + "]"},
        WalkCase{"custom_data_items_become_strings",
                 in_root(entry(str("T", val("x")) + "<CustomData><Item><Key>k</Key><Value>v</Value></Item></CustomData>")),
                 "[" + out(s("T", "x") + "," + s("k", "v")) + "]"},
        WalkCase{"a_value_takes_the_key_last_set",
                 in_root(entry(str("A", val("1")) + "<String>" + val("2") + "</String>")),
                 "[" + out(s("A", "1") + "," + s("A", "2")) + "]"},
        WalkCase{"nested_entry_keeps_its_own_strings",
                 in_root(entry(str("Outer", val("o")) + entry(str("Inner", pval("i"))) + str("More", pval("m")))),
                 "[" + out(s("Outer", "o") + "," + s("More", "m", true)) + "]"},
        WalkCase{"text_replaces_rather_than_appends",
                 in_root(entry(str("T", "<Value>a<!-- note -->b</Value>") + str("C", "<Value><![CDATA[c]]></Value>"))),
                 "[" + out(s("T", "b") + "," + s("C", "")) + "]"},
        WalkCase{"group_end_inside_an_entry", in_root("<Entry>" + str("T", val("x")) + "</Group>"),
                 "KDBX_CORRUPT:xml"},
        WalkCase{"mismatched_end_tag", in_root(entry("<String><Key>T</Key><Value>x</Valu></String>")),
                 "KDBX_CORRUPT:xml"},
        WalkCase{"unclosed_document", "<KeePassFile><Root><Group>", "KDBX_CORRUPT:xml"},
        WalkCase{"no_document", "", "KDBX_CORRUPT:xml"},
        WalkCase{"unquoted_attribute", in_root(entry(str("P", "<Value Protected=True>x</Value>"))),
                 "KDBX_CORRUPT:xml"},
        WalkCase{"unknown_entity_outside_entries",
                 "<KeePassFile><Meta><Generator>&nbsp;</Generator></Meta><Root/></KeePassFile>",
                 "KDBX_CORRUPT:xml unescape"},
        WalkCase{"entity_declared_in_the_doctype_stays_unknown",
                 "<!DOCTYPE KeePassFile [<!ENTITY e \"x\">]>" + in_root(entry(str("T", val("&e;")))),
                 "KDBX_CORRUPT:xml unescape"},
        WalkCase{"surrogate_character_reference", in_root(entry(str("T", val("&#xD800;")))),
                 "KDBX_CORRUPT:xml unescape"},
        WalkCase{"bare_ampersand", in_root(entry(str("T", val("a & b")))), "KDBX_CORRUPT:xml unescape"},
        WalkCase{"text_not_utf8", in_root(entry(str("T", val("\xC3\x28")))), "KDBX_CORRUPT:xml unescape"},
        WalkCase{"protected_not_base64", in_root(entry(str("P", "<Value Protected=\"True\">a b</Value>"))),
                 "KDBX_CORRUPT:b64"},
        WalkCase{"protected_not_utf8", in_root(entry(str("P", pval("\xFF\xFE")))), "KDBX_CORRUPT:protected utf8"},
        WalkCase{"deep_nesting_does_not_recurse",
                 [] {
                     // Builds 200000 nested elements, about 1.4 MB of tags. A walk that called
                     // itself once per level would risk running out of stack here; one that keeps
                     // its own list of open elements does not.
                     std::string d;
                     for (int i = 0; i < 200000; ++i) d += "<a>";
                     // All of them are closed again before the entry, which is thus a direct child
                     // of the root group. It must still be read, and without a Group string, as
                     // these elements are not groups.
                     for (int i = 0; i < 200000; ++i) d += "</a>";
                     return in_root(d + entry(str("T", val("after"))));
                 }(),
                 "[" + out(s("T", "after")) + "]"}),
    [](const auto& row) { return std::string(row.param.name); });

// The argument is the raw text after the tag name, leading space included, not a parsed attribute
// list.
TEST(WalkHelpers, ProtectedAttributeIsExact) {
    EXPECT_TRUE(k::is_protected_value(" Protected=\"True\""));
    // Position and quote style are free: another attribute may come first, and single quotes count
    // too.
    EXPECT_TRUE(k::is_protected_value(" Ref=\"1\" Protected='True'"));
    EXPECT_FALSE(k::is_protected_value(" protected=\"True\""));
    // The value is compared whole, so one trailing space already makes it unprotected. Such a
    // value would be taken as plain text and use no keystream.
    EXPECT_FALSE(k::is_protected_value(" Protected=\"True \""));
    EXPECT_FALSE(k::is_protected_value(""));
}

}  // namespace
