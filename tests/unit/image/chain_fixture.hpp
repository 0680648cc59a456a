#pragma once

// An image chain written as the page sends it, read by the program's own
// reader; a chain that does not read fails the test.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "image/image.hpp"
#include "json/json.hpp"

namespace parvex_lib::image::codec_testing {

inline std::vector<ImageOp> chain(std::string_view json_text) {
  auto doc = json::parse(json_text);
  EXPECT_TRUE(doc.has_value()) << json_text;
  auto ops = decode_image_chain(*doc);
  EXPECT_TRUE(ops.has_value()) << json_text;
  return ops ? *ops : std::vector<ImageOp>{};
}

}  // namespace parvex_lib::image::codec_testing
