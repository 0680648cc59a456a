// The update flow as the About page drives it, through browser mode: check
// the feed, download and verify the package, install it over the running
// program's file and start again from the new file. A tampered package is
// refused and replaces nothing. On Windows the running program's file is
// renamed aside ("parvex.exe.old") for the new one.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "integration/support/browser_address.hpp"
#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"
#include "unit/update/update_fixtures.hpp"
#include "update/update.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parvex_update_test::LoopbackServer;

constexpr const char* kNewVersion = "9.9.9";

// A copy of the program in a folder of its own, so that an update may
// replace it.
fs::path copy_of_parvex(const TempDir& dir) {
  fs::path exe = dir / "bin" / fs::path(parvex_exe()).filename();
  fs::create_directories(exe.parent_path());
  fs::copy_file(parvex_exe(), exe);
  return exe;
}

#ifdef _WIN32
// The "new version": the stand-in program, which records the arguments it
// was started with in the file PARVEX_STAND_IN_RECORD names. It was signed
// when it was built, since minisign is a program of the build machine.
std::string new_version_package(const fs::path&) {
  return read_text(STAND_IN_BROWSER_EXE);
}

std::string sign_package(const fs::path&) {
  return read_text(STAND_IN_BROWSER_EXE ".minisig");
}
#else
// The "new version": a script that, when started in place of the program,
// writes the arguments it got to a marker file, one per line, and an empty
// line, as the Windows stand-in does.
std::string new_version_package(const fs::path& marker) {
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" '' > '" + marker.string() + "'\n";
}

std::string sign_package(const fs::path& package_file) {
  return parvex_update_test::minisign_sign(parvex_update_test::test_data("test.key"), package_file,
                                           "version:9.9.9");
}
#endif

// The file's text once it has some (the relaunched program writes it).
std::string wait_for_text(const fs::path& file) {
  for (int i = 0; i < 300 && (!fs::exists(file) || fs::file_size(file) == 0); ++i)
    std::this_thread::sleep_for(100ms);
  return fs::exists(file) ? read_text(file) : "";
}

// Serves the feed and the package; `served` may differ from what was signed.
void serve_update(LoopbackServer& server, const std::string& served, const std::string& signature) {
  std::string package_url = server.base() + "/downloads/parvex/parvex-9.9.9";
  std::string feed = parvex_update_test::feed_json(
      kNewVersion, parvex_lib::update::settings_from_build().platform_key, package_url, signature);
  server.server().Get("/downloads/parvex/latest.json", [feed](const auto&, httplib::Response& res) {
    res.set_content(feed, "application/json");
  });
  server.server().Get("/downloads/parvex/parvex-9.9.9",
                      [served](const auto&, httplib::Response& res) {
                        res.set_content(served, "application/octet-stream");
                      });
  server.start();
}

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (parvex_lib::update::settings_from_build().public_key !=
        parvex_update_test::test_key_setting())
      GTEST_SKIP() << "this build does not trust the test key (the debug preset sets it)";
    m_exe = copy_of_parvex(m_dir);
    m_package_file = m_dir / "parvex-9.9.9";
    m_package = new_version_package(m_dir / "relaunched.txt");
    write_text(m_package_file, m_package);
    m_signature = sign_package(m_package_file);
  }

  // Starts the copied program in browser mode against `feed`.
  void start(const LoopbackServer& feed) {
    m_process = std::make_unique<ParvexProcess>(
        std::vector<std::string>{"--data-dir", (m_dir / "data").string(), "serve", "--no-open",
                                 "--port", "0"},
        EnvChanges{{"PARVEX_UPDATE_URL", feed.base()},
                   {"PARVEX_STAND_IN_RECORD", (m_dir / "relaunched.txt").string()}},
        m_exe.string());
    std::string line = m_process->read_line();
    std::optional<BrowserAddress> address = browser_address(line);
    ASSERT_TRUE(address.has_value()) << line;
    m_port = address->port;
    m_token = address->token;
  }

  std::string call(const std::string& command) {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(60s);
    auto res = client.Post("/api/invoke", {{"X-Parvex-Token", m_token}},
                           R"({"cmd":")" + command + R"(","args":{}})", "application/json");
    return res ? res->body : "no answer";
  }

  TempDir m_dir;
  fs::path m_exe;
  fs::path m_package_file;
  std::string m_package;
  std::string m_signature;
  std::unique_ptr<ParvexProcess> m_process;
  int m_port = 0;
  std::string m_token;
};

TEST_F(UpdateFlow, ASignedUpdateInstallsAndTheProgramStartsAgainFromIt) {
  LoopbackServer feed;
  serve_update(feed, m_package, m_signature);
  ASSERT_NO_FATAL_FAILURE(start(feed));

  EXPECT_EQ(call("shell:check_update"),
            R"({"ok":{"version":"9.9.9","current_version":")" PARVEX_VERSION
            R"(","notes":"修复若干问题"}})");
  EXPECT_EQ(call("shell:download_update"), R"({"ok":null})");
  EXPECT_EQ(call("shell:install_update"), R"({"ok":null})");
  EXPECT_EQ(read_text(m_exe), m_package);
#ifdef _WIN32
  // The running program's file could not be replaced, only renamed aside.
  EXPECT_EQ(read_text(m_exe.string() + ".old"), read_text(parvex_exe()));
#else
  EXPECT_TRUE((fs::status(m_exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
#endif

  EXPECT_EQ(call("shell:relaunch"), R"({"ok":null})");
  EXPECT_EQ(m_process->wait(), 0) << m_process->error_output();
  // The new file was started with the arguments the program was started with.
  EXPECT_EQ(wait_for_text(m_dir / "relaunched.txt"),
            "--data-dir\n" + (m_dir / "data").string() + "\nserve\n--no-open\n--port\n0\n\n");
}

TEST_F(UpdateFlow, ATamperedPackageIsRefusedAndNothingIsReplaced) {
  std::string before = read_text(m_exe);
  LoopbackServer feed;
  serve_update(feed, m_package + "echo tampered\n", m_signature);
  ASSERT_NO_FATAL_FAILURE(start(feed));

  EXPECT_TRUE(call("shell:check_update").starts_with(R"({"ok":{"version":"9.9.9")"));
  EXPECT_EQ(call("shell:download_update"), R"({"error":"升级包签名无效"})");
  EXPECT_EQ(call("shell:install_update"), R"({"error":"没有已下载并验证的升级包"})");
  EXPECT_EQ(read_text(m_exe), before);
}

}  // namespace
}  // namespace parvex_test
