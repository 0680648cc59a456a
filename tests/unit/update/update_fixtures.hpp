#pragma once

// Shared by the updater's tests: the committed test key pair, signing with
// Debian's minisign, and a feed served on the loopback address.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "json/json.hpp"
#include "support/temp_dir.hpp"

namespace parvex_update_test {

namespace fs = std::filesystem;

inline fs::path test_data(std::string_view name) {
  return fs::path(PARVEX_TEST_DATA_DIR) / "update" / name;
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The public key setting as a build holds it: Base64 of the whole file.
inline std::string key_setting(const fs::path& public_key_file) {
  return to_base64(parvex_test::read_text(public_key_file));
}

inline std::string test_key_setting() {
  return key_setting(test_data("test.pub"));
}

enum class SignatureForm { Prehashed, Legacy };

// Signs `package` with the minisign program and returns the signature
// file's text; fails the test when minisign does.
inline std::string minisign_sign(const fs::path& secret_key, const fs::path& package,
                                 std::string_view trusted_comment,
                                 SignatureForm form = SignatureForm::Prehashed) {
  fs::path sig = package.string() + ".minisig";
  std::string command = "minisign -S -s '" + secret_key.string() + "' -m '" + package.string() +
                        "' -x '" + sig.string() + "' -t '" + std::string(trusted_comment) + "'" +
                        (form == SignatureForm::Legacy ? " -l" : "") + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return parvex_test::read_text(sig);
}

// Makes a fresh key pair (no password) in `dir`: dir/name.pub, dir/name.key.
inline void minisign_generate(const fs::path& dir, std::string_view name) {
  std::string base = (dir / name).string();
  std::string command =
      "minisign -G -W -p '" + base + ".pub' -s '" + base + ".key' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An HTTP server on 127.0.0.1 (a free port) answering in a thread of its
// own until the object goes away. Register routes on server() before the
// first request.
class LoopbackServer {
 public:
  LoopbackServer() { m_port = m_server.bind_to_any_port("127.0.0.1"); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (m_port <= 0)
      return;
    // The listening socket is closed only by stopping a running server.
    if (!m_thread.joinable())
      start();
    while (!m_server.is_running())
      std::this_thread::yield();
    m_server.stop();
    m_thread.join();
  }

  // Starts answering; the socket already listens, so nothing is lost.
  void start() {
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }

  httplib::Server& server() { return m_server; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int port() const { return m_port; }

 private:
  httplib::Server m_server;
  int m_port = -1;
  std::thread m_thread;
};

// The feed's text for one version with packages for the given platforms.
inline std::string feed_json(std::string_view version, std::string_view platform,
                             std::string_view url, std::string_view signature) {
  parvex_lib::json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(version);
  w.key("notes");
  w.string("修复若干问题");
  w.key("pub_date");
  w.string("2026-12-01T00:00:00Z");
  w.key("platforms");
  w.begin_object();
  if (!platform.empty()) {
    w.key(platform);
    w.begin_object();
    w.key("url");
    w.string(url);
    w.key("signature");
    w.string(signature);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace parvex_update_test
