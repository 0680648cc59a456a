#pragma once

// The interface language the program started with. No text of the core
// depends on it; it is set once at start-up from the settings.

#include <string>

namespace parvex_lib::i18n {

// Sets the current language code ("zh-CN", "en", ...).
void set_current_language(std::string code);

// The current language code; "zh-CN" until set.
std::string current_language();

}  // namespace parvex_lib::i18n
