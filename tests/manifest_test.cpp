// Native-messaging host manifests written into a temporary configuration root, with the log read back.
#include "link/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "link/companion.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    // A file that cannot be opened reads as empty, so a manifest that was never written fails the
    // comparison with render().
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Manifests : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests running in parallel apart; the removal below
        // clears what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("manifest-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        log = root / "test.log";
        ASSERT_EQ(logging::install(logging::Level::Info, false, log), "");
    }
    void TearDown() override {
        logging::uninstall();
        fs::remove_all(root);
    }
    // Reads the whole log again on each call, so messages from earlier steps of a test are still
    // in it.
    std::string logged() { return slurp(log); }

    fs::path root;
    fs::path log;
};

TEST_F(Manifests, TheTextIsPrettyPrintedWithoutAFinalNewline) {
    // The expected text is spelled out byte by byte, including the single allowed origin with its
    // trailing slash.
    EXPECT_EQ(manifest::render("/opt/corvane/corvane-proxy"),
              "{\n"
              "  \"name\": \"app.corvane.desktop\",\n"
              "  \"description\": \"Corvane password manager\",\n"
              "  \"path\": \"/opt/corvane/corvane-proxy\",\n"
              "  \"type\": \"stdio\",\n"
              "  \"allowed_origins\": [\n"
              "    \"chrome-extension://" +
                  std::string(companion::kExtensionIds[0]) +
                  "/\"\n"
                  "  ]\n"
                  "}");
    // Chrome writes extension ids with the letters a to p only, so any other character means a
    // mistyped id.
    for (char c : companion::kExtensionIds[0]) EXPECT_TRUE(c >= 'a' && c <= 'p');
}

TEST_F(Manifests, OnlyInstalledBrowsersGetOneAndItIsRewrittenEveryTime) {
    const fs::path proxy = "/opt/corvane/corvane-proxy";
    // A profile folder is what marks a browser as installed. Brave has no NativeMessagingHosts
    // folder yet, so it must be created; Chromium has one with a stale manifest, which must be
    // replaced whole.
    fs::create_directories(root / "BraveSoftware/Brave-Browser");
    fs::create_directories(root / "chromium/NativeMessagingHosts");
    std::ofstream(root / "chromium/NativeMessagingHosts/app.corvane.desktop.json") << "old content";
    std::ofstream(root / "vivaldi") << "a file, not a profile";
    manifest::refresh_with(proxy, root);

    for (const char* browser : {"BraveSoftware/Brave-Browser", "chromium"})
        EXPECT_EQ(slurp(root / browser / "NativeMessagingHosts/app.corvane.desktop.json"),
                  manifest::render(proxy.string()));
    EXPECT_FALSE(fs::exists(root / "google-chrome"));
    // No temporary file may stay behind beside the finished manifest.
    EXPECT_FALSE(fs::exists(root / "chromium/NativeMessagingHosts/app.corvane.desktop.tmp"));
    // The log lists Chromium before Brave although the test made their folders the other way
    // round.
    EXPECT_NE(logged().find("native messaging manifests: installed for [\"Chromium\", \"Brave\"] -> "
                            "\"/opt/corvane/corvane-proxy\""),
              std::string::npos)
        << logged();
    EXPECT_EQ(logged().find("vivaldi"), std::string::npos);
}

TEST_F(Manifests, AFailingBrowserIsLoggedAndTheOthersStillWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    // Mode 0500 below lets this folder be read but nothing be created in it, so Chrome's manifest
    // fails while Opera's can succeed.
    fs::create_directories(root / "google-chrome");
    fs::create_directories(root / "opera");
    ::chmod((root / "google-chrome").c_str(), 0500);
    manifest::refresh_with(fs::path("/p/corvane-proxy"), root);
    ::chmod((root / "google-chrome").c_str(), 0700);
    // Only the start is matched, because the reason after the colon comes from the failure itself.
    EXPECT_NE(logged().find("native messaging manifest for Chrome: "), std::string::npos) << logged();
    EXPECT_TRUE(fs::exists(root / "opera/NativeMessagingHosts/app.corvane.desktop.json"));
}

TEST_F(Manifests, NothingToWriteIsLoggedOnce) {
    // The root exists but holds only the test's log. The next two calls leave out the root and
    // then the proxy path; each case has its own message, so the growing log cannot satisfy a
    // later check with an earlier line.
    manifest::refresh_with(fs::path("/p/corvane-proxy"), root);
    EXPECT_NE(logged().find("native messaging manifests: no supported browser found"), std::string::npos);
    manifest::refresh_with(fs::path("/p/corvane-proxy"), std::nullopt);
    EXPECT_NE(logged().find("native messaging manifests: no profile root"), std::string::npos);
    manifest::refresh_with(std::nullopt, root);
    EXPECT_NE(logged().find("native messaging manifests: cannot locate the proxy"), std::string::npos);
}

}  // namespace
