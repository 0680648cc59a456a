// The whole update path against a feed and a package served on loopback:
// fetch, download with progress, verify, install; and the refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "unit/update/update_fixtures.hpp"
#include "update/update.hpp"

namespace update = parvex_lib::update;
using namespace parvex_update_test;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// The updater appends this path to Settings::feed_base itself, so settings_for passes only the
// server's base. The route registered in the tests has to match it exactly.
constexpr const char* kFeedPath = "/downloads/parvex/latest.json";
constexpr const char* kPackagePath = "/pkg/parvex-1.2.0";

// The package and the second key pair are made once for the suite, while each test has servers of
// its own. sign() writes every signature to the same .minisig file but returns its text, so a
// later call does not disturb an earlier result.
class LoopbackUpdateTest : public ::testing::Test {
 protected:
  // The signatures are made with Debian's minisign program, which runs on
  // Linux only.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "needs Debian's minisign program";
#endif
  }
  static void SetUpTestSuite() {
#ifdef _WIN32
    // s_dir stays null here. That does no harm, because the skip in SetUp keeps the test bodies
    // from running.
    return;
#endif
    s_dir = std::make_unique<TempDir>();
    // Large enough to arrive in several chunks.
    s_package =
        "\x7f"
        "ELF parvex 1.2.0\n";
    // Appends "0 7919 15838 " and so on until the size reaches 300000. Each piece has at least two
    // characters, so i stays below 150000 and the product below about 1.19e9, which fits an int.
    for (int i = 0; s_package.size() < 300000; ++i)
      s_package += std::to_string(i * 7919) + ' ';
    // minisign signs this file while the servers send s_package from memory. The two must hold the
    // same bytes, so a test that needs other content changes a copy.
    write_text(*s_dir / "parvex-1.2.0", s_package);
    minisign_generate(s_dir->path(), "other");
  }
  static void TearDownTestSuite() {
    s_dir.reset();
  }

  // The default key is the partner of the public key in test_key_setting(). Passing another key or
  // the legacy form produces a signature the updater has to refuse.
  static std::string sign(std::string_view comment, SignatureForm form = SignatureForm::Prehashed,
                          const fs::path& key = test_data("test.key")) {
    return minisign_sign(key, *s_dir / "parvex-1.2.0", comment, form);
  }

  // Serves the feed for version 1.2.0 and `package` under kPackagePath.
  static void serve_release(LoopbackServer& server, const std::string& signature,
                            const std::string& package) {
    // The address holds the port, which the server's constructor has already bound, so the feed
    // can be written before start().
    std::string feed = feed_json("1.2.0", "linux-x86_64", server.base() + kPackagePath, signature);
    // The handlers own copies of their text, because they run on the server's thread after this
    // function has returned.
    server.server().Get(kFeedPath, [feed](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/json");
    });
    server.server().Get(kPackagePath, [package](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
  }

  // The installed version is 1.1.0, so a feed with 1.2.0 is newer, 1.1.0 is equal and 1.0.9 is
  // older. The platform must equal the feed's key for a package to be found.
  static update::Settings settings_for(const LoopbackServer& server) {
    return {server.base(), test_key_setting(), "1.1.0", "linux-x86_64"};
  }

  static std::unique_ptr<TempDir> s_dir;
  static std::string s_package;
};

std::unique_ptr<TempDir> LoopbackUpdateTest::s_dir;
std::string LoopbackUpdateTest::s_package;

// The callbacks from events() capture this object's address, so a log must stay in place and alive
// for as long as a download may report to it.
struct DownloadLog {
  int started = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  int chunks = 0;

  update::DownloadEvents events() {
    return {[this](std::optional<std::uint64_t> l) {
              ++started;
              length = l;
            },
            [this](std::uint64_t chunk) {
              // The callback receives the size of one chunk, not a running total, so the sizes are
              // summed here. The tests then compare the sum with the size of the served package.
              received += chunk;
              ++chunks;
            }};
  }
};

// check → download and verify → install through the updater, as the About
// page runs it. The error text of the first step that fails; empty when all
// succeed.
std::string run_update(const update::Settings& settings, const fs::path& exe, DownloadLog& log) {
  update::Updater updater(settings, exe, false);
  auto offer = updater.check();
  if (!offer)
    return offer.error().display();
  // A successful check can still hold no offer. It gets a text of its own, so that it cannot pass
  // for the empty string that means success.
  if (!offer->has_value())
    return "no offer";
  if (auto downloaded = updater.download(log.events()); !downloaded)
    return downloaded.error().display();
  if (auto installed = updater.install(); !installed)
    return installed.error().display();
  return "";
}

struct FlowCase {
  std::string name;
  std::string served_package;
  std::string signature;
  std::string expected_error;  // empty: installed
};

TEST_F(LoopbackUpdateTest, InstallsOnlyAPackageSignedForThisVersionByTheKey) {
  std::string tampered = s_package;
  // Flips one bit in the middle and leaves the length alone, so the size checks below hold for
  // this case too and only the signature can tell the difference.
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string good = sign("timestamp:1765000000\tfile:parvex-1.2.0\tversion:1.2.0");
  const std::vector<FlowCase> cases = {
      {"good package", s_package, good, ""},
      {"tampered package", tampered, good, "升级包签名无效"},
      {"signed with another key", s_package,
       sign("version:1.2.0", SignatureForm::Prehashed, *s_dir / "other.key"),
       "升级包签名的密钥与本程序不符"},
      {"legacy signature", s_package, sign("version:1.2.0", SignatureForm::Legacy),
       "升级包使用了不受支持的旧式签名"},
      {"signed for another version", s_package, sign("version:1.3.0"),
       "升级包的签名未注明版本 1.2.0"},
  };
  // Each case gets a fresh server and a fresh program file, because the routes hold that case's
  // package and an accepted package overwrites the file.
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    serve_release(server, c.signature, c.served_package);
    server.start();
    TempDir install_dir;
    fs::path exe = install_dir / "parvex";
    write_text(exe, "the program of version 1.1.0");
    fs::permissions(exe, fs::perms(0755));

    DownloadLog log;
    EXPECT_EQ(run_update(settings_for(server), exe, log), c.expected_error);
    // These counts hold for the refused packages as well: the signature is judged on the complete
    // download, so a refusal comes after one start and all the bytes.
    EXPECT_EQ(log.started, 1);
    EXPECT_EQ(log.length, c.served_package.size());
    EXPECT_EQ(log.received, c.served_package.size());
    EXPECT_GT(log.chunks, 1);
    // A refused package must leave the old program byte for byte, and an accepted one must replace
    // it. The mode 0755 set above has to survive both.
    EXPECT_EQ(read_text(exe),
              c.expected_error.empty() ? s_package : "the program of version 1.1.0");
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  }
}

// The updater keeps its steps in order: nothing is downloaded before a
// check found an offer, only a verified package is installed, and only
// once; a new check forgets what was downloaded; a portable copy refuses.
TEST_F(LoopbackUpdateTest, TheUpdaterTakesItsStepsInOrder) {
  LoopbackServer server;
  ASSERT_GT(server.port(), 0);
  serve_release(server, sign("version:1.2.0"), s_package);
  server.start();
  TempDir install_dir;
  const fs::path exe = install_dir / "parvex";
  const std::string old_program = "the program of version 1.1.0";
  write_text(exe, old_program);
  const std::string nothing_to_download = "没有可下载的新版本";
  const std::string nothing_to_install = "没有已下载并验证的升级包";
  // Turns success into an empty string, so that one comparison covers both outcomes and a failure
  // prints the message that came instead.
  const auto error_of = [](const parvex_lib::AppResult<void>& r) {
    return r ? std::string() : r.error().display();
  };
  DownloadLog log;

  update::Updater updater(settings_for(server), exe, false);
  EXPECT_EQ(error_of(updater.download(log.events())), nothing_to_download);
  EXPECT_EQ(error_of(updater.install()), nothing_to_install);
  // The refused download must not even have reported a start.
  EXPECT_EQ(log.started, 0);

  ASSERT_TRUE(updater.check().has_value());
  ASSERT_EQ(error_of(updater.download(log.events())), "");
  // The second check finds the same version 1.2.0 again, yet the package verified a line earlier
  // no longer counts. Install has to refuse until another download.
  ASSERT_TRUE(updater.check().has_value());
  EXPECT_EQ(error_of(updater.install()), nothing_to_install);
  EXPECT_EQ(read_text(exe), old_program);

  // The offer of the second check still stands, so a download is enough to make install work
  // again.
  ASSERT_EQ(error_of(updater.download(log.events())), "");
  EXPECT_EQ(error_of(updater.install()), "");
  EXPECT_EQ(read_text(exe), s_package);
  // Puts the old program back first. Without this the file would already equal the package, and a
  // wrongly repeated install would go unnoticed.
  write_text(exe, old_program);
  EXPECT_EQ(error_of(updater.install()), nothing_to_install);
  EXPECT_EQ(read_text(exe), old_program);

  // Without a program path, checking and downloading still work; install is the step that fails.
  update::Updater unknown_program(settings_for(server), std::nullopt, false);
  ASSERT_TRUE(unknown_program.check().has_value());
  ASSERT_EQ(error_of(unknown_program.download(log.events())), "");
  EXPECT_EQ(error_of(unknown_program.install()), "找不到正在运行的程序文件");

  const std::string portable = "绿色版不提供在线升级，下载新版本覆盖即可";
  // The server still offers a newer version and the path is known, so the last argument, true for
  // a portable copy, is the only ground for these refusals.
  update::Updater portable_copy(settings_for(server), exe, true);
  // check() returns another result type than the other two steps, so error_of cannot take it and
  // the error is read by hand.
  auto checked = portable_copy.check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(), portable);
  EXPECT_EQ(error_of(portable_copy.download(log.events())), portable);
  EXPECT_EQ(error_of(portable_copy.install()), portable);
  EXPECT_EQ(read_text(exe), old_program);
}

struct CheckCase {
  std::string name;
  // Registers the routes of one case and runs before the server starts. Registering none makes the
  // server answer 404.
  std::function<void(LoopbackServer&)> serve;
  std::string expected_error;  // empty: no newer version offered
};

// Pads a valid feed with spaces to exactly `size` bytes. The size must not be below the feed's own
// length, or the unsigned subtraction wraps round to a huge count. Version 1.0.0 is older than the
// installed one, so an accepted feed yields no offer.
std::string feed_of_size(std::size_t size) {
  std::string feed = feed_json("1.0.0", "linux-x86_64", "https://x/p", "s");
  feed.append(size - feed.size(), ' ');  // white space after the value is allowed
  return feed;
}

void serve_feed(LoopbackServer& s, std::string feed) {
  s.server().Get(kFeedPath, [feed](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed, "application/json");
  });
}

TEST_F(LoopbackUpdateTest, CheckReportsWhatTheServerAnswers) {
  // Atomic because the handler counts on the server's thread while the test reads the value on its
  // own.
  std::atomic<int> redirect_target_hits = 0;
  const std::vector<CheckCase> cases = {
      {"not newer",
       [](LoopbackServer& s) {
         serve_feed(s, feed_json("1.1.0", "linux-x86_64", "https://x/p", "s"));
       },
       ""},
      {"older, no package for this platform",
       [](LoopbackServer& s) { serve_feed(s, feed_json("1.0.9", "", "", "")); }, ""},
      {"newer, no package for this platform",
       [](LoopbackServer& s) {
         serve_feed(s, feed_json("1.2.0", "windows-x86_64", "https://x/p", "s"));
       },
       "新版本 1.2.0 没有适用于 linux-x86_64 的升级包"},
      {"no feed", [](LoopbackServer&) {}, "无法获取升级信息: 服务器返回 HTTP 404"},
      {"server error",
       [](LoopbackServer& s) {
         s.server().Get(kFeedPath, [](const httplib::Request&, httplib::Response& res) {
           res.status = 503;
           res.set_content("busy", "text/plain");
         });
       },
       "无法获取升级信息: 服务器返回 HTTP 503"},
      {"feed of exactly 1 MiB", [](LoopbackServer& s) { serve_feed(s, feed_of_size(1 << 20)); },
       ""},
      {"feed over 1 MiB", [](LoopbackServer& s) { serve_feed(s, feed_of_size((1 << 20) + 1)); },
       "无法获取升级信息: 超过 1 MiB 的大小上限"},
      {"feed over 1 MiB without a length",
       [](LoopbackServer& s) {
         // A chunked answer announces no length, so the limit has to be enforced on the bytes as
         // they arrive.
         s.server().Get(kFeedPath, [](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider("application/json",
                                            [](std::size_t, httplib::DataSink& sink) {
                                              std::string piece(64 * 1024, ' ');
                                              // 17 pieces of 64 KiB are 1114112 bytes, one piece
                                              // more than the 1048576 allowed. With 16 the feed
                                              // would be exactly at the limit.
                                              for (int i = 0; i < 17; ++i) {
                                                // A failed write means the client no longer takes
                                                // data, and returning false ends the transfer.
                                                if (!sink.write(piece.data(), piece.size()))
                                                  return false;
                                              }
                                              sink.done();
                                              return true;
                                            });
         });
       },
       "无法获取升级信息: 超过 1 MiB 的大小上限"},
      {"redirect to plain http",
       [&redirect_target_hits](LoopbackServer& s) {
         // The target is plain HTTP on the same loopback server. Such an address is accepted as
         // the configured feed, but not as the goal of a redirect.
         std::string target = s.base() + "/elsewhere.json";
         s.server().Get(kFeedPath, [target](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(target);
         });
         s.server().Get("/elsewhere.json",
                        [&redirect_target_hits](const httplib::Request&, httplib::Response& res) {
                          // The target would serve a valid offer of 1.2.0, so following the
                          // redirect would show both as this hit and as a missing error.
                          ++redirect_target_hits;
                          res.set_content(feed_json("1.2.0", "linux-x86_64", "https://x/p", "s"),
                                          "application/json");
                        });
       },
       "无法获取升级信息: 服务器转向了非 HTTPS 地址"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    c.serve(server);
    server.start();
    auto offer = update::check(settings_for(server));
    if (c.expected_error.empty()) {
      ASSERT_TRUE(offer.has_value()) << offer.error().display();
      EXPECT_FALSE(offer->has_value());
    } else {
      ASSERT_FALSE(offer.has_value());
      EXPECT_TRUE(offer.error().display().starts_with(c.expected_error)) << offer.error().display();
    }
  }
  // By now each case's server has been destroyed and its thread joined, so no late request can
  // change the count.
  EXPECT_EQ(redirect_target_hits, 0);
}

TEST_F(LoopbackUpdateTest, TheFeedAddressIgnoresATrailingSlashAndLocalhostIsLoopback) {
  LoopbackServer server;
  ASSERT_GT(server.port(), 0);
  serve_release(server, sign("version:1.2.0"), s_package);
  server.start();
  // Joined naively, the first base would give a double slash before "downloads", which is not the
  // registered route. The second replaces the address by a name, while the server listens on
  // 127.0.0.1.
  for (std::string base :
       {server.base() + "/", "http://localhost:" + std::to_string(server.port())}) {
    SCOPED_TRACE(base);
    update::Settings settings = settings_for(server);
    settings.feed_base = base;
    auto offer = update::check(settings);
    ASSERT_TRUE(offer.has_value()) << offer.error().display();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.2.0");
  }
}

TEST_F(LoopbackUpdateTest, AMissingPackageFailsWithTheStatus) {
  LoopbackServer server;
  ASSERT_GT(server.port(), 0);
  server.start();
  DownloadLog log;
  // No route is registered, so the package address answers 404. The signature can stay empty
  // because the download fails before there is anything to verify.
  auto package = update::download({"1.2.0", "", server.base() + kPackagePath, ""}, log.events());
  ASSERT_FALSE(package.has_value());
  EXPECT_EQ(package.error().display(), "无法下载升级包: 服务器返回 HTTP 404");
}

TEST_F(LoopbackUpdateTest, NoServerListeningIsAnError) {
  update::Settings settings;
  {
    // The inner scope binds a real port and then releases it. The settings keep the address as
    // text, so it stays usable after the server is gone.
    LoopbackServer gone;
    ASSERT_GT(gone.port(), 0);
    settings = settings_for(gone);
  }
  auto offer = update::check(settings);
  ASSERT_FALSE(offer.has_value());
  EXPECT_TRUE(offer.error().display().starts_with("无法获取升级信息: 无法连接服务器 ("))
      << offer.error().display();
}

TEST(UpdateAddresses, RefusesAnythingButHttpsOrLoopbackHttpBeforeConnecting) {
  // 192.0.2.1 is reserved for documentation: a connection attempt would
  // time out after seconds and give another message.
  const std::vector<std::string> refused = {
      "http://192.0.2.1/parvex",
      "http://example.com/parvex",
      "http://localhost.example/parvex",
      "http://127.0.0.1.example/parvex",
      "http://127.0.0.1@192.0.2.1/parvex",
      "http://127.0.0.2:8080/parvex",
      "ftp://127.0.0.1/parvex",
      "file:///etc/passwd",
      "gopher://192.0.2.1/",
  };
  DownloadLog log;
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    auto package = update::download({"1.2.0", "", url, ""}, log.events());
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error().display(), "升级地址必须使用 HTTPS: " + url);
  }
  EXPECT_EQ(log.started, 0);

  // The refusal names the full feed address, so the path is appended to the base before the
  // address is judged.
  update::Settings settings{"http://192.0.2.1", "", "1.1.0", "linux-x86_64"};
  auto offer = update::check(settings);
  ASSERT_FALSE(offer.has_value());
  EXPECT_EQ(offer.error().display(),
            "升级地址必须使用 HTTPS: http://192.0.2.1/downloads/parvex/latest.json");

  // Text that does not parse as an address gets a message of its own instead of the one about
  // HTTPS.
  auto nonsense = update::download({"1.2.0", "", "not an address", ""}, log.events());
  ASSERT_FALSE(nonsense.has_value());
  EXPECT_EQ(nonsense.error().display(), "升级地址无效: not an address");
}

}  // namespace
