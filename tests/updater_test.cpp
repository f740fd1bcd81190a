// The self-updater: signatures, packages, the per-user install rule, and whole updates against a local HTTPS
// server, where a refused update must leave the install byte-identical.
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "local_server.hpp"
#include "update_package.hpp"

namespace {

namespace fs = std::filesystem;
using testing_update::Bytes;
using testing_update::SigningKey;
using testing_update::TarEntry;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Used where only the start of a message is fixed; a shorter text is returned whole, so the
// comparison fails instead of throwing.
std::string prefix_of(const std::string& text, std::size_t n) { return text.substr(0, n); }

// ---- signatures ----

struct SignatureCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // A function rather than a ready string, because the trusted key is random and exists only
    // once the test body runs.
    std::function<std::string(const SigningKey& trusted, const Bytes& data)> signature;
    const char* error;  // empty: verifies
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

// Each run makes a fresh trusted key, passes its public half through the parser, and verifies the
// case's signature against it. Comparing the exact message shows which check refused, not merely
// that one did.
TEST_P(Signatures, VerifyOnlyWhatTheTrustedKeySigned) {
    const SigningKey trusted;
    const Bytes data = bytes("package bytes");
    auto key = updater::parse_public_key(trusted.public_file_b64());
    ASSERT_TRUE(key.ok()) << key.error();
    auto s = updater::verify(key.value(), data, GetParam().signature(trusted, data));
    if (std::string_view(GetParam().error).empty()) {
        EXPECT_TRUE(s.ok()) << s.error();
    } else {
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), GetParam().error);
    }
}

// Rewrites one character inside the trusted comment and encodes the file again. The signature over
// the package stays valid, so only the signature over the comment can fail. The input must contain
// "timestamp:1", as the default comment does; otherwise `replace` throws on the missing position.
std::string altered_comment(const std::string& sig_b64) {
    auto file = vault_crypto::base64::decode(sig_b64).value();
    std::string text(file.begin(), file.end());
    auto at = text.find("timestamp:1");
    text.replace(at, 11, "timestamp:2");
    return testing_update::b64(text);
}

// Both signing modes have to verify, and each refused case spoils one thing. "package bytez" has
// the same length as the real data, so only the content differs. A temporary SigningKey brings its
// own random key and id. In "not base64!" the letters take offsets 0 to 2, so the space, character
// 32, is reported at offset 3.
INSTANTIATE_TEST_SUITE_P(
    Updater, Signatures,
    ::testing::Values(
        SignatureCase{"prehashed", [](const SigningKey& k, const Bytes& d) { return k.sign_b64(d, true); }, ""},
        SignatureCase{"whole_data", [](const SigningKey& k, const Bytes& d) { return k.sign_b64(d, false); }, ""},
        SignatureCase{"other_data",
                      [](const SigningKey& k, const Bytes&) { return k.sign_b64(bytes("package bytez")); },
                      "signature: the package does not match its signature"},
        SignatureCase{"other_key", [](const SigningKey&, const Bytes& d) { return SigningKey().sign_b64(d); },
                      "signature: made with another key than the program trusts"},
        SignatureCase{"altered_trusted_comment",
                      [](const SigningKey& k, const Bytes& d) { return altered_comment(k.sign_b64(d)); },
                      "signature: the trusted comment was altered"},
        SignatureCase{"not_a_signature_file",
                      [](const SigningKey&, const Bytes&) { return testing_update::b64("hello\n"); },
                      "signature: not a signature file"},
        SignatureCase{"not_base64", [](const SigningKey&, const Bytes&) { return std::string("not base64!"); },
                      "signature: Invalid symbol 32, offset 3."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Updater, BuiltInPublicKeyParses) {
    // A mistyped build setting would otherwise refuse every update at the very end.
    auto key = updater::parse_public_key(config::build_context({}).updater.pubkey);
    EXPECT_TRUE(key.ok()) << key.error();
}

// ---- packages ----

struct PackageCase {
    const char* name;
    // Builds the package inside the test body, so each case gets its own bytes.
    std::function<Bytes()> make;
    // Unlike the signature cases, this table has no accepted row: each one names the refusal it
    // expects.
    const char* error;
};

class Packages : public ::testing::TestWithParam<PackageCase> {};

// Unpacking works on bytes in memory, so a refusal here comes before any file could be written.
// The messages carry the offending path, which ties the refusal to the intended entry rather than
// to the well-formed ones before it.
TEST_P(Packages, RefuseWhatCouldEscapeOrBreakTheInstall) {
    auto r = updater::unpack(GetParam().make());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GetParam().error);
}

// Most rows append one bad entry to an otherwise complete package, so that nothing else can cause
// the refusal.
INSTANTIATE_TEST_SUITE_P(
    Updater, Packages,
    ::testing::Values(
        PackageCase{"parent_path",
                    [] {
                        // The simplest escape: joined to the install root, this names a sibling of
                        // the install.
                        return testing_update::package("p", {{"../evil", '0', 0644, "x", ""}});
                    },
                    "package: unsafe path ../evil"},
        PackageCase{"inner_parent_path",
                    [] {
                        // Starts with a harmless directory, so checking only the first component
                        // would miss it: `lib/..` returns to the root and the next `..` leaves it.
                        return testing_update::package("p", {{"lib/../../evil", '0', 0644, "x", ""}});
                    },
                    "package: unsafe path lib/../../evil"},
        PackageCase{"absolute_path",
                    [] {
                        // Joining a root with an absolute path through std::filesystem gives the
                        // absolute path alone, so the root would offer no protection.
                        return testing_update::package("p", {{"/etc/evil", '0', 0644, "x", ""}});
                    },
                    "package: unsafe path /etc/evil"},
        PackageCase{"symbolic_link",
                    [] {
                        // Once such a link existed, a later entry below `lib/` would be written
                        // through it into the link's target.
                        return testing_update::package("p", {{"lib", '2', 0777, "", "/etc"}});
                    },
                    "package: lib is not a regular file or directory"},
        PackageCase{"duplicate",
                    [] {
                        // The package already holds "./corvane-desktop". The missing "./" here
                        // shows that both spellings count as the same path.
                        return testing_update::package("p", {{"corvane-desktop", '0', 0755, "x", ""}});
                    },
                    "package: corvane-desktop appears twice"},
        PackageCase{
            "no_program",
            [] {
                // Archived directly because `package` puts in both the program and the marker.
                return testing_update::gzip(testing_update::tar({{".corvane-user-install", '0', 0644, "", ""}}));
            },
            "package: no corvane-desktop"},
        PackageCase{"no_marker",
                    [] {
                        // The reverse of the case above: the program is there and only the marker
                        // is absent.
                        return testing_update::gzip(testing_update::tar({{"corvane-desktop", '0', 0755, "p", ""}}));
                    },
                    "package: no .corvane-user-install"},
        PackageCase{"not_gzip", [] { return bytes("plain text"); }, "package: not a gzip stream"},
        PackageCase{"truncated_gzip",
                    [] {
                        // Cutting the finished stream in half keeps a valid gzip start, so the
                        // failure is the early end and not an unknown format.
                        Bytes b = testing_update::package(std::string(4000, 'p'));
                        b.resize(b.size() / 2);
                        return b;
                    },
                    "package: truncated"}),
    [](const auto& row) { return std::string(row.param.name); });

// The accepted counterpart of the refusals above. Entries go in as "./share/" and come out as
// "share", so later code can rely on plain relative paths.
TEST(Updater, UnpacksFilesDirectoriesAndExecutableBits) {
    // 700 bytes need two 512-byte blocks, so a reader that stopped after one block or counted the
    // padding would report 512 or 1024.
    auto r = updater::unpack(testing_update::package(
        "program", {{"./share/", '5', 0755, "", ""}, {"./share/notes.txt", '0', 0600, std::string(700, 'n'), ""}}));
    ASSERT_TRUE(r.ok()) << r.error();
    std::map<std::string, std::pair<bool, std::size_t>> seen;
    // Keyed by path, so the checks don't depend on the order in which entries are returned.
    for (const auto& e : r.value()) seen[e.path] = {e.executable, e.data.size()};
    EXPECT_EQ(seen.at("corvane-desktop"), std::make_pair(true, std::size_t{7}));
    // Mode 0600 has no execute bit, so the flag is false even though the owner may read and write.
    EXPECT_EQ(seen.at("share/notes.txt"), std::make_pair(false, std::size_t{700}));
    EXPECT_EQ(seen.count("share"), 1u);
}

struct VersionCase {
    const char* a;
    const char* b;
    // 1 when `a` is newer, -1 when it is older, 0 when equal, and no value when a text is not a
    // version.
    std::optional<int> order;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, Compare) { EXPECT_EQ(updater::compare_versions(GetParam().a, GetParam().b), GetParam().order); }

// Parts compare as numbers: 0.9.9 is below 0.10.0 although "9" sorts after "1" as text. A
// pre-release ranks below its release. Two parts, a letter in place of a number, or nothing at all
// give no order rather than a guess.
INSTANTIATE_TEST_SUITE_P(Updater, Versions,
                         ::testing::Values(VersionCase{"0.10.1", "0.10.0", 1}, VersionCase{"0.9.9", "0.10.0", -1},
                                           VersionCase{"0.10.0", "0.10.0", 0}, VersionCase{"1.0.0-rc1", "1.0.0", -1},
                                           VersionCase{"0.10", "0.10.0", std::nullopt},
                                           VersionCase{"0.10.x", "0.10.0", std::nullopt},
                                           VersionCase{"", "0.10.0", std::nullopt}));

// ---- installs ----

// A per-user install in a temporary directory, and its snapshot (path → mode and content).
struct Install {
    // The process id and the test's name keep tests that run at the same time apart. `root` is
    // built from `base`, so `base` must stay declared first.
    fs::path base = fs::temp_directory_path() / ("corvane-updater-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path root = base / "corvane";

    Install() {
        // Clears what an earlier process with the same id may have left, so the snapshot starts
        // from known content.
        fs::remove_all(base);
        // Makes `base` and any missing parents too; the slash in a parameterised test's name adds
        // such a level.
        fs::create_directories(root / "lib");
        write("corvane-desktop", "old program", 0755);
        write(".corvane-user-install", "", 0644);
        // This file is in none of the new packages, so its absence later tells a replaced tree
        // from a merged one.
        write("lib/old-only.txt", "from the old version", 0644);
    }
    ~Install() { fs::remove_all(base); }

    // The directory must exist already. The temporary stream closes at the end of its statement,
    // so the content is written before the mode is set, and setting the mode explicitly makes it
    // independent of the umask.
    void write(const std::string& rel, const std::string& text, unsigned mode) const {
        std::ofstream(root / rel, std::ios::binary) << text;
        fs::permissions(root / rel, static_cast<fs::perms>(mode));
    }

    // Walks `base` rather than `root`, so a staged or leftover tree beside the install also
    // changes the result. Times and owners are not recorded.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            // `lstat` describes a link itself, so a file swapped for a link shows up as a
            // different mode.
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            std::string content;
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                content.assign(std::istreambuf_iterator<char>(in), {});
            }
            // The mode includes the file type bits: the old program is stored under
            // "corvane/corvane-desktop" as "33261:old program", 33261 being octal 100755.
            out[fs::relative(e.path(), base).string()] = std::to_string(st.st_mode) + ":" + content;
        }
        return out;
    }
};

// Starts from an install that qualifies and then takes away one condition at a time.
TEST(Updater, PerUserInstallRule) {
    Install in;
    EXPECT_EQ(updater::user_install_root(in.root / "corvane-desktop"), in.root);
    // Under a system prefix, whatever the files say.
    EXPECT_FALSE(updater::user_install_root("/usr/bin/corvane-desktop"));
    // These two paths need not exist on the test machine; no root is expected for them either way.
    EXPECT_FALSE(updater::user_install_root("/opt/corvane/corvane-desktop"));
    EXPECT_FALSE(updater::user_install_root("corvane-desktop")) << "a relative path is no install";
    // A file the user does not own (only root can arrange that here) makes the install not the user's.
    if (::geteuid() == 0) {
        // Only one file deep in the tree changes owner, so the rule has to look at the whole tree
        // and not just at the program.
        ASSERT_EQ(::chown((in.root / "lib/old-only.txt").c_str(), 4242, 4242), 0);
        EXPECT_FALSE(updater::user_install_root(in.root / "corvane-desktop"));
        // Gives the file back, so that the marker check below can fail only for the missing
        // marker.
        ASSERT_EQ(::chown((in.root / "lib/old-only.txt").c_str(), 0, 0), 0);
    }
    // Comes last because the install no longer qualifies after it.
    fs::remove(in.root / ".corvane-user-install");
    EXPECT_FALSE(updater::user_install_root(in.root / "corvane-desktop")) << "no marker: a build tree or a copy";
}

// Serves a record and a package from members that a test may change before calling the updater.
// Declaration order matters: `updater_` is destroyed first, then the server, and only then the
// data its handler reads.
class Updates : public ::testing::Test {
  protected:
    SigningKey key;
    Install install;
    nlohmann::json record;
    // Shares the `lib` directory with the old install but not its file, so the two trees can be
    // told apart after an update.
    Bytes package = testing_update::package(
        "new program", {{"lib/", '5', 0755, "", ""}, {"lib/new.txt", '0', 0644, "from the new version", ""}});
    int record_status = 200;
    // The handler reads the members anew for each request. A test that changes `record`,
    // `record_status` or `package` needs no restart, but a changed package also needs a new
    // signature in the record if it is to be accepted.
    testing_net::LocalServer server{
        [this](const testing_net::ReceivedRequest& req, testing_net::Responder& r) {
            if (req.target == "/desktop/latest.json")
                r.write(testing_net::response(record_status, "Answer", record.dump()));
            else if (req.target == "/pkg.tar.gz")
                r.write(testing_net::response(200, "OK", std::string(package.begin(), package.end())));
            else
                r.write(testing_net::response(404, "Not Found", ""));
        },
        /*tls=*/true};

    void SetUp() override {
        // Built here because the package address comes from the server, and the signature covers
        // `package` as it stands now.
        record = {
            {"version", "0.10.1"},
            {"notes", "Faster unlock."},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{updater::platform_key(), {{"url", server.url("/pkg.tar.gz")}, {"signature", signed_as(package)}}}}}};
        configure();
    }
    // Tests call this again to set other caps. The running version is fixed at 0.10.0, so the
    // record's 0.10.1 counts as newer.
    void configure(std::uint64_t max_record = updater::kMaxRecord, std::uint64_t max_package = updater::kMaxPackage) {
        auto s = updater_.configure({server.url("/desktop/latest.json"), key.public_file_b64(), "0.10.0",
                                     testing_net::fixture("ca.pem"), install.root / "corvane-desktop", max_record,
                                     max_package});
        ASSERT_TRUE(s.ok()) << s.error();
    }
    // Signed as the release process does: the trusted comment names the release file.
    std::string signed_as(const Bytes& data, std::string_view version = "0.10.1") const {
        // Passes the version on, so the signed file name can differ from what the record claims.
        return key.sign_b64(data, true, "timestamp:1\tfile:" + updater::package_name(version));
    }
    updater::Updater updater_;
};

// The complete successful path: look for an update, download it, verify it and swap the tree, with
// the progress calls observed along the way.
TEST_F(Updates, SignedPackageReplacesTheInstall) {
    auto found = updater_.check();
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->version, "0.10.1");
    EXPECT_EQ(found.value()->notes, "Faster unlock.");
    // True because the fixture's install satisfies the per-user rule.
    EXPECT_TRUE(updater_.self_updatable());

    std::optional<std::uint64_t> length;
    std::size_t received = 0;
    std::vector<std::string> order;
    // Chunk sizes are only summed: how the body is split is not fixed, while the start and finish
    // calls must come once each and in this order.
    updater::Progress progress{[&](std::optional<std::uint64_t> n) {
                                   order.push_back("started");
                                   length = n;
                               },
                               [&](std::size_t n) { received += n; }, [&] { order.push_back("finished"); }};
    auto s = updater_.download_and_install("0.10.1", progress);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(order, (std::vector<std::string>{"started", "finished"}));
    // The announced length and the sum of the chunks must both equal the served body.
    EXPECT_EQ(length, package.size());
    EXPECT_EQ(received, package.size());

    auto after = install.snapshot();
    // Both content and mode are compared, so an install that dropped the execute bit would fail
    // here.
    EXPECT_EQ(after.at("corvane/corvane-desktop"), std::to_string(S_IFREG | 0755) + ":new program");
    EXPECT_EQ(after.at("corvane/lib/new.txt"), std::to_string(S_IFREG | 0644) + ":from the new version");
    EXPECT_EQ(after.count("corvane/lib/old-only.txt"), 0u) << "the old tree is gone";
    // Nothing left beside the install: no staged or old tree.
    std::vector<std::string> beside;
    // Lists `base` itself, where anything but the install directory would be a leftover.
    for (const auto& e : fs::directory_iterator(install.base)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, (std::vector<std::string>{"corvane"}));
    // The update is used up.
    EXPECT_EQ(prefix_of(updater_.download_and_install("0.10.1", progress).error(), 9), "no update");
}

TEST_F(Updates, BadSignatureLeavesTheInstallByteIdentical) {
    // The package is untouched; only the signer differs, with its own key and id.
    record["platforms"][updater::platform_key()]["signature"] = SigningKey().sign_b64(package);
    const auto before = install.snapshot();
    // The check succeeds because the record is well formed; the signature is tested against the
    // package only after the download.
    ASSERT_TRUE(updater_.check().ok());
    auto s = updater_.download_and_install("0.10.1", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "signature: made with another key than the program trusts");
    EXPECT_EQ(install.snapshot(), before);
}

TEST_F(Updates, TamperedPackageLeavesTheInstallByteIdentical) {
    // Signed before the flip below, so the signature is genuine but belongs to the unaltered
    // bytes.
    const std::string signature = signed_as(package);
    package.back() ^= 1;
    record["platforms"][updater::platform_key()]["signature"] = signature;
    const auto before = install.snapshot();
    ASSERT_TRUE(updater_.check().ok());
    auto s = updater_.download_and_install("0.10.1", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "signature: the package does not match its signature");
    EXPECT_EQ(install.snapshot(), before);
}

TEST_F(Updates, SignedButUnsafePackageIsRefusedBeforeWriting) {
    package = testing_update::package("new program", {{"../outside", '0', 0644, "x", ""}});
    // Signed again after the change, so the signature passes and the refusal must come from
    // unpacking.
    record["platforms"][updater::platform_key()]["signature"] = signed_as(package);
    const auto before = install.snapshot();
    ASSERT_TRUE(updater_.check().ok());
    auto s = updater_.download_and_install("0.10.1", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "package: unsafe path ../outside");
    // Covers the directory around the install as well, which is where "../outside" would have
    // landed.
    EXPECT_EQ(install.snapshot(), before);
}

// A validly signed package counts only as the version its signature names.
struct SignedVersionCase {
    const char* name;
    // Owned text, because most rows join it at run time from `package_name`.
    std::string comment;
    const char* error;  // empty: installs
};
// GoogleTest finds this overload by argument type and prints the case name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const SignedVersionCase& c, std::ostream* os) { *os << c.name; }

// The fixture is a plain test class, so the parameter has to come in through the separate
// interface.
class SignedVersions : public Updates, public ::testing::WithParamInterface<SignedVersionCase> {};

TEST_P(SignedVersions, OnlyThePackageSignedAsTheRecordsVersionInstalls) {
    // The trusted key signs the real package, so both signatures are valid and only the text of
    // the trusted comment varies.
    record["platforms"][updater::platform_key()]["signature"] = key.sign_b64(package, true, GetParam().comment);
    const auto before = install.snapshot();
    ASSERT_TRUE(updater_.check().ok());
    auto s = updater_.download_and_install("0.10.1", {});
    if (std::string_view(GetParam().error).empty()) {
        EXPECT_TRUE(s.ok()) << s.error();
    } else {
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), GetParam().error);
        // Checked only for refusals, as an accepted case does replace the tree.
        EXPECT_EQ(install.snapshot(), before);
    }
}

// The named file must match as a whole field: ".old" after the right name is refused, so a prefix
// match would not do. Fields may be split by tabs or spaces, and others beside it, such as
// "hashed", don't matter. A valid name for another version or platform is refused too.
INSTANTIATE_TEST_SUITE_P(
    Updater, SignedVersions,
    ::testing::Values(
        SignedVersionCase{"older_package_offered_as_newer", "timestamp:1\tfile:" + updater::package_name("0.9.0"),
                          "signature: the package is not signed as version 0.10.1"},
        SignedVersionCase{"no_file_named", "timestamp:1", "signature: the package is not signed as version 0.10.1"},
        SignedVersionCase{"name_with_more_after_it", "file:" + updater::package_name("0.10.1") + ".old",
                          "signature: the package is not signed as version 0.10.1"},
        SignedVersionCase{"other_platform", "file:corvane-0.10.1-linux-riscv64.tar.gz",
                          "signature: the package is not signed as version 0.10.1"},
        SignedVersionCase{"release_form_with_hashed_flag",
                          "timestamp:1766000000\tfile:" + updater::package_name("0.10.1") + "\thashed", ""},
        SignedVersionCase{"spaces_between_fields", "timestamp:1 file:" + updater::package_name("0.10.1"), ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The comment names exactly the offered version, so the last argument, the running version,
// decides alone: 0.10.0 and 0.11.0 refuse the offer, 0.9.9 accepts it. The equal case matters
// because it would reinstall the same version.
TEST(Updater, ASignedVersionMustBeNewerThanTheRunningOne) {
    const std::string comment = "file:" + updater::package_name("0.10.0");
    EXPECT_EQ(updater::check_signed_version(comment, "0.10.0", "0.10.0").error(),
              "update refused: version 0.10.0 is not newer than this one");
    EXPECT_EQ(updater::check_signed_version(comment, "0.10.0", "0.11.0").error(),
              "update refused: version 0.10.0 is not newer than this one");
    EXPECT_TRUE(updater::check_signed_version(comment, "0.10.0", "0.9.9").ok());
}

TEST_F(Updates, AnswersOverTheirCapAreRefused) {
    const std::string too_large = "response failed: the response body is larger than the limit";
    const auto before = install.snapshot();
    // `dump` is also what the server sends, so this cap is exactly one byte too small for the
    // record.
    configure(record.dump().size() - 1, updater::kMaxPackage);
    auto found = updater_.check();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), too_large);

    // The record now fits and the package is one byte over, which moves the refusal from the check
    // to the download.
    configure(updater::kMaxRecord, package.size() - 1);
    ASSERT_TRUE(updater_.check().ok());
    auto s = updater_.download_and_install("0.10.1", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), too_large);
    EXPECT_EQ(install.snapshot(), before);

    // Comes last because this one succeeds and changes the install.
    configure(record.dump().size(), package.size());
    ASSERT_TRUE(updater_.check().ok());
    EXPECT_TRUE(updater_.download_and_install("0.10.1", {}).ok()) << "a body of exactly the cap is taken";
}

struct RecordCase {
    const char* name;
    // Gets the record and the HTTP status by reference, so a case can spoil either one before the
    // request is made.
    std::function<void(nlohmann::json&, int&)> change;
    const char* error;  // empty: no update found
};

class Records : public Updates, public ::testing::WithParamInterface<RecordCase> {};

// Separates two outcomes of a check: a sound answer that offers nothing, and an error. Neither may
// leave an offer behind, so the install call has to fail in both.
TEST_P(Records, MalformedOrCurrentRecordsInstallNothing) {
    GetParam().change(record, record_status);
    const auto before = install.snapshot();
    auto found = updater_.check();
    if (std::string_view(GetParam().error).empty()) {
        ASSERT_TRUE(found.ok()) << found.error();
        // The check itself succeeded; what is missing is the optional value inside it.
        EXPECT_FALSE(found.value());
    } else {
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), GetParam().error);
    }
    // Asks for the version by name even though it was not offered, so naming it must not be
    // enough.
    EXPECT_FALSE(updater_.download_and_install("0.10.1", {}).ok());
    EXPECT_EQ(install.snapshot(), before);
}

// Each case changes one field or the status of a good record. "v0.9.0" expects a quiet no-update
// rather than a bad-version error, so a leading "v" is accepted. Status 204 means no update, while
// 500 is reported as an error.
INSTANTIATE_TEST_SUITE_P(
    Updater, Records,
    ::testing::Values(
        RecordCase{"same_version", [](nlohmann::json& r, int&) { r["version"] = "0.10.0"; }, ""},
        RecordCase{"older_version", [](nlohmann::json& r, int&) { r["version"] = "v0.9.0"; }, ""},
        RecordCase{"no_content", [](nlohmann::json&, int& status) { status = 204; }, ""},
        RecordCase{"server_error", [](nlohmann::json&, int& status) { status = 500; },
                   "update record: the server answered 500"},
        RecordCase{"not_an_object", [](nlohmann::json& r, int&) { r = nlohmann::json::array(); },
                   "update record: not a JSON object"},
        RecordCase{"no_version", [](nlohmann::json& r, int&) { r.erase("version"); },
                   "update record: missing `version`"},
        RecordCase{"bad_version", [](nlohmann::json& r, int&) { r["version"] = "soon"; },
                   "update record: `version` is not a version: soon"},
        RecordCase{"no_platform", [](nlohmann::json& r, int&) { r["platforms"] = nlohmann::json::object(); },
                   "update record: no package for linux-x86_64"},
        RecordCase{"plain_http_package",
                   [](nlohmann::json& r, int&) {
                       // Refused while the record is read, so the plain address is never offered
                       // for download.
                       r["platforms"][updater::platform_key()]["url"] = "http://127.0.0.1:1/pkg.tar.gz";
                   },
                   "update record: package address: not an https address"},
        RecordCase{"no_signature",
                   [](nlohmann::json& r, int&) { r["platforms"][updater::platform_key()].erase("signature"); },
                   "update record: a package needs `url` and `signature`"}),
    [](const auto& row) { return std::string(row.param.name); });

// Both settings are checked when configuring, before any request: first a plain HTTP endpoint with
// a good key, then an HTTPS endpoint with a bad key.
TEST(Updater, RefusesAPlainHttpEndpointAndABrokenKey) {
    const SigningKey key;
    updater::Updater updater_;
    auto plain =
        updater_.configure({"http://127.0.0.1:1/desktop/latest.json", key.public_file_b64(), "0.10.0", {}, {}});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "update endpoint: not an https address");
    auto broken = updater_.configure({"https://127.0.0.1:1/desktop/latest.json", "AAAA", "0.10.0", {}, {}});
    ASSERT_FALSE(broken.ok());
    // Only the prefix is compared, which fixes the failing setting but leaves the wording of the
    // reason open.
    EXPECT_EQ(prefix_of(broken.error(), 11), "public key:");
    // Neither failed call may leave a half-configured updater that could still ask for an update.
    EXPECT_FALSE(updater_.check().ok()) << "nothing was configured";
}

}  // namespace
