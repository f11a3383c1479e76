// The fine-tune page's derivations.
#include "desktop/src/views/finetune_text.h"

#include <charconv>

#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::views::finetune {
namespace {

// Derives from the controller's recipes, chosen id, job and cost figures the keys, labels and
// choices the page draws. The functions keep nothing between calls, so equal input in one UI
// language gives equal output. Job questions go through status_is, which is false without a job,
// and costs pass from hours_text through cost_text into the meta and validation lines. The order
// of this table decides the order of the recipe sections and of the coming-soon list.
constexpr std::array<std::string_view, 6> kGroups = {"chat", "translate", "transcribe", "ocr", "search", "code"};

bool status_is(const std::optional<serve::FtJob>& job, std::string_view s) { return job && job->status == s; }

// The separator is added once the output has text, so callers push non-empty parts.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "   ";
    out += p;
  }
  return out;
}

}  // namespace

// The result points into `recipes`, so it is valid only until that vector changes or goes away.
const serve::FtRecipe* chosen_recipe(const std::vector<serve::FtRecipe>& recipes,
                                     const std::optional<std::string>& recipe_id) {
  if (!recipe_id) return nullptr;
  for (const serve::FtRecipe& r : recipes)
    if (r.id == *recipe_id) return &r;
  return nullptr;
}

uint8_t shown_step(uint8_t step, const std::vector<serve::FtRecipe>& recipes,
                   const std::optional<std::string>& recipe_id, const std::optional<serve::FtJob>& job) {
  if (step == 2 && !chosen_recipe(recipes, recipe_id)) return 1;
  if (step == 3 && status_is(job, "done")) return 4;
  // A step byte above 4 has no view of its own: 7 draws the hub.
  return step <= 4 ? step : 0;
}

// A failed or canceled job counts as neither running nor done, so the first card is current again
// and the other two are dimmed and cannot be clicked.
std::array<Step, 3> step_cards(const std::optional<serve::FtJob>& job, bool downloading) {
  const bool running = status_is(job, "training") || status_is(job, "queued");
  const bool done = downloading || status_is(job, "done");
  return {{
      {"finetune.step1_title", "finetune.step1_desc", 1, 1, true, !running && !done, true},
      {"finetune.step2_title", "finetune.step2_desc", 2, 3, running || done, running, running || done},
      {"finetune.step3_title", "finetune.step3_desc", 3, 4, done, done, done},
  }};
}

std::string_view capability_label(std::string_view capability) {
  // An id added to kGroups needs a place here too, or its label stays the "other" text.
  for (std::string_view id : {"ocr", "chat", "code", "search", "translate", "transcribe"}) {
    if (capability != id) continue;
    std::string key = "finetune.cap." + std::string(id);
    return i18n::tr(key);
  }
  return i18n::tr("finetune.cap.other");
}

// Recipes are copied and keep their input order within a section. With the capabilities "ocr",
// "chat" and "Chat" the sections are chat, ocr and the unnamed one, and the four remaining ids are
// coming soon.
RecipeGroups group_recipes(const std::vector<serve::FtRecipe>& recipes) {
  RecipeGroups g;
  RecipeSection other;
  for (std::string_view id : kGroups) {
    RecipeSection s{std::string(id), {}};
    for (const serve::FtRecipe& r : recipes)
      if (r.capability == id) s.recipes.push_back(r);
    if (s.recipes.empty())
      g.coming_soon.emplace_back(id);
    else
      g.sections.push_back(std::move(s));
  }
  // This second pass picks up what matched no table id, so no recipe is dropped.
  for (const serve::FtRecipe& r : recipes) {
    bool known = false;
    for (std::string_view id : kGroups) known = known || r.capability == id;
    if (!known) other.recipes.push_back(r);
  }
  if (!other.recipes.empty()) g.sections.push_back(std::move(other));
  return g;
}

std::string card_title(const serve::FtRecipe& r) {
  return r.example.empty() ? r.title : r.title + "（" + r.example + "）";
}

std::string card_desc(const serve::FtRecipe& r) { return r.outcome.empty() ? r.inputHint : r.outcome; }

std::string card_meta(const serve::FtRecipe& r) {
  std::vector<std::string> parts;
  if (!r.etaText.empty()) parts.push_back("⏱ " + r.etaText);
  if (!r.dataHint.empty()) parts.push_back("📊 " + r.dataHint);
  return joined(parts);
}

std::string hours_text(uint64_t mc) {
  // std::to_chars rounds the double's exact value correctly: 0.125 is a tie
  // and goes to even (0.12), 12.345 lies just above its decimal and gives 12.35.
  char buf[64];
  const double hours = static_cast<double>(mc) / 1000.0;
  // The largest uint64_t gives 17 digits before the point, 20 characters in all, so 64 are ample.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, hours, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string cost_text(uint64_t mc) {
  // The raw amount is tested, not the rounded text: 4 still takes the estimate, as "0.00".
  if (mc == 0) return std::string(i18n::tr("finetune.cost_by_usage"));
  const std::string hours = hours_text(mc);
  return i18n::trf("finetune.cost_estimate", {{"hours", hours}});
}

std::string about_meta(const serve::FtRecipe& r) {
  std::vector<std::string> parts;
  if (!r.etaText.empty()) parts.push_back("⏱ " + r.etaText);
  parts.push_back("⚡ " + cost_text(r.estimatedMc));
  if (!r.dataHint.empty()) parts.push_back("📊 " + r.dataHint);
  return joined(parts);
}

std::string validation_cost(const serve::FtValidation& v) { return cost_text(v.estimatedMc); }

bool job_ended(const std::optional<serve::FtJob>& job) {
  return status_is(job, "failed") || status_is(job, "canceled");
}

// A known phase wins over the status, so a queued job in phase "uploading" reads as uploading.
// Whatever is left reads as queued, even an ended job, so job_ended has to be asked first.
std::string_view status_key(const std::optional<serve::FtJob>& job) {
  const std::optional<std::string> phase = job ? job->phase : std::nullopt;
  if (phase == "uploading") return "finetune.phase.uploading";
  if (phase == "converting") return "finetune.phase.converting";
  if (phase == "training") return "finetune.phase.training";
  if (status_is(job, "training")) return "finetune.status.training";
  return "finetune.status.queued";
}

ActionArea action_area(bool has_validation, bool has_files, bool submitting, bool validating) {
  // An existing validation wins over the other flags, so its result stays up while a submission
  // runs.
  if (has_validation) return ActionArea::Result;
  if (!has_files || submitting || validating) return ActionArea::Inert;
  return ActionArea::Validate;
}

}  // namespace tavorin_desktop::views::finetune
