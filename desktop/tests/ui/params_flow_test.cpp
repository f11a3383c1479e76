// The parameter dialog's state and operations through the controller, against
// the stand-in engine: the specs by category, the load, the save's change list
// (trimmed, reset on an emptied input, stopped by the first failure, always
// read again), set one and reset all, stale results, the pending transcription
// switches, the hot words and the companion aligner's download.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace params_flow_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::StandinArgLog;
using quorvex::testing::TempHome;
using Args = std::vector<std::string>;
using Typed = std::vector<std::pair<std::string, std::string>>;

bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }

TEST(ParamSpecs, ByCategoryExactly) {
  struct Case {
    const char* category;
    std::vector<std::string> keys;
    bool thinking;
  };
  const std::vector<std::string> all = {"temperature", "top-p", "top-k", "repeat-penalty", "n-ctx", "max-output-tokens"};
  const Case cases[] = {
      {"embed", {"n-ctx"}, false},
      {"asr", {"n-ctx", "max-output-tokens"}, false},
      {"ocr", {"n-ctx", "max-output-tokens"}, false},
      {"chat", all, true},
      {"translate", all, true},
      {"code_agent", all, true},
      {"ASR", {}, false},
      {"", {}, false},
      {"rerank", {}, false},
  };
  // Categories match by exact spelling: "ASR" gets no keys and no thinking switch, just like an
  // unknown one. Whole vectors are compared, so the order of the keys counts too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    std::vector<std::string> keys;
    for (const app::ParamSpec& s : app::param_specs(c.category)) keys.emplace_back(s.key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(app::offers_thinking(c.category), c.thinking);
  }
}

TEST(ParamSpecs, SaveChangeList) {
  // top-k is listed twice on purpose. A typed 20 equals the first row and gives no change;
  // measured against the second row, 99, it would give a set.
  const std::vector<data::ParamRow> rows = {
      {"temperature", "0.7", "factory"}, {"top-k", "20", "factory"}, {"top-k", "99", "user"}};
  struct Case {
    const char* name;
    Typed typed;
    // A change without a value is a reset. An emptied input gives one if the key is listed, as for
    // temperature, and nothing if it is not, as for n-ctx.
    std::vector<app::ParamChange> changes;
  };
  const Case cases[] = {
      {"the listed value, spaces around", {{"temperature", " 0.7 "}}, {}},
      {"ideographic and other white space trimmed", {{"temperature", "\u30000.7\t\n"}}, {}},
      {"a new value, trimmed", {{"temperature", " 0.4 "}}, {{"temperature", "0.4"}}},
      {"cleared to spaces: a reset", {{"temperature", "   "}}, {{"temperature", std::nullopt}}},
      {"the first row of a key counts", {{"top-k", "20"}}, {}},
      {"a key the engine does not list, left empty", {{"n-ctx", ""}}, {}},
      {"... and typed", {{"n-ctx", "4096"}}, {{"n-ctx", "4096"}}},
      {"numbers stay texts", {{"temperature", "0.70"}}, {{"temperature", "0.70"}}},
      {"in input order",
       {{"top-k", "40"}, {"temperature", ""}, {"n-ctx", "8192"}},
       {{"top-k", "40"}, {"temperature", std::nullopt}, {"n-ctx", "8192"}}},
  };
  // Values compare as texts after trimming: " 0.7 " equals the listed 0.7, but 0.70 is sent as a
  // new value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::param_changes(c.typed, rows), c.changes);
  }
}

class ParamsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    quorvex::testing::use_unused_port();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
    // Stands in for the real writer and counts the saves. It captures the fixture, which is sound
    // because TearDown destroys the desktop first.
    d_->settings.prefs_writer = [this](const app::Prefs&) { ++prefs_saves_; };
    data::CatalogModel asr = catalog_model("echo-asr-small", Domain::Asr);
    asr.family = "echo";
    asr.diarization = asr.punctuation = asr.biasing = true;
    data::CatalogModel aligner = catalog_model("echo-align-base", Domain::Asr);
    aligner.family = "echo-align";
    aligner.companion = true;
    aligner.ready = true;
    // Names the family of the transcription model above; this ties the aligner to echo-asr-small
    // as its companion.
    aligner.enhances = {"echo"};
    aligner.size_bytes = 360'000'000;
    d_->models.catalog = {catalog_model("lumo-8b", Domain::Chat), asr, aligner};
    // The aligner is left out, so that turning on word timestamps has something to download.
    d_->models.installed_ids = {"lumo-8b", "echo-asr-small"};
  }
  void TearDown() override {
    // The order matters: a running download is cancelled, background work is waited out, and only
    // then does the desktop go, so no late result meets a destroyed object.
    d_->models.cancel_download();
    settle_background();
    d_.reset();
  }
  app::ParamsState& p() { return d_->params; }
  // Valid only while the dialog is open, which is why the waits test model_params before they call
  // it.
  app::ModelParamsPanel& panel() { return *p().model_params; }
  void open(const std::string& id, const std::string& category) {
    p().open_model_params(id, id, category);
    ASSERT_TRUE(wait([&] { return p().model_params && !panel().busy; }));
  }
  // Changes the input alone; nothing goes to the engine before a save.
  void type(const std::string& key, const QString& text) { panel().input(key)->set_text(text); }
  QString input(const std::string& key) { return panel().input(key)->text(); }
  // False on a timeout, and also when the dialog stays closed, so callers wrap it in an assertion.
  bool idle() { return wait([&] { return p().model_params && !panel().busy; }); }
  // The `config model` runs since the log was cleared, without "--json".
  std::vector<Args> model_runs() {
    std::vector<Args> out;
    // Taken by value: the erase below edits a copy and leaves the log as it was.
    for (Args run : log_.runs_of({"config", "model"})) {
      std::erase(run, "--json");
      out.push_back(std::move(run));
    }
    return out;
  }

  TempHome home_;
  // A member, so it is set before SetUp creates the desktop.
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  StandinArgLog log_;
  std::unique_ptr<app::Desktop> d_;
  int prefs_saves_ = 0;
};

TEST_F(ParamsFlow, OpenLoadsTheListingIntoTheInputsAndClosesTheMenu) {
  d_->models.model_menu_open = "more-mine-chat-lumo-8b";
  p().open_model_params("lumo-8b", "Lumo-8B", "chat");
  EXPECT_FALSE(d_->models.model_menu_open);
  ASSERT_TRUE(p().model_params);
  // Read without a wait: the flag has to be up when open_model_params returns, before any answer
  // can have come.
  EXPECT_TRUE(panel().busy) << "the load starts at once";
  EXPECT_TRUE(panel().thinking);
  EXPECT_FALSE(panel().is_asr);
  ASSERT_TRUE(idle());
  EXPECT_EQ(input("temperature"), "0.7");
  EXPECT_EQ(input("n-ctx"), "32768");
  // Thinking is a switch with no text input, so its value is read from the listed rows.
  EXPECT_EQ(panel().row("thinking")->value, "false");
  EXPECT_FALSE(panel().error);
  EXPECT_EQ(model_runs(), (std::vector<Args>{{"config", "model", "show", "lumo-8b"}}));

  // A failed load: the engine's text, empty inputs, and a save that finds no change.
  p().open_model_params("no-such-model", "x", "embed");
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().error, "Can't reach the on-device engine");
  EXPECT_TRUE(panel().rows.empty());
  EXPECT_EQ(input("n-ctx"), "");
  log_.clear();
  p().model_params_apply();
  // The list is empty and so is the n-ctx input, which makes no change; the save ends at once
  // without going busy.
  EXPECT_FALSE(panel().busy);
  EXPECT_TRUE(model_runs().empty());
}

TEST_F(ParamsFlow, SaveSendsOnlyEditsTrimmedResetsEmptiedInputsAndReadsAgain) {
  open("lumo-8b", "chat");
  type("temperature", " 0.7 ");   // the listed value: nothing
  type("top-p", "  ");            // emptied: reset
  type("top-k", " 40\u3000");     // set, trimmed
  type("repeat-penalty", "-1.5"); // a value starting with "-" is sent as a value (and refused)
  log_.clear();
  p().model_params_apply();
  EXPECT_TRUE(panel().busy);
  EXPECT_FALSE(panel().saved);
  ASSERT_TRUE(idle());
  // Commands follow the order of the inputs, and the untouched 0.7 sends none. The "--" keeps
  // "-1.5" from being read as an option. The final show runs although the last set was refused.
  EXPECT_EQ(model_runs(), (std::vector<Args>{{"config", "model", "reset", "lumo-8b", "top-p"},
                                             {"config", "model", "set", "lumo-8b", "top-k", "40"},
                                             {"config", "model", "set", "lumo-8b", "repeat-penalty", "--", "-1.5"},
                                             {"config", "model", "show", "lumo-8b"}}));
  ASSERT_TRUE(panel().error);
  EXPECT_EQ(panel().error->render().rfind("repeat-penalty: ", 0), 0u) << panel().error->render();
  EXPECT_FALSE(panel().saved);
  // What was accepted before the failure stays in force: top-k keeps 40, while the refused
  // repeat-penalty falls back to its listed 1.05.
  EXPECT_EQ(input("top-k"), "40");
  EXPECT_EQ(panel().row("top-k")->src, "user");
  EXPECT_EQ(input("repeat-penalty"), "1.05") << "the inputs show the reloaded listing";

  // Nothing edited now: Save changes nothing in the engine.
  log_.clear();
  p().model_params_apply();
  EXPECT_FALSE(panel().busy);
  // The reload made inputs and rows equal, so there is nothing left to send, not even a show.
  EXPECT_TRUE(model_runs().empty());
  type("temperature", "1.1");
  p().model_params_apply();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(panel().saved);
  // A save that goes through also clears the error left by the earlier one.
  EXPECT_FALSE(panel().error);
}

TEST_F(ParamsFlow, TheFirstFailureStopsTheSaveAndTheListingIsReadAgain) {
  open("lumo-8b", "chat");
  set_scenarios(home_, "config.model.set.top-k.fail=top-k refused");
  type("temperature", "0.4");
  type("top-k", "40");
  type("n-ctx", "4096");
  log_.clear();
  p().model_params_apply();
  ASSERT_TRUE(idle());
  // n-ctx comes after the refused top-k and is never sent. Temperature was already stored, which
  // is why the inputs below read 0.4, 20 and 32768.
  EXPECT_EQ(model_runs(), (std::vector<Args>{{"config", "model", "set", "lumo-8b", "temperature", "0.4"},
                                             {"config", "model", "set", "lumo-8b", "top-k", "40"},
                                             {"config", "model", "show", "lumo-8b"}}));
  EXPECT_EQ(panel().error, "top-k: top-k refused");
  EXPECT_FALSE(panel().saved);
  EXPECT_EQ(input("temperature"), "0.4");
  EXPECT_EQ(input("top-k"), "20");
  EXPECT_EQ(input("n-ctx"), "32768") << "the change not sent is replaced by the listed value";

  // The reload failing too: the first error is kept, the rows stay.
  set_scenarios(home_, "config.model.set.top-k.fail=top-k refused\nconfig.model.show.fail=down");
  type("top-k", "41");
  p().model_params_apply();
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().error, "top-k: top-k refused");
  // With no new listing the rows of the previous load remain, including the 0.4 stored by the
  // first save.
  EXPECT_EQ(panel().row("temperature")->value, "0.4");
}

TEST_F(ParamsFlow, SetOneAndResetAll) {
  open("lumo-8b", "chat");
  log_.clear();
  p().model_params_set_one("thinking", std::string("true"));
  EXPECT_TRUE(panel().busy);
  p().model_params_set_one("top-k", std::string("5"));  // refused while busy
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().row("thinking")->value, "true");
  // No value means a reset, as in the save's change list.
  p().model_params_set_one("thinking", std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().row("thinking")->src, "builtin");
  // Two commands with a show after each; the top-k call made while busy left no trace and was not
  // queued.
  EXPECT_EQ(model_runs(), (std::vector<Args>{{"config", "model", "set", "lumo-8b", "thinking", "true"},
                                             {"config", "model", "show", "lumo-8b"},
                                             {"config", "model", "reset", "lumo-8b", "thinking"},
                                             {"config", "model", "show", "lumo-8b"}}));

  // A failed set: the engine's text alone, the inputs refilled from the last listing.
  type("temperature", "0.9");
  log_.clear();
  p().model_params_set_one("temperature", std::string("7"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(panel().error);
  // Unlike a full save, which puts the key before the engine's text, setting one value reports the
  // text alone.
  EXPECT_EQ(panel().error->render().find("temperature:"), std::string::npos) << panel().error->render();
  EXPECT_EQ(input("temperature"), "0.7");
  EXPECT_EQ(model_runs().size(), 1u) << "no reload after a failed set";

  // Reset all: every key back, pending switches dropped, hot words kept.
  p().model_params_set_one("top-k", std::string("33"));
  ASSERT_TRUE(idle());
  panel().pending_bias = true;
  panel().hotwords_input->set_text("typed");
  p().model_params_reset_all();
  // Checked before the wait: the pending switch is dropped when the reset begins, not when its
  // result arrives.
  EXPECT_FALSE(panel().pending_bias);
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().row("top-k")->src, "factory");
  EXPECT_EQ(panel().hotwords_input->text(), "typed");
}

TEST_F(ParamsFlow, StaleResultsAreDropped) {
  set_scenarios(home_, "config.model.show.slow=400");
  p().open_model_params("lumo-8b", "Lumo", "chat");
  // Reopened for another model before the first listing came.
  p().open_model_params("echo-asr-small", "Echo", "asr");
  // Waiting for idle alone could end with the second listing while the slow first one was still on
  // its way; this lets both arrive, so a wrong landing would show below.
  ASSERT_TRUE(settle_background());
  ASSERT_TRUE(idle());
  EXPECT_EQ(panel().model_id, "echo-asr-small");
  EXPECT_FALSE(panel().row("temperature")) << "the chat model's listing never landed here";
  EXPECT_EQ(input("n-ctx"), "448");

  // The three result handlers are called directly with the id of the model no longer open. Each
  // must notice the mismatch, or n-ctx would turn to 1 or the error would appear.
  p().apply_show("lumo-8b", std::vector<data::ParamRow>{{"n-ctx", "1", "user"}});
  p().fill_inputs("lumo-8b");
  p().apply_save_result("lumo-8b", std::string("x: y"), std::vector<data::ParamRow>{});
  EXPECT_EQ(input("n-ctx"), "448");
  EXPECT_FALSE(panel().error);

  // Closed during a save: the writes finish, their result changes nothing.
  set_scenarios(home_, "config.model.set.slow=300");
  type("n-ctx", "512");
  log_.clear();
  p().model_params_apply();
  // Closed at once, while the slowed set is still under way. Closing does not call the command
  // back, as the log shows below.
  p().close_model_params();
  EXPECT_FALSE(p().model_params);
  ASSERT_TRUE(settle_background());
  EXPECT_FALSE(p().model_params);
  EXPECT_EQ(model_runs().front(), (Args{"config", "model", "set", "echo-asr-small", "n-ctx", "512"}));
}

TEST_F(ParamsFlow, PendingSwitchesHotWordsAndTheAligner) {
  open("echo-asr-small", "asr");
  EXPECT_TRUE(panel().is_asr);
  EXPECT_FALSE(panel().thinking);
  using S = app::AsrSwitch;
  // Clicking the value in effect leaves nothing pending.
  ASSERT_FALSE(p().switch_in_effect(S::Biasing, "echo-asr-small"));
  p().set_pending_switch(S::Biasing, "echo-asr-small", false);
  // Pending switches are optional, so this means that no value is pending; a pending false would
  // fail here.
  EXPECT_FALSE(panel().pending_bias);
  p().set_pending_switch(S::Biasing, "echo-asr-small", true);
  EXPECT_EQ(panel().pending_bias, true);
  p().set_pending_switch(S::Biasing, "echo-asr-small", false);
  EXPECT_FALSE(panel().pending_bias);
  // The default is not assumed: the switch is turned to the opposite of whatever is in effect,
  // which must then be pending.
  const bool diar = p().switch_in_effect(S::Diarization, "echo-asr-small");
  p().set_pending_switch(S::Diarization, "echo-asr-small", !diar);
  EXPECT_EQ(panel().pending_diar, !diar);

  // Only the hot words changed: no engine command, the preferences once, saved.
  panel().pending_diar.reset();
  // The ideographic space and the line end are trimmed, while the space after the comma stays.
  panel().hotwords_input->set_text(QString::fromUtf8("\u3000quorvex, GGUF \n"));
  log_.clear();
  prefs_saves_ = 0;
  p().model_params_apply();
  // Looks at all engine commands, so a needless show would fail as well. No wait is needed, since
  // this save has no background work.
  EXPECT_TRUE(log_.runs().empty());
  EXPECT_EQ(prefs_saves_, 1);
  EXPECT_TRUE(panel().saved);
  EXPECT_EQ(d_->settings.hotwords, "quorvex, GGUF");
  prefs_saves_ = 0;
  p().model_params_apply();
  EXPECT_EQ(prefs_saves_, 0) << "the same hot words again store nothing";

  // Word timestamps on while the aligner is missing: the save starts its
  // download, unless another download runs.
  d_->models.download_model = "lumo-32b";
  // The download set by hand above counts as running, so the save stores the switch but leaves
  // that download alone.
  p().set_pending_switch(S::WordTimestamps, "echo-asr-small", true);
  p().model_params_apply();
  EXPECT_EQ(d_->settings.word_timestamps.at("echo-asr-small"), true);
  EXPECT_FALSE(panel().pending_wts);
  EXPECT_EQ(d_->models.download_model, "lumo-32b");
  d_->models.download_model.reset();
  // Nothing is pending any more, yet this save starts the download: it goes by the stored switch
  // and the missing aligner, not by an edit.
  p().model_params_apply();
  EXPECT_EQ(d_->models.download_model, "echo-align-base");
  EXPECT_TRUE(panel().saved);
  // Ends the download just started, since the last check below expects none to be set.
  d_->models.cancel_download();

  // Switching them off stores false; an installed aligner is never fetched.
  d_->models.installed_ids.insert("echo-align-base");
  p().set_pending_switch(S::WordTimestamps, "echo-asr-small", false);
  // Flipped from the value in effect so that it is surely pending. The check below asks just for a
  // stored entry, since the value depends on the default.
  p().set_pending_switch(S::Punctuation, "echo-asr-small", !p().switch_in_effect(S::Punctuation, "echo-asr-small"));
  p().model_params_apply();
  EXPECT_EQ(d_->settings.word_timestamps.at("echo-asr-small"), false);
  EXPECT_TRUE(d_->settings.punctuation.count("echo-asr-small"));
  EXPECT_FALSE(d_->models.download_model);
}

}  // namespace

}  // namespace params_flow_test
