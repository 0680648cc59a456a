// Finding an installed font with fontconfig.

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a few hundred bytes while it parses its configuration,
// once per process; the leak checker of sanitizer builds is told so, or
// every test and run that draws text would end in its report. Ours is
// linked in statically (its functions are named Fc...); the window's
// toolkit loads the shared library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:^Fc\nleak:libfontconfig.so\n";
}
#endif

namespace parvex_lib::platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* fc_text(const std::string& s) {
  return reinterpret_cast<const FcChar8*>(s.c_str());
}

// What we ask fontconfig for: the family, or for the default a sans serif
// that covers Chinese.
Pattern request_for(std::string_view family) {
  Pattern pattern{FcPatternCreate()};
  if (!pattern)
    return pattern;
  if (family.empty()) {
    FcPatternAddString(pattern.get(), FC_FAMILY, fc_text("sans-serif"));
    FcPatternAddString(pattern.get(), FC_LANG, fc_text("zh-cn"));
  } else {
    FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(std::string(family)));
  }
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// fontconfig always answers with its best match, which for an unknown name
// is some other font; only a font that carries the asked name (in any of
// its languages) counts as that family.
bool has_family(FcPattern* font, std::string_view family) {
  const std::string wanted(family);
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(name, fc_text(wanted)) == 0)
      return true;
  }
  return false;
}

std::optional<FontFile> file_of(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
    return std::nullopt;
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  // The high bits of the index name a variable font's instance; the face
  // is in the low 16.
  return FontFile{fs::path(reinterpret_cast<const char*>(file)), index & 0xFFFF};
}

}  // namespace

std::optional<FontFile> find_font(std::string_view family) {
  // Older fontconfig releases are not safe to call from several threads.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!FcInit())
    return std::nullopt;
  Pattern request = request_for(family);
  if (!request)
    return std::nullopt;
  FcResult result = FcResultNoMatch;
  Pattern font{FcFontMatch(nullptr, request.get(), &result)};
  if (!font || (!family.empty() && !has_family(font.get(), family)))
    return std::nullopt;
  return file_of(font.get());
}

}  // namespace parvex_lib::platform
