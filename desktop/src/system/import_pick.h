#pragma once
// The checks on model files picked by hand for import: every path must be
// UTF-8 text (the engine's command line and the panel show them as text), and
// each file goes once, by its canonical absolute path, so a file picked twice
// or picked again through a symbolic link is not imported twice.
#include <string>
#include <vector>

namespace tavorin_desktop::import_pick {

struct Checked {
  // The picked paths that are not UTF-8, each rendered lossily (every invalid
  // sequence a U+FFFD), in the dialog's order. When there is any, nothing is
  // to be imported and `paths` is empty.
  std::vector<std::string> not_utf8;
  // The files to import: each path resolved to its canonical absolute form
  // (kept as picked when it cannot be resolved, or when what it resolves to is
  // not UTF-8), the first occurrence of each result kept, in the dialog's order.
  std::vector<std::string> paths;
  // The files of `paths` this process cannot read (readable::can_read), as
  // text: when there is any, nothing is to be imported.
  std::vector<std::string> unreadable;
};

// Touches the file system (it resolves links): call it off the UI thread.
Checked check(const std::vector<std::string>& picked);

// The not-UTF-8 paths joined for the error text.
std::string joined(const std::vector<std::string>& renderings);

}  // namespace tavorin_desktop::import_pick
