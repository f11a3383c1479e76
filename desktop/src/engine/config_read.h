#pragma once
// One `config show --json` reply for several readers of the engine's settings.
//
// The start-up reads each setting separately (the API key, the models folder,
// the default models, …), each through its own reader in status.h; under a
// scope they all read the same reply, so the command runs once for them.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavorin_desktop::serve {

// The first get() runs the command (blocking, like every reader); the others
// wait for it and get the same reply, a failed read (nothing) included.
class SharedConfigRead {
 public:
  std::optional<std::string> get();

 private:
  std::mutex m_;
  bool done_ = false;
  std::optional<std::string> reply_;
};

// While one lives on a thread, the settings readers of status.h on that
// thread read through `read` instead of running the command each. A null
// `read` changes nothing.
class ConfigReadScope {
 public:
  explicit ConfigReadScope(std::shared_ptr<SharedConfigRead> read);
  ~ConfigReadScope();
  ConfigReadScope(const ConfigReadScope&) = delete;
  ConfigReadScope& operator=(const ConfigReadScope&) = delete;

 private:
  std::shared_ptr<SharedConfigRead> outer_;
};

}  // namespace tavorin_desktop::serve
