#pragma once
// Switches the C locale of the process for one test (as QApplication's
// setlocale(LC_ALL, "") does for a user's locale) and puts it back after.
#include <clocale>
#include <string>

namespace quorvex::testing {

class LocaleGuard {
 public:
  explicit LocaleGuard(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleGuard() { std::setlocale(LC_ALL, old_.c_str()); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

  // False when the system has no such locale (the locale stays as it was).
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// A locale that writes a decimal comma, as the tests of number texts need.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

}  // namespace quorvex::testing
