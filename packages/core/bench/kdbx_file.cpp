// Writes a KDBX 4 database of N entries (cheap Argon2, so opening it measures everything but the KDF) for
// scripts/bench: kdbx_file PATH PASSWORD [N]. Entries carry a protected password, a URL, notes and tags, spread
// over ten groups; every tenth has two history copies.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kdbx_builder.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kdbx_file PATH PASSWORD [ENTRIES]\n");
        return 2;
    }
    const unsigned count = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 10000;
    kdbx_builder::Options o;
    o.password = argv[2];
    o.cipher = kdbx_builder::kChaCha;
    o.kdf = kdbx_builder::argon2_dict(kdbx_builder::kArgon2id, 64 * 1024, 1, 1);
    o.xml = kdbx_builder::sample_xml(count);
    const auto built = kdbx_builder::build(o);
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(built.file.data()), static_cast<std::streamsize>(built.file.size()));
    return 0;
}
