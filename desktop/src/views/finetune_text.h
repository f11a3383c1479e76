#pragma once
// What the fine-tune page derives from the controller's fields, as plain
// functions tested without a window: the step actually drawn, the three
// how-it-works cards, the recipe sections, the card and meta lines, the cost
// in hours, the job's status line and the recipe detail's action area.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/engine/finetune.h"

namespace tavorin_desktop::views::finetune {

// The step drawn for the flow's step byte: the recipe detail falls back to the
// list when the chosen recipe is not (or no longer) listed, and the job step
// draws the done step once the job is "done", so a finished (paid) job can
// always be downloaded.
uint8_t shown_step(uint8_t step, const std::vector<serve::FtRecipe>& recipes,
                   const std::optional<std::string>& recipe_id, const std::optional<serve::FtJob>& job);

// The chosen recipe: the first of `recipes` with that id, or null.
const serve::FtRecipe* chosen_recipe(const std::vector<serve::FtRecipe>& recipes,
                                     const std::optional<std::string>& recipe_id);

// One how-it-works card of the hub.
struct Step {
  std::string_view title_key;
  std::string_view desc_key;
  uint8_t number = 0;
  uint8_t target_step = 0;
  bool reached = false;  // full strength; otherwise half opacity and a muted title
  bool current = false;  // the accent border
  bool clickable = false;
  bool operator==(const Step&) const = default;
};

// The three cards from the held job and whether a tuned model downloads.
std::array<Step, 3> step_cards(const std::optional<serve::FtJob>& job, bool downloading);

// The label of a capability id in the UI language ("Fine-tune" / "微调" for
// any id not in the table).
std::string_view capability_label(std::string_view capability);

// The recipe list's sections: one per known capability with recipes, in the
// fixed order (chat, translate, transcribe, ocr, search, code), then the
// recipes of any other capability (matched exactly: "Chat" is another), then
// the known capabilities without a recipe.
struct RecipeSection {
  std::string capability;  // empty for the "more recipes" section
  std::vector<serve::FtRecipe> recipes;
  bool operator==(const RecipeSection&) const = default;
};
struct RecipeGroups {
  std::vector<RecipeSection> sections;
  std::vector<std::string> coming_soon;  // capability ids, in table order
  bool operator==(const RecipeGroups&) const = default;
};
RecipeGroups group_recipes(const std::vector<serve::FtRecipe>& recipes);

// A recipe card's title: the title, with its example in full-width
// parentheses when there is one.
std::string card_title(const serve::FtRecipe& r);
// The card's description: the outcome, or the input hint without one.
std::string card_desc(const serve::FtRecipe& r);
// "⏱ <eta>" and "📊 <data hint>", the present ones joined by three spaces.
std::string card_meta(const serve::FtRecipe& r);

// Thousandths of an hour of compute as hours with two decimals (the nearest
// of the double quotient, an exact tie to even): 1500 → "1.50", 125 → "0.12".
std::string hours_text(uint64_t mc);
// The confirmation's cost: the estimate in hours when above 0, else the
// by-usage text (current language).
std::string cost_text(uint64_t mc);
// The about card's meta line: eta, the cost (always), the data hint.
std::string about_meta(const serve::FtRecipe& r);
// The validation result's cost line: its own estimate, which is the cost the
// submission confirms (an answer without one reads as 0, billed by usage).
// The recipe's general estimate is never shown in its place, so what the user
// confirms is what is sent.
std::string validation_cost(const serve::FtValidation& v);

// The job step's two views.
bool job_ended(const std::optional<serve::FtJob>& job);  // "failed" or "canceled"
// The key of the progress view's status line.
std::string_view status_key(const std::optional<serve::FtJob>& job);

// The recipe detail's action area.
enum class ActionArea : uint8_t {
  Inert,     // A: no usable button (no file, or work in flight)
  Validate,  // B: the start button
  Result,    // C: the validation result
};
ActionArea action_area(bool has_validation, bool has_files, bool submitting, bool validating);

}  // namespace tavorin_desktop::views::finetune
