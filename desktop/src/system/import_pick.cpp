/*
 * Turns a list of picked files into the list to import, refusing the whole pick on a name that is
 * not UTF-8 before the disk is touched, then removing duplicates and testing what is left for read
 * access.
 */
#include "desktop/src/system/import_pick.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "common/src/utf8.h"
#include "desktop/src/system/readable.h"

namespace tavorin_desktop::import_pick {

namespace fs = std::filesystem;
namespace utf8 = quorvex_common::utf8;

Checked check(const std::vector<std::string>& picked) {
  Checked out;
  for (const std::string& p : picked)
    if (!utf8::valid(p)) out.not_utf8.push_back(utf8::lossy(p));
  if (!out.not_utf8.empty()) return out;
  std::set<std::string> seen;
  for (const std::string& p : picked) {
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::path(p), ec);
    std::string path = ec || !utf8::valid(resolved.native()) ? p : resolved.native();
    // Duplicates are judged by the resolved path; one that could not be resolved still goes on to
    // the read test.
    if (seen.insert(path).second) out.paths.push_back(std::move(path));
  }
  for (const std::string& p : out.paths)
    if (!readable::can_read(p)) out.unreadable.push_back(p);
  return out;
}

std::string joined(const std::vector<std::string>& renderings) {
  std::string out;
  for (const std::string& r : renderings) {
    if (!out.empty()) out += "、";
    out += r;
  }
  return out;
}

}  // namespace tavorin_desktop::import_pick
