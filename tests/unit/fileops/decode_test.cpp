// Reading file operations from JSON and writing their results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileops/fileops.hpp"

namespace parvex_lib::fileops {
namespace {

// The decoded operation written back as text, or the reader's message.
std::string decode_text(std::string_view text) {
  // A malformed JSON literal in a test row comes back with the "parse: " prefix, so it cannot be
  // mistaken for a message from the decoder.
  auto value = json::parse(text);
  if (!value)
    return "parse: " + value.error().message;
  auto op = decode_file_op(*value);
  if (!op)
    return op.error().bare();
  // Serves both the optional strings and the optional booleans. An absent value prints as bare
  // null and a string gets quotes, so an empty string shows as '' and stays distinct from an
  // absent one.
  auto opt = [](const auto& o) -> std::string {
    if (!o)
      return "null";
    // The choice has to be made at compile time: the quoting branch does not compile for a bool,
    // so it must be discarded when the optional holds one.
    if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, bool>) {
      return *o ? "true" : "false";
    } else {
      return "'" + *o + "'";
    }
  };
  // The last branch takes any alternative not named before it. A new kind in the variant therefore
  // needs its own branch here, or it will be read as modify_attributes and fail to compile if it
  // lacks those four fields.
  return std::visit(
      [&](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ClassifyMove>) {
          return "classify_move by='" + kind.by + "' destination='" + kind.destination + "'";
        } else if constexpr (std::is_same_v<Kind, Checksum>) {
          return "checksum algorithm='" + kind.algorithm + "'";
        } else {
          return "modify_attributes created=" + opt(kind.created_date) +
                 " modified=" + opt(kind.modified_date) + " read_only=" + opt(kind.read_only) +
                 " hidden=" + opt(kind.hidden);
        }
      },
      *op);
}

TEST(FileOpDecode, ReadsEachKindAndReportsMalformedOperations) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // The type name is matched exactly, so "Checksum" is refused, but the algorithm is kept as
  // written and "SHA256" passes. Null in a required string is an error, while null in an optional
  // member reads the same as leaving it out. An empty destination also decodes; only a missing one
  // is refused.
  const std::vector<Case> cases = {
      {R"({"type":"classify_move","by":"type","destination":"/d"})",
       "classify_move by='type' destination='/d'"},
      // Members come in any order; unknown ones (the interface's "enabled") are skipped.
      {R"({"destination":"","enabled":true,"by":"size","type":"classify_move"})",
       "classify_move by='size' destination=''"},
      {R"({"type":"checksum","algorithm":"SHA256"})", "checksum algorithm='SHA256'"},
      {R"({"type":"modify_attributes"})",
       "modify_attributes created=null modified=null read_only=null hidden=null"},
      {R"({"type":"modify_attributes","created_date":null,"modified_date":"2026-12-06 10:00:00",)"
       R"("read_only":false,"hidden":true})",
       "modify_attributes created=null modified='2026-12-06 10:00:00' read_only=false "
       "hidden=true"},
      {R"({"by":"type","destination":"/d"})", "missing field `type`"},
      {R"({"type":"rename","find":"a"})",
       "unknown variant `rename`, expected one of `classify_move`, `checksum`, "
       "`modify_attributes`"},
      {R"({"type":"Checksum","algorithm":"md5"})",
       "unknown variant `Checksum`, expected one of `classify_move`, `checksum`, "
       "`modify_attributes`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"checksum","type":"checksum","algorithm":"md5"})", "duplicate field `type`"},
      {R"(["checksum"])", "invalid type: sequence, expected internally tagged enum FileOp"},
      {R"("checksum")",
       "invalid type: string \"checksum\", expected internally tagged enum FileOp"},
      {R"({"type":"classify_move","by":"type"})", "missing field `destination`"},
      {R"({"type":"classify_move","destination":"/d"})", "missing field `by`"},
      {R"({"type":"checksum"})", "missing field `algorithm`"},
      {R"({"type":"checksum","algorithm":null})", "invalid type: null, expected a string"},
      {R"({"type":"classify_move","by":"type","by":"date","destination":""})",
       "duplicate field `by`"},
      {R"({"type":"modify_attributes","read_only":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"modify_attributes","modified_date":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_text(c.json), c.expected) << c.json;
}

TEST(FileOpDecode, ChainKeepsOrderAndFailsOnTheFirstBadEntry) {
  auto chain = decode_file_op_chain(*json::parse(
      R"([{"type":"checksum","algorithm":"md5"},{"type":"classify_move","by":"date","destination":"x"}])"));
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->size(), 2u);
  // Only the kinds are compared, which is enough to show that the entries keep their array order.
  EXPECT_TRUE(std::holds_alternative<Checksum>((*chain)[0]));
  EXPECT_TRUE(std::holds_alternative<ClassifyMove>((*chain)[1]));

  // Two entries are bad here. The message names `zip` and not `x`, and the valid checksum before
  // them does not produce a partial chain.
  auto bad = decode_file_op_chain(
      *json::parse(R"([{"type":"checksum","algorithm":"md5"},{"type":"zip"},{"type":"x"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().bare(),
            "unknown variant `zip`, expected one of `classify_move`, `checksum`, "
            "`modify_attributes`");
  // A lone operation is not taken as a chain of one. The container is refused before its content
  // is looked at, so the missing algorithm goes unmentioned.
  EXPECT_EQ(decode_file_op_chain(*json::parse(R"({"type":"checksum"})")).error().bare(),
            "invalid type: map, expected a sequence");
}

TEST(FileOpResultWriter, WritesEveryMemberInOrderWithNulls) {
  struct Case {
    FileOpResult result;
    const char* expected;
  };
  // The initialisers run in the order path, new_path, error, checksum. The system error row needs
  // the x delimiter in its raw string, because its text contains a closing parenthesis followed by
  // a quote, which would end a plain one early.
  const std::vector<Case> cases = {
      {{"/a/b.txt", std::nullopt, std::nullopt, std::nullopt},
       R"({"path":"/a/b.txt","new_path":null,"error":null,"checksum":null})"},
      {{"/a/b.txt", "/d/documents/b.txt", std::nullopt, std::nullopt},
       R"({"path":"/a/b.txt","new_path":"/d/documents/b.txt","error":null,"checksum":null})"},
      {{"x", std::nullopt, "No such file or directory (os error 2)", std::nullopt},
       R"x({"path":"x","new_path":null,"error":"No such file or directory (os error 2)","checksum":null})x"},
      {{"\"q\"", std::nullopt, std::nullopt, "d41d8cd98f00b204e9800998ecf8427e"},
       R"({"path":"\"q\"","new_path":null,"error":null,"checksum":"d41d8cd98f00b204e9800998ecf8427e"})"},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case keeps earlier objects out of the compared text.
    json::Writer w;
    write_file_op_result(w, c.result);
    EXPECT_EQ(w.text(), c.expected);
  }
}

}  // namespace
}  // namespace parvex_lib::fileops
