/*
 * Chooses which catalog model serves a capability, names models for display, and reads parameter
 * counts and prompts out of text. An override or the first suitable catalog entry decides the
 * model, so catalog order matters throughout. Display names come by two routes, a catalog walk or
 * an index built beforehand, which share the same helpers and must agree. Nothing is cached
 * between calls except the character-class locale.
 */
#include "desktop/src/rules/records.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "common/src/utf8.h"

namespace tavorin_desktop::data {

namespace utf8 = quorvex_common::utf8;

namespace {

// ---- UTF-8 and Unicode case mapping -----------------------------------------

// A locale with the full Unicode character classes, independent of the
// process locale. Null when the C library has none (then ASCII rules apply).
locale_t unicode_locale() {
  // Initialised once, on the first call, and kept for the life of the process. A failed lookup is
  // remembered too, so the ASCII fallback then holds for every later call.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Lower-cases one code point into `out`, with the one multi-character mapping
// of the Unicode tables that is not language-specific.
void push_lower(char32_t cp, std::string& out) {
  if (cp == 0x130) {  // İ -> i + combining dot above
    utf8::append(out, U'i');
    utf8::append(out, 0x307);
    return;
  }
  if (cp < 0x80) {
    utf8::append(out, cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    return;
  }
  locale_t loc = unicode_locale();
  utf8::append(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp);
}

void push_upper(char32_t cp, std::string& out) {
  if (cp == 0xDF) {  // ß -> SS
    out += "SS";
    return;
  }
  if (cp < 0x80) {
    utf8::append(out, cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    return;
  }
  locale_t loc = unicode_locale();
  utf8::append(out, loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp);
}

// Maps every code point with `push`; bytes that are not UTF-8 pass unchanged.
template <typename Push>
std::string map_chars(std::string_view s, Push push) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len;
    // On failure `len` must still hold the number of bytes to skip, because both the copy and the
    // advance of `i` use it.
    if (utf8::decode(s, i, cp, len))
      push(cp, out);
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string to_lower(std::string_view s) { return map_chars(s, push_lower); }
std::string to_upper(std::string_view s) { return map_chars(s, push_upper); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) { return quorvex_common::utf8::equal_ascii_nocase(a, b); }

// The capability's default entry: first of its category that is neither
// derived nor a companion.
const CatalogModel* default_entry(Domain d, const Catalog& catalog) {
  // The first match in catalog order wins, so reordering the catalog can change a capability's
  // default.
  for (const auto& m : catalog)
    if (d.accepts_category(m.category) && !m.derived && !m.companion) return &m;
  return nullptr;
}

// Replaces every occurrence in one pass. Inserted text is not searched again, so a `to` that
// contains `from` cannot loop.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // `from` is not empty, so any hit moves `pos` past 0; 0 here means no hit, and `s` stays as it
  // was.
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

// ---- Domain -------------------------------------------------------------------

std::optional<Domain> Domain::for_category(std::string_view category) {
  for (Domain d : kAllDomains)
    if (d.category() == category) return d;
  return std::nullopt;
}

std::string_view Domain::category() const {
  switch (v_) {
    case Translate: return "translate";
    case Asr: return "asr";
    case Ocr: return "ocr";
    case Chat: return "chat";
    case Embed: return "embed";
    case CodeAgent: return "code_agent";
  }
  return "";
}

std::string_view Domain::capability_key() const {
  switch (v_) {
    case Translate: return "translate";
    case Asr: return "asr";
    case Ocr: return "ocr";
    case Chat: return "chat";
    case Embed: return "search";
    case CodeAgent: return "code";
  }
  return "";
}

// ---- resolvers ------------------------------------------------------------------

std::string resolve_model(Domain domain, const OverrideMap& overrides,
                          const InstalledSet& installed, const Catalog& catalog) {
  // The map is keyed by capability key, not category: an Embed override is found under "search",
  // while its models carry the category "embed".
  auto ov = overrides.find(std::string(domain.capability_key()));
  if (ov != overrides.end()) {
    for (const auto& m : catalog) {
      if (!eq_ignore_ascii_case(m.id, ov->second) || !domain.accepts_category(m.category)) continue;
      // The override matches ignoring ASCII case, but the installed set is asked for the catalog's
      // own spelling, which is also what is returned.
      if (!installed.empty() && installed.count(m.id)) return m.id;
      // The first entry matching both id and category settles it. If that one is not installed,
      // the override is dropped and the default is used.
      break;
    }
  }
  if (const CatalogModel* d = default_entry(domain, catalog)) return d->id;
  return {};
}

bool capability_ready(Domain domain, const OverrideMap& overrides, const InstalledSet& installed,
                      const Catalog& catalog) {
  std::string id = resolve_model(domain, overrides, installed, catalog);
  // The id may be a default that nobody installed, so membership is checked again here.
  return !id.empty() && installed.count(id) > 0;
}

std::optional<LoadedModel> LoadedModel::resolve(std::optional<std::string> id,
                                                const Catalog& catalog) {
  if (!id) return std::nullopt;
  std::optional<Domain> found;
  bool ambiguous = false;
  // Two domains can share a default id only when the catalog lists that id under two categories.
  // The second hit makes the answer ambiguous and ends the search.
  for (Domain d : kAllDomains) {
    const CatalogModel* def = default_entry(d, catalog);
    if (!def || def->id != *id) continue;
    if (found) {
      ambiguous = true;
      break;
    }
    found = d;
  }
  std::optional<Domain> domain;
  // An ambiguous id leaves the domain empty on purpose of the rule: the category lookup below runs
  // only when no default carries the id.
  if (found) {
    if (!ambiguous) domain = found;
  } else {
    for (const auto& m : catalog) {
      if (m.id == *id) {
        domain = Domain::for_category(m.category);
        break;
      }
    }
  }
  LoadedModel out;
  // Copied before the next line moves the string out of `id`.
  out.id = *id;
  out.model = std::move(*id);
  out.domain = domain;
  return out;
}

namespace {

// The family's spelling taken from entry `e`'s id, when that id starts with it
// (ignoring case, dashes and underscores after it).
std::optional<std::string_view> base_from(const CatalogModel& e, size_t n, const std::string& family_lower) {
  std::string_view prefix = utf8::take_chars(e.id, n);
  while (!prefix.empty() && (prefix.back() == '-' || prefix.back() == '_')) prefix.remove_suffix(1);
  if (to_lower(prefix) == family_lower) return prefix;
  return std::nullopt;
}

// Joins base and tier with a dash after normalising the tier: "V3" becomes "v3", "MINI" becomes
// "Mini" and "8b" becomes "8B". A lone "v" is too short for a version tag and becomes "V". The
// tier must not be empty, since the letters branch reads `t[0]`; both callers return early in that
// case.
std::string join_tier(std::string_view base, const std::string& t) {
  std::string tier;
  bool version_tag = t.size() >= 2 && (t[0] == 'v' || t[0] == 'V');
  for (size_t i = 1; version_tag && i < t.size(); ++i) version_tag = ascii_digit(t[i]);
  bool letters = true;
  for (char c : t) letters = letters && ascii_alpha(c);
  if (version_tag) {
    tier = "v" + t.substr(1);
  } else if (letters) {
    tier.reserve(t.size());
    tier += ascii_upper(t[0]);
    for (size_t i = 1; i < t.size(); ++i) tier += ascii_lower(t[i]);
  } else {
    tier = to_upper(t);
  }

  std::string out;
  out.reserve(base.size() + 1 + tier.size());
  out.append(base);
  out += '-';
  out += tier;
  return out;
}

// Index key for families. It folds ASCII letters only, to group the same entries that
// eq_ignore_ascii_case treats as equal.
std::string ascii_folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::string family_display_name(const Catalog& catalog, const CatalogModel& model) {
  if (model.family.empty() || model.tier.empty()) return model.id;
  const size_t n = utf8::char_count(model.family);
  const std::string family_lower = to_lower(model.family);
  // The model's own family spelling stands unless a catalog id supplies one: family "abc" with an
  // entry id "ABC-8b" gives the base "ABC".
  std::string_view base = model.family;
  for (const auto& e : catalog) {
    if (e.derived || !eq_ignore_ascii_case(e.family, model.family)) continue;
    if (auto b = base_from(e, n, family_lower)) {
      base = *b;
      break;
    }
  }
  return join_tier(base, model.tier);
}

// Stores positions in ascending order, so each family's list keeps catalog order. The catalog is
// held by reference: it must outlive this object and not be changed while it is in use.
FamilyNames::FamilyNames(const Catalog& catalog) : catalog_(catalog) {
  for (size_t i = 0; i < catalog.size(); ++i)
    if (!catalog[i].derived) by_family_[ascii_folded(catalog[i].family)].push_back(i);
}

std::string FamilyNames::name(const CatalogModel& model) const {
  if (model.family.empty() || model.tier.empty()) return model.id;
  const size_t n = utf8::char_count(model.family);
  const std::string family_lower = to_lower(model.family);
  std::string_view base = model.family;
  // The same entries family_display_name walks, in catalog order: those
  // whose family is equal ignoring ASCII case.
  if (auto it = by_family_.find(ascii_folded(model.family)); it != by_family_.end()) {
    for (size_t i : it->second) {
      if (auto b = base_from(catalog_[i], n, family_lower)) {
        base = *b;
        break;
      }
    }
  }
  return join_tier(base, model.tier);
}

std::optional<double> parse_params_b(std::string_view params) {
  std::string buf;
  char unit = 0;
  for (char c : params) {
    if (ascii_digit(c) || c == '.') {
      buf += c;
    } else if (!buf.empty()) {
      // Only the character right after the first number counts as the unit, so "235B-A22B" gives
      // 235 and stops before the "22".
      unit = c;
      break;
    }
  }
  size_t digits = 0, dots = 0;
  for (char c : buf) (c == '.' ? dots : digits) += 1;
  // Rejects text without a digit, such as ".", and numbers with two dots, such as "1.2.3".
  if (digits == 0 || dots > 1) return std::nullopt;
  // from_chars reads "1.", ".5" and "7" alike and, unlike strtod, ignores the
  // process locale's decimal separator.
  double v = 0;
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc() || end != buf.data() + buf.size()) return std::nullopt;
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  // Millions are scaled to billions, so "700M" gives 0.7. Any other unit, or none, leaves the
  // number as billions.
  if (unit == 'M' || unit == 'm') v /= 1000.0;
  return v;
}

std::string TranslationMeta::build_prompt(std::string_view target_code, bool to_zh,
                                          std::string_view source_text) const {
  std::string_view target = "英语";
  if (to_zh) {
    target = "中文";
  } else {
    for (const auto& l : langs) {
      if (l.code == target_code) {
        target = l.zh;
        break;
      }
    }
  }
  std::string out = promptZh;
  // The language goes in before the source text. In the other order, a source text that itself
  // contains "<target_language>" would be altered.
  replace_all(out, "<target_language>", target);
  replace_all(out, "<source_text>", source_text);
  return out;
}

}  // namespace tavorin_desktop::data
