/*
 * Links the engine command that sits beside the running executable into a system folder, and can
 * turn this process into that command. Installing checks the paths, builds one shell line, runs it
 * through pkexec and maps the result to a translated text. Status compares where the link and the
 * bundled command really lead. Forwarding looks up the same bundled command but replaces the
 * process with it. The link folder's override is shared state, reached under a mutex.
 */
#include "desktop/src/system/cli_install.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/src/utf8.h"
#include "desktop/src/system/self_place.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/process.h"

namespace tavorin_desktop::cli_install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLinkDir = "/usr/local/bin";
constexpr const char* kCliName = "quorvex";
// The administrator prompt waits for a person; past this the runner is killed
// so the page never stays "Installing…" for good.
constexpr std::chrono::minutes kPromptLimit{10};
// pkexec's exit status when the authentication dialog was dismissed.
constexpr int kPkexecDismissed = 126;

// Function-local statics are built on first use, so the folder can be asked for even while other
// globals are being initialised. Hold this lock for every access to dir_override().
std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}
fs::path& dir_override() {
  static fs::path p;
  return p;
}

// Follows links and needs the target to exist, so a dangling link gives nothing, just as a missing
// file does.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// link_script() puts paths between single quotes, where a quote in the path would end the word and
// let the rest run as shell text with administrator rights.
bool unquotable(std::string_view s) {
  for (char c : s)
    if (c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`' || c == '\n') return true;
  return false;
}

}  // namespace

// The roots end in a slash, so /mnt/usb/app matches while /mntdata/app and /mnt itself do not.
bool on_mounted_volume(std::string_view path) {
  for (std::string_view root : {"/media/", "/run/media/", "/mnt/"})
    if (path.starts_with(root)) return true;
  return false;
}

std::optional<fs::path> bundled_cli_from(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  fs::path candidate = exe.parent_path() / kCliName;
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  std::optional<fs::path> a = resolved(exe);
  std::optional<fs::path> b = resolved(candidate);
  if (a == b) return std::nullopt;  // both unresolvable count as equal too
  return candidate;
}

std::optional<fs::path> bundled_cli() {
  if (self_place::exe().empty()) return std::nullopt;
  return bundled_cli_from(self_place::exe());
}

fs::path link_dir() {
  std::lock_guard lock(dir_mutex());
  return dir_override().empty() ? fs::path(kDefaultLinkDir) : dir_override();
}

fs::path link_path() { return link_dir() / kCliName; }

CliStatus status_of(const std::optional<fs::path>& cli, const fs::path& link) {
  if (!cli) return CliStatus::Absent;
  std::optional<fs::path> target = resolved(link);
  if (!target) return CliStatus::NotInstalled;
  std::optional<fs::path> ours = resolved(*cli);
  if (!ours) return CliStatus::NotInstalled;
  return *target == *ours ? CliStatus::Installed : CliStatus::NotInstalled;
}

CliStatus status() { return status_of(bundled_cli(), link_path()); }

Script link_script(const std::string& cli, const fs::path& dir) {
  const std::string d = dir.string();
  if (unquotable(cli) || unquotable(d)) return Script{std::nullopt, std::string(i18n::tr_here(kSpecialChars))};
  const std::string link = (dir / kCliName).string();
  // For /opt/q/quorvex and /usr/local/bin the second half reads /bin/ln -sfn '/opt/q/quorvex'
  // '/usr/local/bin/quorvex'. The && skips ln when mkdir fails, and the shell then exits with
  // mkdir's status.
  return Script{"/bin/mkdir -p '" + d + "' && /bin/ln -sfn '" + cli + "' '" + link + "'", std::nullopt};
}

RunResult run_process(const std::vector<std::string>& argv) {
  RunResult r;
  if (argv.empty()) {
    r.start_error = "no program";
    return r;
  }
  process::Command cmd(argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) cmd.arg(argv[i]);
  cmd.time_limit(kPromptLimit);
  auto out = cmd.output();
  if (!out) {
    r.start_error = out.error().message();
    return r;
  }
  r.started = true;
  r.exit_code = out->status.exited ? out->status.code : -1;
  r.stderr_text = out->err;
  return r;
}

// The order matters: a run that never started still holds the default exit code, and a dismissal
// is settled by its code before any words are searched. Exit 1 with an unknown message ends in the
// generic text with n as 1.
std::optional<std::string> outcome_text(const RunResult& r) {
  if (!r.started) return std::string(i18n::tr(kNoPkexec));
  if (r.exit_code == 0) return std::nullopt;
  if (r.exit_code == kPkexecDismissed) return std::string(i18n::tr(kCancelled));
  const std::string_view err = r.stderr_text;
  // pkexec's own words (it is not translated by the locale we run under):
  // "No authentication agent found", "Error getting authority: …".
  if (err.find("authentication agent") != std::string_view::npos ||
      err.find("Error getting authority") != std::string_view::npos)
    return std::string(i18n::tr(kNoAgent));
  if (err.find("Not authorized") != std::string_view::npos) return std::string(i18n::tr(kNotAuthorized));
  return i18n::trf(kLinkFailed, {{"n", std::to_string(r.exit_code)}});
}

std::optional<std::string> install_with(const std::optional<fs::path>& cli, const fs::path& dir,
                                        const Runner& run) {
  if (!cli) return std::string(i18n::tr(kNoBundledCli));
  const std::string path = quorvex_common::utf8::lossy(cli->string());
  // Reached through a link, the bundle still lies where its real path says.
  const std::optional<fs::path> real = resolved(*cli);
  if (on_mounted_volume(path) || (real && on_mounted_volume(real->string()))) return std::string(i18n::tr_here(kMountedVolume));
  Script script = link_script(path, dir);
  if (script.refusal) return script.refusal;
  // The text is present whenever there is no refusal. The whole script travels as one argument, so
  // only the inner shell splits it.
  return outcome_text(run({"pkexec", "/bin/sh", "-c", *script.text}));
}

std::optional<std::string> install() { return install_with(bundled_cli(), link_dir(), &run_process); }

// For app __cli run -v the result is run and -v; for app __cli alone it is an empty list, which
// still asks for forwarding, unlike nothing.
std::optional<std::vector<std::string>> forwarded_args(int argc, const char* const* argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
  const std::string_view first(argv[1]);
  if (!quorvex_common::utf8::valid(first) || first != "__cli") return std::nullopt;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::string exec_cli(const fs::path& cli, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(cli.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // The pointers lead into the strings of words, so words must be complete first: a later
  // insertion could move the strings and leave them dangling.
  for (auto& w : words) raw.push_back(w.data());
  raw.push_back(nullptr);
  ::execv(words[0].c_str(), raw.data());
  return std::strerror(errno);
}

void forward_cli_if_requested(int argc, const char* const* argv) {
  std::optional<std::vector<std::string>> args = forwarded_args(argc, argv);
  if (!args) return;
  std::optional<fs::path> cli = bundled_cli();
  if (!cli) {
    std::fprintf(stderr, "%s\n", kNoBundledCliLine);
    // 127 is the status shells use for a command that was not found.
    std::exit(127);
  }
  const std::string err = exec_cli(*cli, *args);
  std::fprintf(stderr, "%s%s\n", kExecFailed, err.c_str());
  std::exit(127);
}

namespace testing {
void set_link_dir(fs::path dir) {
  std::lock_guard lock(dir_mutex());
  dir_override() = std::move(dir);
}
}  // namespace testing

}  // namespace tavorin_desktop::cli_install
