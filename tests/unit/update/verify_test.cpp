// Signature checking against packages signed by Debian's minisign.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "unit/update/update_fixtures.hpp"
#include "update/update.hpp"

namespace update = parvex_lib::update;
using namespace parvex_update_test;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Replaces the key id inside a signature text's second line, so that a
// signature made by one key claims to come from another.
std::string with_key_id_of(std::string signature, const fs::path& public_key_file) {
  // Decoded data is shorter than its Base64 text, four characters giving at most three bytes, so a
  // buffer of the input's size is enough. It is then cut to the length sodium reports.
  auto decode = [](std::string_view b64) {
    std::string out(b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                      b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
  };
  std::string pub = parvex_test::read_text(public_key_file);
  // The key file has a comment on its first line and the Base64 on its second. If no newline
  // follows the second, find() returns npos and substr keeps the rest.
  std::string key_line = pub.substr(pub.find('\n') + 1);
  key_line = key_line.substr(0, key_line.find('\n'));
  // The decoded key starts with two bytes for the algorithm, followed by the eight bytes of the
  // key id.
  std::string key_id = decode(key_line).substr(2, 8);

  std::size_t begin = signature.find('\n') + 1;
  std::size_t end = signature.find('\n', begin);
  std::string sig = decode(std::string_view(signature).substr(begin, end - begin));
  // The id sits at the same place in the signature. Eight bytes replace eight, so the signature
  // proper behind them is kept and the Base64 line keeps its length.
  sig.replace(2, 8, key_id);
  signature.replace(begin, end - begin, to_base64(sig));
  return signature;
}

// The package and the second key pair are made once for the suite, and the tests call verify()
// directly on strings, with no server or program file involved.
class VerifyTest : public ::testing::Test {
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
    return;
#endif
    s_dir = std::make_unique<TempDir>();
    // The literal is split after \x7f because E and F are hexadecimal digits and would otherwise
    // be read as part of the escape.
    s_package =
        "\x7f"
        "ELF parvex 1.2.0\n" +
        std::string(5000, '\x42');
    write_text(package_path(), s_package);
    minisign_generate(s_dir->path(), "other");
  }
  static void TearDownTestSuite() {
    s_dir.reset();
  }

  // Dereferences s_dir, so it may be called only between the suite's set-up and tear-down.
  static fs::path package_path() {
    return *s_dir / "parvex-1.2.0";
  }

  static std::string sign(std::string_view comment, SignatureForm form = SignatureForm::Prehashed,
                          const fs::path& key = test_data("test.key")) {
    return minisign_sign(key, package_path(), comment, form);
  }

  static std::unique_ptr<TempDir> s_dir;
  static std::string s_package;
};

std::unique_ptr<TempDir> VerifyTest::s_dir;
std::string VerifyTest::s_package;

// One call of verify(). The version asked for is the same in each case, so a case varies the
// package, the signature or the key.
struct VerifyCase {
  std::string name;
  std::string package;
  std::string signature;
  std::string public_key;
  std::string expected_error;  // empty: the package is accepted
};

TEST_F(VerifyTest, AcceptsOnlyAPrehashedSignatureByTheKeyThatNamesTheVersion) {
  const std::string key = test_key_setting();
  const std::string good = sign("timestamp:1765000000\tfile:parvex-1.2.0\tversion:1.2.0");
  std::string tampered = s_package;
  // Index 100 lies in the filling behind the 18-byte header, so one 'B' becomes 'C' and the length
  // stays the same.
  tampered[100] ^= 1;
  std::string comment_edited = sign("timestamp:1765000000 version:1.1.9");
  // Both texts have 13 characters. The edited comment now names the wanted version and the
  // package's own signature still holds, so only the check of the signed comment can refuse it.
  comment_edited.replace(comment_edited.find("version:1.1.9"), 13, "version:1.2.0");
  std::string signature_edited = good;
  // A different Base64 character inside the signature bytes (past the key id).
  char& sig_char = signature_edited[signature_edited.find('\n') + 40];
  // Swapping A and B always gives a different character that is still valid Base64. It is at
  // offset 39 of the line, which falls in decoded byte 29, well past the ten bytes of algorithm
  // and key id.
  sig_char = sig_char == 'A' ? 'B' : 'A';
  const fs::path other_pub = *s_dir / "other.pub";
  // Correctly signed, but by the second key. It serves three cases: refused as it is, refused with
  // our key id written in, and accepted with its own public key.
  const std::string by_other_key =
      sign("version:1.2.0", SignatureForm::Prehashed, *s_dir / "other.key");

  const std::vector<VerifyCase> cases = {
      {"good, fields separated by tabs", s_package, good, key, ""},
      {"good, fields separated by spaces", s_package, sign("version:1.2.0 file:parvex"), key, ""},
      {"signature lines ending in CRLF", s_package,
       [&] {
         // Rewrites each line feed as CR LF, so verify() has to cope with a carriage return at the
         // end of each line.
         std::string crlf;
         for (char c : good)
           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       key, ""},
      {"tampered package", tampered, good, key, "升级包签名无效"},
      {"empty package", "", good, key, "升级包签名无效"},
      {"signature bytes changed", s_package, signature_edited, key, "升级包签名无效"},
      {"another key", s_package, by_other_key, key, "升级包签名的密钥与本程序不符"},
      {"another key claiming our key id", s_package,
       with_key_id_of(by_other_key, test_data("test.pub")), key, "升级包签名无效"},
      {"the other key's own public key", s_package, by_other_key, key_setting(other_pub), ""},
      {"legacy signature", s_package, sign("version:1.2.0", SignatureForm::Legacy), key,
       "升级包使用了不受支持的旧式签名"},
      {"trusted comment edited after signing", s_package, comment_edited, key,
       "升级包签名的可信注释无效"},
      {"another version", s_package, sign("version:1.2.1"), key, "升级包的签名未注明版本 1.2.0"},
      {"version as a prefix", s_package, sign("version:1.2.0.1"), key,
       "升级包的签名未注明版本 1.2.0"},
      {"version inside another field", s_package, sign("myversion:1.2.0"), key,
       "升级包的签名未注明版本 1.2.0"},
      {"no version at all", s_package, sign("timestamp:1765000000"), key,
       "升级包的签名未注明版本 1.2.0"},
      {"no key in this build", s_package, good, "", "此版本未配置升级签名公钥"},
      {"key setting not Base64", s_package, good, "not base64!", "此版本的升级签名公钥无效"},
      {"key setting of one line", s_package, good, to_base64("untrusted comment: x"),
       "此版本的升级签名公钥无效"},
      {"signature text cut short", s_package, good.substr(0, good.find("trusted comment")), key,
       "升级包签名格式无效"},
      {"signature text is not a signature", s_package, "hello\nworld\n", key, "升级包签名格式无效"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = update::verify(c.package, c.signature, c.public_key, "1.2.0");
    if (c.expected_error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(verdict.has_value()) << verdict.error().display();
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().display(), c.expected_error);
    }
  }
}

}  // namespace
