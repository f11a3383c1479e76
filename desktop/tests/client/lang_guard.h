#pragma once
// Puts the UI language back when a test ends, and may switch it first.
#include "desktop/src/rules/i18n.h"

namespace quorvex::testing {

class LangGuard {
 public:
  LangGuard() = default;
  explicit LangGuard(bool english) { tavorin_desktop::i18n::set_english(english); }
  ~LangGuard() { tavorin_desktop::i18n::set_english(was_); }
  LangGuard(const LangGuard&) = delete;
  LangGuard& operator=(const LangGuard&) = delete;

 private:
  bool was_ = tavorin_desktop::i18n::english();
};

}  // namespace quorvex::testing
