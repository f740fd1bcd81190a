// Writes a KDBX 4 database of N entries (cheap Argon2, so opening it measures everything but the KDF) for
// scripts/bench: kdbx_file PATH PASSWORD [N]. Entries carry a protected password, a URL, notes and tags, spread
// over ten groups; every tenth has two history copies.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kdbx_builder.hpp"

namespace {

std::string uuid(unsigned kind, unsigned n) {
    kdbx_builder::Bytes b(16, 0);
    b[0] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return vault_crypto::b64_encode(b);
}

std::string entry_xml(unsigned i, const std::string& password, const std::string& history) {
    const std::string n = std::to_string(i);
    return "<Entry><UUID>" + uuid(2, i) + "</UUID><Tags>bench;group" + std::to_string(i % 10) +
           "</Tags><String><Key>Title</Key><Value>Entry " + n +
           "</Value></String><String><Key>UserName</Key><Value>user" + n +
           "@example.com</Value></String><String><Key>Password</Key><Value Protected=\"True\">{P:" + password +
           "}</Value></String><String><Key>URL</Key><Value>https://site" + n +
           ".example.com/login</Value></String><String><Key>Notes</Key><Value>Notes for entry " + n +
           " with &lt;some&gt; text</Value></String>" + history + "</Entry>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kdbx_file PATH PASSWORD [ENTRIES]\n");
        return 2;
    }
    const unsigned count = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 10000;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
        "<Generator>bench</Generator><DatabaseName>bench</DatabaseName></Meta><Root><Group><UUID>" +
        uuid(1, 0) + "</UUID><Name>Root</Name>";
    for (unsigned g = 0; g < 10; ++g) {
        xml += "<Group><UUID>" + uuid(1, g + 1) + "</UUID><Name>Group " + std::to_string(g) + "</Name>";
        for (unsigned i = g; i < count; i += 10) {
            std::string history;
            if (i % 10 == 0) {
                history = "<History>" + entry_xml(i, "old-a-" + std::to_string(i), "") +
                          entry_xml(i, "old-b-" + std::to_string(i), "") + "</History>";
            }
            xml += entry_xml(i, "pw-" + std::to_string(i * 7919u), history);
        }
        xml += "</Group>";
    }
    xml += "</Group></Root></KeePassFile>";

    kdbx_builder::Options o;
    o.password = argv[2];
    o.cipher = kdbx_builder::kChaCha;
    o.kdf = kdbx_builder::argon2_dict(kdbx_builder::kArgon2id, 64 * 1024, 1, 1);
    o.xml = xml;
    const auto built = kdbx_builder::build(o);
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(built.file.data()), static_cast<std::streamsize>(built.file.size()));
    return 0;
}
