// The engine's model catalog, its installed list and the per-model generation
// parameters.
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/json.h"

namespace tavorin_desktop::serve {

using nlohmann::json;
using data::ParamRow;

namespace {

// Builds the engine's catalog and parameter commands, runs them through cmd.h and turns the JSON
// replies into records. A call such as catalog_list makes its arguments, runs them and hands the
// text to parse::catalog, where CatalogReader assembles one entry at a time and catalog_entry
// makes the record. parse::catalog_document works from a whole document but uses the same entry
// reader, so the two stay comparable. In the functions that change something, an empty optional
// means success and a value is the error to show. Nothing is kept between calls.
quorvex::Error message(std::string_view key) { return quorvex::Error(std::string(i18n::tr(key))); }

// A missing text equals none of the literals, so it ends at None just as an unknown word does.
data::FitLevel fit_level(const std::optional<std::string>& t) {
  if (t == "perfect") return data::FitLevel::Perfect;
  if (t == "good") return data::FitLevel::Good;
  if (t == "strained") return data::FitLevel::Strained;
  if (t == "cant_run") return data::FitLevel::CantRun;
  return data::FitLevel::None;
}

data::MemoryTier memory_tier(const std::optional<std::string>& t) {
  if (t == "entry") return data::MemoryTier::Entry;
  if (t == "main") return data::MemoryTier::Main;
  if (t == "high") return data::MemoryTier::High;
  return data::MemoryTier::None;
}

// Gives a value only with a text `promptZh` and at least one language that has all of code, zh and
// en. Incomplete languages are dropped one by one, so callers never see a TranslationMeta with an
// empty list.
std::optional<data::TranslationMeta> translation(const json* t) {
  auto prompt = read::text(read::member(t, "promptZh"));
  const json* langs = read::member(t, "langs");
  if (!prompt || !langs || !langs->is_array()) return std::nullopt;
  data::TranslationMeta meta;
  meta.promptZh = *prompt;
  for (const json& l : *langs) {
    auto code = read::text(read::member(l, "code"));
    auto zh = read::text(read::member(l, "zh"));
    auto en = read::text(read::member(l, "en"));
    if (code && zh && en) meta.langs.push_back({*code, *zh, *en});
  }
  if (meta.langs.empty()) return std::nullopt;
  return meta;
}

// Only `id` decides whether there is a record. The streaming and the whole-document read both come
// through here, so a new member is added once for both.
std::optional<data::CatalogModel> catalog_entry(const json& e) {
  auto id = read::text(read::member(e, "id"));
  if (!id) return std::nullopt;
  data::CatalogModel m;
  m.id = *id;
  m.family = read::text_or(e, "family");
  m.note = read::text_or(e, "note");
  m.tier = read::text_or(e, "tier");
  m.variant = read::text_or(e, "variant");
  m.category = read::text_or(e, "category");
  m.params = read::text_or(e, "params");
  m.quant = read::text_or(e, "quant");
  // The bound keeps the cast from wrapping: 65536 would become 0 in 16 bits. A count outside the
  // range leaves the field at its default.
  if (auto gb = read::count(read::member(e, "min_mac_gb")); gb && *gb < 65536) m.min_mac_gb = static_cast<uint16_t>(*gb);
  m.size_bytes = read::count(read::member(e, "size_bytes")).value_or(0);
  m.ready = read::flag(e, "ready");
  m.frontier = read::flag(e, "frontier");
  const json* fit = read::member(e, "fit");
  m.fit.level = fit_level(read::text(read::member(fit, "level")));
  // An estimate of zero or less is treated like a missing one, and the field keeps its default.
  if (auto tps = read::number(read::member(fit, "estTps")); tps && *tps > 0) m.fit.estTps = *tps;
  m.storageRoot = read::text(read::member(e, "storageRoot"));
  m.storageDir = read::text(read::member(e, "storageDir"));
  m.installedAt = read::count(read::member(e, "installedAt"));
  m.tasks = read::texts(read::member(e, "tasks"));
  m.translation = translation(read::member(e, "translation"));
  m.memoryTier = memory_tier(read::text(read::member(e, "memoryTier")));
  m.derived = read::flag(e, "derived");
  m.experimental = read::flag(e, "experimental");
  m.companion = read::flag(e, "companion");
  m.enhances = read::texts(read::member(e, "enhances"));
  m.selfAligner = read::flag(e, "selfAligner");
  m.nativeWordTimestamps = read::flag(e, "nativeWordTimestamps");
  m.diarization = read::flag(e, "diarization");
  m.punctuation = read::flag(e, "punctuation");
  m.biasing = read::flag(e, "biasing");
  return m;
}

}  // namespace

// Folds an unusable reply into an empty list, which discover() accepts. catalog_list calls
// parse::catalog itself because it must tell the two apart.
std::vector<data::CatalogModel> models_from_json(std::string_view text) {
  return parse::catalog(text).value_or(std::vector<data::CatalogModel>{});
}

std::vector<std::string> catalog_args(bool refresh) {
  std::vector<std::string> args = {"list", "--json"};
  if (refresh) args.push_back("--refresh");
  return args;
}

// `installed` is touched only after the command has succeeded; when the command fails, the
// caller's value stays as it was.
quorvex::Result<std::vector<data::CatalogModel>> catalog_list(bool refresh,
                                                              std::optional<std::vector<std::string>>* installed) {
  auto out = engine_run(catalog_args(refresh));
  if (!out) return std::move(out).error();
  auto list = parse::catalog(*out, installed);
  if (!list) return message("serve.err.bad_response");
  return std::move(*list);
}

// Looks at the first character alone: "--refresh" is refused, while "a-b" passes.
bool positional_ok(std::string_view ref) { return !ref.empty() && ref.front() != '-'; }

namespace {


// Wrapped in an optional because the callers return nothing for success, so the refusal has to
// arrive as a value.
std::optional<std::string> refused() { return std::string(i18n::tr("serve.err.bad_model_ref")); }

}  // namespace

std::optional<std::string> remove_model(const std::string& id) {
  if (!positional_ok(id)) return refused();
  return engine_run_plain({"rm", id});
}

std::optional<std::string> load_model(const std::string& model) {
  if (!positional_ok(model)) return refused();
  return engine_run_plain({"serve", "load", model});
}

// Only the model needs the check. The key sits inside a longer argument, "default-" + key +
// "-model", which cannot start with "-".
std::optional<std::string> set_default_model(const std::string& engine_key, const std::string& model) {
  if (!positional_ok(model)) return refused();
  return engine_run_plain({"config", "set", "default-" + engine_key + "-model", model});
}

std::vector<std::string> discover_args(const data::DiscoverQuery& q) {
  std::vector<std::string> args = {"list", "--json", "--view", "discover", "--sort", q.sort};
  // Presence decides, not content: an option set to an empty string still sends its flag and an
  // empty argument.
  auto add = [&](const char* flag_name, const std::optional<std::string>& v) {
    if (!v) return;
    args.push_back(flag_name);
    args.push_back(*v);
  };
  add("--task", q.task);
  add("--memory", q.memory);
  add("--maturity", q.maturity);
  add("--installed", q.installed);
  if (q.runnable) args.push_back("--runnable");
  return args;
}

quorvex::Result<std::vector<data::CatalogModel>> discover(const data::DiscoverQuery& query) {
  auto out = engine_run(discover_args(query));
  if (!out) return std::move(out).error();
  return models_from_json(*out);
}

namespace parse {

namespace {

// Writes `*id_out` only when it returns true. A missing `installed` member is not equal to true,
// so such an entry counts as not installed.
bool installed_entry(const json& e, std::string* id_out) {
  auto id = read::text(read::member(e, "id"));
  if (!id || read::yes_no(read::member(e, "installed")) != true) return false;
  *id_out = std::move(*id);
  return true;
}

std::vector<std::string> installed_of(const json& models) {
  std::vector<std::string> ids;
  std::string id;
  for (const json& e : models)
    if (installed_entry(e, &id)) ids.push_back(id);
  return ids;
}

// Reads a catalog reply as it streams past, without the document: only the
// entry being read is held (as a small document, so each entry is read by
// the same member readers as before), and it goes as soon as its record is
// made. A reply of thousands of entries would otherwise first become a
// document many times its own size.
//
// What the whole document would give, it gives: the top-level object's last
// "models" member counts (a later one replaces an earlier one, as in a
// parsed object), elements that are not objects are skipped, a repeated
// member of an entry keeps its last value.
class CatalogReader : public nlohmann::json_sax<json> {
 public:
  // The two flags choose what entry_done makes of each entry, so a caller after the ids alone does
  // not pay for building records.
  CatalogReader(bool want_models, bool want_installed) : want_models_(want_models), want_installed_(want_installed) {}

  std::vector<data::CatalogModel> models;
  std::vector<std::string> installed;
  bool has_models = false;  // the top level is an object whose last "models" is an array

  // Scalars are wrapped as JSON values and share one path through value(), so an entry ends up
  // with the same types a parsed document would hold.
  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t& v) override { return value(json(std::move(v))); }

  // An object is one of four things, tested from the inside out. In {"models":[{"id":"a"}]} the
  // outer brace arrives at depth 0 and sets top_object_, the bracket raises the depth to 2, and
  // the inner brace then starts an entry. Any other object only changes the depth.
  bool start_object(std::size_t) override {
    if (!stack_.empty()) {
      stack_.push_back(place(json::object()));
    } else if (in_models_ && depth_ == 2) {
      // Depth 2 means directly inside the array. An object in a nested array, as in [[{}]],
      // arrives at depth 3 and is skipped.
      entry_ = json::object();
      stack_.push_back(&entry_);
    } else if (depth_ == 0) {
      top_object_ = true;
    } else if (at_models()) {
      // A "models" member that is an object still replaces an earlier array, and leaves has_models
      // false.
      models_replaced(false);
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (!stack_.empty()) {
      // The stack runs empty exactly when the entry's own brace closes, which is the moment the
      // entry is complete.
      stack_.pop_back();
      if (stack_.empty()) entry_done();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (!stack_.empty()) {
      stack_.push_back(place(json::array()));
    } else if (at_models()) {
      models_replaced(true);
      in_models_ = true;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    // Depth is already lowered here, so 1 means the "models" array itself closed. An array nested
    // in it returns to depth 2 and leaves in_models_ set.
    if (!stack_.empty())
      stack_.pop_back();
    else if (in_models_ && depth_ == 1)
      in_models_ = false;
    return true;
  }
  // One key_ is enough for all nesting levels, since place() uses it for the value that follows
  // before another key can arrive. Keys outside entries matter only at the top level.
  bool key(string_t& k) override {
    if (!stack_.empty())
      key_ = std::move(k);
    else if (depth_ == 1)
      top_key_ = std::move(k);
    return true;
  }
  // Returning false ends the parse, so stream() reports failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Depth 1 alone would also hold inside a top-level array, hence the check of top_object_.
  bool at_models() const { return depth_ == 1 && top_object_ && top_key_ == "models"; }
  // A "models" member begins: it replaces what an earlier one gave.
  void models_replaced(bool array) {
    has_models = array;
    models.clear();
    installed.clear();
  }
  // Puts a value into the container being read and answers where it is.
  json* place(json v) {
    // The returned pointer may go on stack_. It stays valid because the parent gets no further
    // child until the inner container has closed and been popped, so the parent's storage cannot
    // move under it.
    json* top = stack_.back();
    if (top->is_object()) {
      // Assigning through the slot makes the last duplicate win: {"id":"a","id":"b"} keeps "b".
      json& slot = (*top)[key_];
      slot = std::move(v);
      return &slot;
    }
    top->push_back(std::move(v));
    return &top->back();
  }
  // Outside an entry a scalar is dropped, unless it is the value of "models" itself:
  // {"models":[],"models":null} ends without a catalog.
  bool value(json v) {
    if (!stack_.empty())
      place(std::move(v));
    else if (at_models())
      models_replaced(false);
    return true;
  }
  void entry_done() {
    if (want_models_)
      if (auto m = catalog_entry(entry_)) models.push_back(std::move(*m));
    if (std::string id; want_installed_ && installed_entry(entry_, &id)) installed.push_back(std::move(id));
    // Frees the entry before the next one is read. stack_ is empty at this point, so no pointer
    // into it is left.
    entry_ = json();
  }

  bool want_models_, want_installed_;
  int depth_ = 0;  // containers open around the next value
  bool top_object_ = false;
  // True between the brackets of the top-level "models" array.
  bool in_models_ = false;
  std::string top_key_;
  // Owns everything that stack_ points into.
  json entry_;
  std::vector<json*> stack_;  // the entry's containers being read, innermost last
  std::string key_;
};

// Runs the reader over `text`; false when the text is not JSON or nests too deeply.
bool stream(std::string_view text, CatalogReader& reader) {
  if (!quorvex_common::json_depth_within(text)) return false;
  // After a false result the reader may already hold entries from before the error, so callers
  // must discard them.
  return json::sax_parse(text.begin(), text.end(), &reader);
}

}  // namespace

std::optional<std::vector<data::CatalogModel>> catalog(std::string_view text,
                                                        std::optional<std::vector<std::string>>* installed) {
  // Cleared first, so that no early return leaves ids from a previous reply behind.
  if (installed) installed->reset();
  CatalogReader reader(true, installed != nullptr);
  // Valid JSON without a `models` array passes stream() too, so has_models is checked as well.
  if (!stream(text, reader) || !reader.has_models) return std::nullopt;
  if (installed) *installed = std::move(reader.installed);
  // A member of a local is not moved implicitly on return; without std::move the whole list would
  // be copied.
  return std::move(reader.models);
}

std::optional<std::vector<data::CatalogModel>> catalog_document(std::string_view text,
                                                                 std::optional<std::vector<std::string>>* installed) {
  if (installed) installed->reset();
  auto j = read::parse(text);
  if (!j) return std::nullopt;
  const json* models = read::member(*j, "models");
  if (!models || !models->is_array()) return std::nullopt;
  std::vector<data::CatalogModel> out;
  out.reserve(models->size());
  for (const json& e : *models)
    if (auto m = catalog_entry(e)) out.push_back(std::move(*m));
  if (installed) *installed = installed_of(*models);
  return out;
}

std::optional<std::vector<std::string>> installed_ids(std::string_view text) {
  CatalogReader reader(false, true);
  if (!stream(text, reader) || !reader.has_models) return std::nullopt;
  return std::move(reader.installed);
}

// A row without a text key or value is skipped without an error, and a missing `src` reads as
// "builtin". An empty `params` array is a success with no rows.
quorvex::Result<std::vector<ParamRow>> param_rows(std::string_view text) {
  auto j = read::parse(text);
  if (!j) return message("serve.err.bad_response");
  const json* params = read::member(*j, "params");
  if (!params || !params->is_array()) return message("serve.err.bad_response");
  std::vector<ParamRow> rows;
  for (const json& e : *params) {
    auto key = read::text(read::member(e, "key"));
    auto value = read::text(read::member(e, "value"));
    if (!key || !value) continue;
    rows.push_back({*key, *value, read::text(read::member(e, "src")).value_or("builtin")});
  }
  return rows;
}

}  // namespace parse

std::optional<std::vector<std::string>> installed_models() {
  auto out = engine_cmd_capture({"list", "--json"});
  if (!out) return std::nullopt;
  return parse::installed_ids(*out);
}

quorvex::Result<std::vector<ParamRow>> model_params_show(const std::string& model_id) {
  if (!positional_ok(model_id)) return message("serve.err.bad_model_ref");
  auto out = engine_cmd_capture({"config", "model", "show", model_id, "--json"});
  // The capture does not say why it failed, so every failure gives this one message.
  if (!out) return message("serve.err.unreachable_plain");
  return parse::param_rows(*out);
}

std::optional<std::string> model_param_reset(const std::string& model_id, const std::optional<std::string>& key) {
  // A key that is present but empty is refused too. Only an absent key means resetting every
  // parameter.
  if (!positional_ok(model_id) || (key && !positional_ok(*key))) return refused();
  std::vector<std::string> args = {"config", "model", "reset", model_id};
  if (key) args.push_back(*key);
  auto out = engine_run(args);
  if (!out) return out.error().message();
  return std::nullopt;
}

// A value of "-1" ends the arguments with "--", "-1", while "0.7" follows the key directly. An
// empty value is still passed, as an empty argument.
std::vector<std::string> model_param_set_args(const std::string& model_id, const std::string& key,
                                              const std::string& value) {
  std::vector<std::string> args = {"config", "model", "set", model_id, key};
  if (!value.empty() && value.front() == '-') args.push_back("--");
  args.push_back(value);
  return args;
}

std::optional<std::string> model_param_set(const std::string& model_id, const std::string& key,
                                           const std::string& value) {
  // The value is left out of this check because model_param_set_args puts "--" before one that
  // starts with "-".
  if (!positional_ok(model_id) || !positional_ok(key)) return refused();
  return engine_run_plain(model_param_set_args(model_id, key, value));
}

}  // namespace tavorin_desktop::serve
