// The browser link: frames on real socket pairs, the protocol's readers and writers, the listener's file, and a
// whole browser session served in process with the registry as the browser's Noise side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "link/companion.hpp"
#include "link/link_frame.hpp"
#include "link/link_protocol.hpp"
#include "link/link_server.hpp"
#include "link/pairing.hpp"
#include "link/panel_fill.hpp"
#include "quick_search/index_store.hpp"
#include "vault/secure_store.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace fs = std::filesystem;
namespace hs = vault_crypto::handshake;
using link_frame::ReadStatus;

namespace {

// Owns both descriptors. In the tests below `a` is the desktop's end and `b` the browser's; -1
// marks an end that is already closed.
struct Pair {
    int a = -1;
    int b = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
    void close_b() {
        ::close(b);
        // Without the reset the destructor would close the number again, and by then it could
        // belong to a descriptor opened elsewhere in the process.
        b = -1;
    }
};

std::string raw(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Reads until end of stream, so the other side must have been closed or shut down for writing, or
// this blocks forever.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(LinkFrame, WriterPutsTheLengthFirstLittleEndian) {
    // 300 is 0x012C, so its length bytes are 2C 01 00 00. It is the size that shows the byte
    // order, since 0 and 34 fit in the first byte. All three fit in the socket's buffer, which
    // lets one thread write and then read.
    for (std::size_t size : {0u, 34u, 300u}) {
        Pair p;
        ASSERT_TRUE(link_frame::write_frame(p.a, std::string(size, 'x')).ok());
        ::shutdown(p.a, SHUT_WR);
        const std::string got = read_all(p.b);
        ASSERT_EQ(got.size(), size + 4);
        // The braces build the string from a list of characters, so zero bytes are kept. A plain
        // literal would be cut at the first one.
        EXPECT_EQ(got.substr(0, 4), std::string({static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), 0, 0}));
    }
}

struct ReadCase {
    const char* name;
    std::string bytes;
    ReadStatus status;
    std::string error;
    // Just the payload's length is compared. It stays 0 for the End and Error rows, which must not
    // hand out partial data.
    std::size_t payload = 0;
};

class LinkFrameRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LinkFrameRead, EndsErrorsAndPayloads) {
    const auto& c = GetParam();
    Pair p;
    // Written from a second thread because the largest case can exceed the socket's buffer: a
    // single thread would block in write() with nobody reading.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < c.bytes.size()) {
            // write() may take fewer bytes than asked, hence the loop over the remainder.
            auto n = ::write(p.b, c.bytes.data() + done, c.bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Closing is what turns a missing payload into an end of stream. With the end left open
        // the reader would wait for the remaining bytes and the join would never return.
        p.close_b();
    });
    auto got = link_frame::read_frame(p.a);
    writer.join();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.payload.size(), c.payload);
}

// Uses the program's own header function, so these cases do not prove the byte layout. The writer
// test above does that with literal bytes.
std::string header(std::uint32_t n) {
    const auto h = companion::frame_header(n);
    return {h.begin(), h.end()};
}
constexpr std::uint32_t kCap = companion::kFrameCap;

// A stream that ends before a header is complete is a quiet End, while one that ends inside a
// payload is an Error. The cap is inclusive: kCap passes and kCap + 1 is refused from the header
// alone, as the error names the cap and not the payload that is missing behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFrameRead,
    ::testing::Values(ReadCase{"closed_at_once", "", ReadStatus::End, ""},
                      ReadCase{"two_header_bytes", "\x05\x00", ReadStatus::End, ""},
                      ReadCase{"empty_payload", header(0), ReadStatus::Frame, ""},
                      ReadCase{"short_payload", header(10) + "abcd", ReadStatus::Error, "failed to fill whole buffer"},
                      ReadCase{"over_the_cap", header(kCap + 1) + "xx", ReadStatus::Error,
                               "frame of " + std::to_string(kCap + 1) + " bytes exceeds the cap"},
                      ReadCase{"exactly_the_cap", header(kCap) + std::string(kCap, 'y'), ReadStatus::Frame, "", kCap}),
    [](const auto& row) { return std::string(row.param.name); });

struct HelloCase {
    const char* name;
    std::string text;
    std::string error;  // empty: valid
};

class LinkHello : public ::testing::TestWithParam<HelloCase> {};

// A valid row checks acceptance alone. An invalid one must match the whole error text, so a
// changed wording fails here.
TEST_P(LinkHello, ReadsByTheProtocolRules) {
    const auto& c = GetParam();
    auto hello = link_protocol::parse_hello(c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(hello.ok()) << hello.error();
    } else {
        ASSERT_FALSE(hello.ok());
        EXPECT_EQ(hello.error(), c.error);
    }
}

// The parser checks the shape and not the version's value: v 7 passes. The number must be an
// integer in the u32 range, so 1.0 is refused although it is whole, and 4294967296 is one above
// the largest, 4294967295. Unknown fields and surrounding blanks are allowed, but a repeated known
// field is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkHello,
    ::testing::Values(
        HelloCase{"hello", R"({"kind":"hello","v":1,"publicKey":"k"})", ""},
        HelloCase{"order_free_extra_ignored", R"( {"publicKey":"k","v":1,"kind":"hello","extra":true} )", ""},
        HelloCase{"pair_with_empty_label", R"({"kind":"pair","v":7,"label":""})", ""},
        HelloCase{"no_kind", R"({"v":1,"publicKey":"k"})", "missing field `kind`"},
        HelloCase{"other_kind", R"({"kind":"hi","v":1})", "unknown variant `hi`, expected `hello` or `pair`"},
        HelloCase{"kind_not_a_string", R"({"kind":1,"v":1})", "invalid type: integer `1`, expected a string"},
        HelloCase{"missing_key", R"({"kind":"hello","v":1})", "missing field `publicKey`"},
        HelloCase{"twice", R"({"kind":"hello","v":1,"v":1,"publicKey":"k"})", "duplicate field `v`"},
        HelloCase{"negative_v", R"({"kind":"hello","v":-1,"publicKey":"k"})",
                  "invalid value: integer `-1`, expected u32"},
        HelloCase{"fraction_v", R"({"kind":"hello","v":1.0,"publicKey":"k"})",
                  "invalid value: floating point `1.0`, expected u32"},
        HelloCase{"v_over_u32", R"({"kind":"hello","v":4294967296,"publicKey":"k"})",
                  "invalid value: integer `4294967296`, expected u32"},
        HelloCase{"trailing", R"({"kind":"hello","v":1,"publicKey":"k"} x)", "trailing characters"},
        HelloCase{"not_an_object", R"([1])", "invalid type: sequence, expected an object"},
        HelloCase{"empty", "", "EOF while parsing a value"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LinkMessages, RepliesAreCompactInProtocolOrder) {
    using link_protocol::Reply;
    EXPECT_EQ(link_protocol::encode_reply(Reply{false, std::nullopt, "refused", false}), link_protocol::kRefusal);
    // The text is {"ok":false,"error":"refused","done":false}: 12 characters up to the first
    // comma, 18 for the error and its comma, 13 for the rest, 43 in all. The absent message is
    // left out and not written as null.
    EXPECT_EQ(link_protocol::kRefusal.size(), 43u);
    EXPECT_EQ(link_protocol::encode_reply(Reply{true, "bXNn", std::nullopt, false}),
              R"({"ok":true,"message":"bXNn","done":false})");
    EXPECT_EQ(link_protocol::encode_reply(Reply{true, std::nullopt, std::nullopt, true}), R"({"ok":true,"done":true})");
}

TEST(LinkMessages, RequestsAreCaseSensitiveAndTyped) {
    auto q = link_protocol::parse_request(R"({"hostname":"a.b","op":"query","other":1})");
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->op, link_protocol::Request::Op::Query);
    // value holds the operation's single argument, here the hostname. The field order and the
    // extra field have no effect.
    EXPECT_EQ(q->value, "a.b");
    EXPECT_FALSE(link_protocol::parse_request(R"({"op":"Query","hostname":"a"})").ok());
    // An id must be a string. Numbers are not converted, and the next case shows that a missing id
    // is refused as well.
    EXPECT_FALSE(link_protocol::parse_request(R"({"op":"fetch","id":5})").ok());
    EXPECT_FALSE(link_protocol::parse_request(R"({"op":"fetch"})").ok());
    EXPECT_TRUE(link_protocol::parse_request(R"({"op":"syncIdentity"})").ok());
    // A repeated key is refused, where many JSON readers would silently keep the last one.
    EXPECT_FALSE(link_protocol::parse_sealed_frame(R"({"sealed":"a","sealed":"b"})").ok());
}

// The process state a link server works from, as runtime::Services holds it.
struct LinkParts {
    // The listener tests leave dir empty, since they pass their directory to listen(). The session
    // tests need a real one for the pairing file.
    explicit LinkParts(const fs::path& dir = {}) : store(dir) {}
    link_session::Parts parts() { return {vek, index, pairing, panel}; }

    // Members are built in the order they are declared, and the last ones are constructed from the
    // earlier ones: index from vek, pairing from store, secrets and handshakes, panel from index
    // and vek. Reordering them would hand over objects that do not exist yet.
    vault_crypto::VekSlot vek;
    vault_crypto::handshake::Sessions handshakes;
    storage::Storage store;
    index_store::Index index{vek};
    secure_store::Store secrets{std::make_shared<secure_store::MemoryBackend>()};
    pairing::Pairing pairing{store, secrets, handshakes};
    panel_fill::PanelFill panel{index, vek};
};

class LinkListen : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("link-listen-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    LinkParts parts;
};

TEST_F(LinkListen, ReplacesALeftoverFileWithA0600Socket) {
    // bind() refuses a path that exists, whatever kind of file it is, so listen() has to remove
    // the leftover first.
    std::ofstream(dir / "corvane.sock") << "stale";
    link_server::Server server(parts.parts());
    ASSERT_TRUE(server.listen(dir).ok());
    struct stat st {};
    // lstat() looks at the path itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat((dir / "corvane.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // On Linux connecting to a socket file needs write permission on it, so 0600 limits
    // connections to the owner, apart from root.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LinkListen, ADirectoryAtThePathFails) {
    // The inner directory makes the outer one non-empty, so a plain remove cannot clear the path.
    // listen() must report that and not delete a whole tree.
    fs::create_directories(dir / "corvane.sock" / "inside");
    link_server::Server server(parts.parts());
    EXPECT_FALSE(server.listen(dir).ok());
}

// The caller closes the returned descriptor. connect() succeeds as soon as the connection is
// queued, possibly before the server has accepted it.
int connect_to(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which is 108 bytes on Linux. The zeroed struct
    // supplies the terminator, which is not copied.
    std::memcpy(addr.sun_path, path.c_str(), path.string().size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// Stopping ends connections that are still in their opening (a silent browser, its deadline far away), joins
// their threads and removes the socket file; a second stop and the destructor do nothing more.
TEST_F(LinkListen, StopEndsOpenConnectionsAndRemovesTheSocket) {
    // With an opening deadline of one hour, the connections can end within the test through stop()
    // alone and not by timing out.
    link_server::Server server(parts.parts(), link_server::Options{std::chrono::hours(1)});
    ASSERT_TRUE(server.listen(dir).ok());
    const int a = connect_to(dir / "corvane.sock");
    const int b = connect_to(dir / "corvane.sock");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Accepting happens on the server's side some time after connect() returns, so the count is
    // polled. The 20 seconds keep a broken server from hanging the test.
    while (server.open_connections() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(server.open_connections(), 2u);
    server.stop();
    EXPECT_EQ(server.open_connections(), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "corvane.sock")));
    char byte;
    EXPECT_EQ(::read(a, &byte, 1), 0);  // the desktop's end is closed
    EXPECT_EQ(::read(b, &byte, 1), 0);
    server.stop();
    ::close(a);
    ::close(b);
}

// A newer instance that bound the path since keeps its socket when the older one stops.
TEST_F(LinkListen, StopLeavesAnotherInstancesSocket) {
    link_server::Server older(parts.parts());
    ASSERT_TRUE(older.listen(dir).ok());
    link_server::Server newer(parts.parts());
    // Works while the older server is running because listen() clears the path before binding. The
    // older server keeps its listening socket, but the name now leads to the newer one, so its
    // stop() must notice that the file is no longer its own.
    ASSERT_TRUE(newer.listen(dir).ok());
    older.stop();
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "corvane.sock")));
    newer.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "corvane.sock")));
}

// ---- a whole session, the browser's Noise side played by the same registry ----

class LinkSession : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("link-session-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        parts_ = std::make_unique<LinkParts>(dir);
        link_ = std::make_unique<link_server::Server>(parts_->parts());
        // The browser has to know this key before the handshake, since open() passes it to
        // start_initiator().
        desktop_key = *parts_->pairing.public_key();
        browser = *hs::handshake_generate_keypair();
        // The file is read, extended and written back, so what it already holds is kept. Adding
        // the browser's key directly replaces the pairing exchange, and the tests can begin with a
        // hello.
        auto file = *pairing::read_file(dir);
        file.peers.push_back({browser.public_key, "test", 1});
        ASSERT_TRUE(pairing::write_file(dir, file).ok());
        // As the server's listen() does; these tests serve connections one by one.
        panel().set_fill_sender([this](const auto& e) { return link_->sessions().push_fill(e); });
    }
    void TearDown() override {
        // The server goes first because it was built from parts_, whose objects it works with. A
        // test must have joined its serving thread before this point.
        link_.reset();
        parts_.reset();
        fs::remove_all(dir);
    }

    // Opens a session on `p.a`, served by a thread; answers the browser's session id.
    std::uint32_t open(Pair& p, std::thread& server) {
        // The descriptor is copied into the thread, so that thread does not read `p`, which the
        // test may change meanwhile. It writes `result`, which is why the tests look at that after
        // join() and not before.
        server = std::thread([&, fd = p.a] { result = link_->serve(dir, fd); });
        EXPECT_TRUE(
            link_frame::write_frame(p.b, R"({"kind":"hello","v":1,"publicKey":")" + browser.public_key + R"("})").ok());
        // The handshake takes one message each way: the browser's opening goes out, the answer
        // comes back with done set, and reading it makes the browser's session usable. The
        // returned id is valid in `peer`, not in the server's registry.
        auto start = *peer.start_initiator(browser.private_key, desktop_key);
        EXPECT_TRUE(link_frame::write_frame(p.b, R"({"message":")" + start.message + R"("})").ok());
        auto reply = nlohmann::json::parse(raw(link_frame::read_frame(p.b).payload));
        EXPECT_EQ(reply["done"], true);
        EXPECT_TRUE(peer.read(start.session_id, reply["message"].get<std::string>()).ok());
        return start.session_id;
    }

    // Noise numbers its messages implicitly, so frames must be written in the order they were
    // encrypted. A failed ASSERT here leaves just this helper and the test continues.
    void send(int fd, std::uint32_t session, const std::string& request) {
        auto sealed = *peer.encrypt(session, request);
        ASSERT_TRUE(link_frame::write_frame(fd, R"({"sealed":")" + sealed + R"("})").ok());
    }

    // Anything but a frame is returned in angle brackets: a closed stream gives "<>", an error its
    // text. Replies must be read in turn and none skipped, or later ones could not be decrypted.
    std::string next(int fd, std::uint32_t session) {
        auto frame = link_frame::read_frame(fd);
        if (frame.status != ReadStatus::Frame) return "<" + frame.error + ">";
        auto sealed = nlohmann::json::parse(raw(frame.payload))["sealed"].get<std::string>();
        return *peer.decrypt(session, sealed);
    }

    panel_fill::PanelFill& panel() { return parts_->panel; }

    std::unique_ptr<LinkParts> parts_;
    std::unique_ptr<link_server::Server> link_;
    fs::path dir;
    std::string desktop_key;
    hs::Keypair browser;
    // Separate from the registry in parts_, so a count of 0 there speaks for the server's side
    // alone, even while this side still holds its session.
    hs::Sessions peer;  // the browser's own sessions
    vault_crypto::Status result = vault_crypto::ok_status();
};

index_store::IndexEntry login(std::string id, std::vector<std::string> hosts, std::optional<std::string> totp) {
    index_store::IndexEntry e;
    e.id = std::move(id);
    e.type = "login";
    e.name = "Example";
    e.hostnames = std::move(hosts);
    e.username = "alice";
    // The quotes in the password make the fill test cover JSON escaping.
    e.password = "pw \"1\"";
    e.totp = std::move(totp);
    return e;
}

TEST_F(LinkSession, FillsGoToConnectedBrowsersAfterTheHostCheck) {
    // request_fill() returns an error text, or nothing on success. value_or("") turns an
    // unexpected success into an empty string, which then fails the comparison. The calls in this
    // test follow the checks: locked, unknown entry, wrong host, no browser.
    EXPECT_EQ(panel().request_fill("e1").value_or(""), "locked");
    // Generating the key is what unlocks the vault here, so the next refusal is about the entry
    // and no longer about the lock.
    ASSERT_TRUE(parts_->vek.generate_vek().ok());
    EXPECT_EQ(panel().request_fill("e1").value_or(""), "unknown entry");
    std::vector<index_store::IndexEntry> entries;
    entries.push_back(login("e1", {"example.com"}, std::nullopt));
    entries.push_back(login("e2", {"other.org"}, "KEY"));
    parts_->index.set(std::move(entries));

    Pair p;
    std::thread server;
    const auto session = open(p, server);
    send(p.b, session, R"({"op":"activeTab","hostname":"www.example.com"})");
    // activeTab gets no answer, so the test could not tell when it has been handled. This second
    // request is answered after it, which makes the check of active_tab() below free of a race.
    send(p.b, session, R"({"op":"syncIdentity"})");
    EXPECT_EQ(next(p.b, session), R"({"ok":false,"error":"no identity"})");
    EXPECT_EQ(panel().active_tab(), "www.example.com");

    EXPECT_EQ(panel().request_fill("e2").value_or(""), "that entry is not for www.example.com");
    ASSERT_EQ(panel().request_fill("e1"), std::nullopt);
    // The names come in alphabetical order and a missing totp is sent as null, unlike the
    // handshake replies, which leave absent fields out.
    EXPECT_EQ(next(p.b, session), R"({"fill":{"password":"pw \"1\"","totp":null,"username":"alice"}})");

    const std::string peers = link_->sessions().sync_peers();
    EXPECT_NE(peers.find(browser.public_key), std::string::npos);

    send(p.b, session, R"({"op":"activeTab","hostname":""})");
    // What was already written stays readable after the close, so the server handles the last
    // activeTab and then sees the end of the stream. An end between frames is a normal finish,
    // hence the ok result below.
    p.close_b();
    server.join();
    EXPECT_EQ(parts_->handshakes.size(), 0u);  // the server closed its side
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(panel().active_tab(), std::nullopt);
    EXPECT_EQ(link_->sessions().sync_peers(), "[]");
    EXPECT_EQ(panel().request_fill("e1").value_or(""), "no browser connected");
    peer.close(session);
}

TEST_F(LinkSession, InvitesAreTakenOnceAndExpire) {
    ASSERT_TRUE(parts_->vek.generate_vek().ok());
    Pair p;
    std::thread server;
    const auto session = open(p, server);
    ASSERT_TRUE(link_->sessions().arm_sync_invite("first", 60000).ok());
    // A second invite replaces the first and is not queued behind it.
    ASSERT_TRUE(link_->sessions().arm_sync_invite("second", 60000).ok());
    // Both requests are sent before an answer is read. The replies come in request order, so the
    // first takes "second" and the other finds nothing.
    send(p.b, session, R"({"op":"syncInvite"})");
    send(p.b, session, R"({"op":"syncInvite"})");
    EXPECT_EQ(next(p.b, session), R"({"ok":true,"invite":"second"})");
    EXPECT_EQ(next(p.b, session), R"({"ok":false,"error":"no invite"})");
    ASSERT_TRUE(link_->sessions().arm_sync_invite("late", 0).ok());
    // The invite was armed for 0 ms. The short sleep puts the clock clearly past its expiry, so
    // the outcome does not hang on two readings within the same millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    send(p.b, session, R"({"op":"syncInvite"})");
    EXPECT_EQ(next(p.b, session), R"({"ok":false,"error":"no invite"})");
    // A frame that is not a sealed frame ends the session.
    ASSERT_TRUE(link_frame::write_frame(p.b, R"({"plain":1})").ok());
    server.join();
    EXPECT_EQ(parts_->handshakes.size(), 0u);  // the server closed its side
    // A bad frame ends the session with an error status, in contrast to a browser that simply
    // closes.
    EXPECT_EQ(result.error(), "bad sealed frame: missing field `sealed`");
    EXPECT_EQ(next(p.b, session), "<>");  // closed
    peer.close(session);
}

// A browser that stops reading is cut off once its outbox is full, instead of the outbox growing without end.
TEST_F(LinkSession, ABrowserThatStopsReadingIsDisconnected) {
    Pair p;
    std::thread server;
    const auto session = open(p, server);
    // The session joins the peer table just after its handshake answer: a send before that finds no peer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the table entry itself, for at most 10 seconds. If it does not appear, the first
    // send fails, `sent` stays 0 and the test reports that instead of hanging.
    while (link_->sessions().sync_peers().find(browser.public_key) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 5000 frames of 60000 bytes are 300 MB, the most this test would push. The server has to cut
    // the browser off before that.
    const std::string frame(60000, 's');
    int sent = 0;
    while (sent < 5000 && link_->sessions().sync_send(browser.public_key, frame).ok()) ++sent;
    // More than 0 proves the browser was reachable at first, fewer than 5000 that the refusal came
    // from the limit and not from the loop running out.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 5000);
    if (sent == 0) p.close_b();                // the session must still end
    server.join();                             // the session ended on its own
    EXPECT_EQ(parts_->handshakes.size(), 0u);  // the server closed its side
    // Cutting off a slow reader counts as an orderly end for serve(), not as an error. The failed
    // send below shows that the peer table entry is gone as well.
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(link_->sessions().sync_send(browser.public_key, "x").error(), "no such peer");
    peer.close(session);
}

}  // namespace
