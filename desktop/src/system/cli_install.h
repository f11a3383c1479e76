#pragma once
// The engine command in the user's command path: the link
// `/usr/local/bin/quorvex` to the engine command shipped next to our own
// executable, made with administrator rights (pkexec), its status, and the
// `__cli <args…>` forwarding that turns this program into the engine command.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin_desktop::cli_install {

enum class CliStatus {
  Installed,     // the link resolves to the bundled engine command
  NotInstalled,  // the bundled command exists; the link is missing, dangling or foreign
  Absent,        // no engine command next to our executable (a development build)
};

// Text keys of the link's failures, looked up when the failure happens.
inline constexpr const char* kNoBundledCli = "settings.cli.err.no_bundled";
inline constexpr const char* kSpecialChars = "settings.cli.err.special_chars";
// pkexec could not be started (it is not installed).
inline constexpr const char* kNoPkexec = "settings.cli.err.no_pkexec";
// pkexec found no authentication agent (or no authority) to ask the password.
inline constexpr const char* kNoAgent = "settings.cli.err.no_agent";
inline constexpr const char* kNotAuthorized = "settings.cli.err.not_authorized";
// Any other failure of the privileged command; {n}: its exit code.
inline constexpr const char* kLinkFailed = "settings.cli.err.failed";
inline constexpr const char* kCancelled = "settings.cli.err.cancelled";
inline constexpr const char* kInternalError = "settings.cli.err.internal";
// The application runs from removable media (a mounted volume): a link to it
// would break as soon as the medium is gone.
inline constexpr const char* kMountedVolume = "settings.cli.err.mounted";
// The forwarding's own line on standard error (no window, no language).
inline constexpr const char* kExecFailed = "启动命令行工具失败：";
inline constexpr const char* kNoBundledCliLine = "未找到包内命令行工具（仅打包版可用）";

// Whether a path lies on removable or mounted media: under /media, /run/media
// or /mnt (where desktops and users mount drives).
bool on_mounted_volume(std::string_view path);

// The engine command next to `exe`: `quorvex` in its folder when that is a
// regular file (a link to one counts) and not `exe` itself (compared
// canonically; two paths that both fail to resolve count as the same). The
// path as found, not its canonical form.
std::optional<std::filesystem::path> bundled_cli_from(const std::filesystem::path& exe);
// The same for the running executable; none when it cannot be known.
std::optional<std::filesystem::path> bundled_cli();

// The folder that holds the link: /usr/local/bin unless a test moved it.
std::filesystem::path link_dir();
std::filesystem::path link_path();

// Installed when `link` and `cli` resolve to the same file; Absent without `cli`.
CliStatus status_of(const std::optional<std::filesystem::path>& cli, const std::filesystem::path& link);
CliStatus status();

// The shell command that creates the link folder and the link (`ln -sfn`, so
// a link to a folder is replaced rather than written into), or the refusal
// text when a path holds a character the quoting cannot carry (a double or
// single quote, "$", "\", "`" or a line feed).
struct Script {
  std::optional<std::string> text;
  std::optional<std::string> refusal;
};
Script link_script(const std::string& cli, const std::filesystem::path& dir);

// One run of the privileged runner.
struct RunResult {
  bool started = false;
  std::string start_error;  // when not started
  int exit_code = -1;       // -1: ended by a signal
  std::string stderr_text;
};
// Runs argv (argv[0] the program) and waits. The real one starts the process;
// tests pass one that runs the shell command without privileges.
using Runner = std::function<RunResult(const std::vector<std::string>& argv)>;
RunResult run_process(const std::vector<std::string>& argv);

// The runner's outcome as the settings page shows it, in the UI language,
// never the system's own text: nothing on exit 0; "已取消" for pkexec's
// "dialog dismissed" (126); what is missing and what to do when pkexec did
// not start or found no authentication agent; otherwise the refusal or the
// exit code.
std::optional<std::string> outcome_text(const RunResult& r);

// Creates the link through `pkexec /bin/sh -c <script>`; nothing on success,
// else the failure text. Blocks until the prompt and the script end.
std::optional<std::string> install_with(const std::optional<std::filesystem::path>& cli,
                                        const std::filesystem::path& dir, const Runner& run);
std::optional<std::string> install();

// The arguments to forward when the command line is `<prog> __cli <args…>`
// (the word exactly, valid UTF-8); none otherwise.
std::optional<std::vector<std::string>> forwarded_args(int argc, const char* const* argv);

// Replaces the process with `cli` and `args` (argv[0] is the path). Returns
// only when that failed, with the system's error text.
std::string exec_cli(const std::filesystem::path& cli, const std::vector<std::string>& args);

// The first step of main: returns when the command line asks for no
// forwarding; otherwise becomes the engine command, or writes one line to
// standard error and exits with 127.
void forward_cli_if_requested(int argc, const char* const* argv);

namespace testing {
// Moves the link folder (empty: back to /usr/local/bin).
void set_link_dir(std::filesystem::path dir);
}  // namespace testing

}  // namespace tavorin_desktop::cli_install
