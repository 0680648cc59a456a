/*
 * Keeps one language code for the whole process, created on first use and locked for every read
 * and write.
 */
#include "i18n/i18n.hpp"

#include "base/base.hpp"

namespace parvex_lib::i18n {
namespace {

Guarded<std::string>& language() {
  static Guarded<std::string> value(std::string("zh-CN"));
  return value;
}

}  // namespace

void set_current_language(std::string code) { *language().lock() = std::move(code); }

std::string current_language() { return *language().lock(); }

}  // namespace parvex_lib::i18n
