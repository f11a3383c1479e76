// Import scan and ignore list, imported models, frontier volumes, the download
// pre-check and the models-folder estimate, on the stand-in and on malformed
// replies.
#include <gtest/gtest.h>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace serve_import_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using serve::PreCheck;
using serve::Preflight;

namespace {

// Compares the path as an exact string, with no normalising, so the scan has to spell a path just
// as the test built it. The pointer leads into the given list: assigning a new scan to the same
// variable leaves pointers from the old one dangling, which is why the test looks candidates up
// again after each rescan.
const serve::ImportCandidate* by_path(const std::vector<serve::ImportCandidate>& list, const fs::path& p) {
  for (const auto& c : list)
    if (c.ggufPath == p.string()) return &c;
  return nullptr;
}

}  // namespace

TEST(ImportScan, FindsModelFilesAndFollowsTheIgnoreList) {
  TempHome home;
  fs::path good = home.path() / "Downloads" / "nested" / "tiny-chat-Q4_K_M.gguf";
  fs::path fake = home.path() / "Downloads" / "notes.gguf";
  // Starts with the GGUF marker like the good file, so its contents are no reason to refuse it.
  // What sets it apart is the name, part 1 of 2 with no second part beside it.
  fs::path part = home.path() / "models" / "big-00001-of-00002.gguf";
  write_file(good, "GGUF and some weights");
  write_file(fake, "just text");
  write_file(part, "GGUF part one");
  write_file(home.path() / "Downloads" / "readme.txt", "not a model");

  auto scan = serve::import_scan();
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  // Four files were written and three are listed: readme.txt is left out, while the two unusable
  // .gguf files stay in the list and carry a reason.
  ASSERT_EQ(scan->size(), 3u);
  const auto* g = by_path(*scan, good);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->importable);
  EXPECT_EQ(g->quant, "Q4_K_M");
  EXPECT_EQ(g->displayName, "tiny-chat");
  EXPECT_EQ(g->source, "Downloads");
  EXPECT_EQ(g->sizeBytes, fs::file_size(good));
  for (const auto& bad : {fake, part}) {
    const auto* c = by_path(*scan, bad);
    ASSERT_TRUE(c) << bad;
    EXPECT_FALSE(c->importable) << bad;
    // The reason is optional, so a missing one and an empty one both have to fail here.
    EXPECT_TRUE(c->rejectReason && !c->rejectReason->empty()) << bad;
  }

  // An empty optional means success. With false the paths go on the ignore list, with true they
  // come off again. The flags are part of a scan's result, so a new scan is needed to see either
  // change.
  EXPECT_EQ(serve::import_ignore({good.string(), fake.string()}, false), std::nullopt);
  scan = serve::import_scan();
  EXPECT_TRUE(by_path(*scan, good)->ignored);
  EXPECT_TRUE(by_path(*scan, fake)->ignored);
  // The partial model was not named in the call and serves as the control: ignoring two paths must
  // not touch a third.
  EXPECT_FALSE(by_path(*scan, part)->ignored);
  EXPECT_EQ(serve::import_ignore({good.string(), fake.string()}, true), std::nullopt);
  scan = serve::import_scan();
  EXPECT_FALSE(by_path(*scan, good)->ignored);
  EXPECT_FALSE(by_path(*scan, fake)->ignored);

  // A path the engine would read as an option never reaches it.
  EXPECT_EQ(serve::import_ignore({good.string(), "--undo"}, false), std::string(i18n::tr("serve.err.bad_model_ref")));
  // The refused call named the good file first. Its flag is still clear, so one bad path stops the
  // whole request instead of letting the paths before it through.
  scan = serve::import_scan();
  EXPECT_FALSE(by_path(*scan, good)->ignored);

  set_scenarios(home, "import.ignore.fail=ignore list is locked");
  EXPECT_EQ(serve::import_ignore({good.string()}, false), "ignore list is locked");
}

TEST(ImportScan, RepliesAndTheirFailures) {
  TempHome home;
  auto read = serve::parse::import_candidates(R"({"candidates": [
      {"ggufPath": "/a.gguf"},
      {"ggufPath": "/b.gguf", "importable": false, "rejectReason": "too old", "sizeBytes": -1},
      {"ggufPath": "/c.gguf", "importable": "no", "rejectReason": 3, "alreadyImported": true, "sizeBytes": 42},
      "odd"]})");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 4u) << "no candidate is dropped";
  // A missing importable counts as true. The third candidate follows the same rule, because the
  // string "no" is not a boolean and is treated as if the field were absent.
  EXPECT_TRUE((*read)[0].importable);
  EXPECT_FALSE((*read)[0].rejectReason);
  EXPECT_FALSE((*read)[1].importable);
  EXPECT_EQ((*read)[1].rejectReason, "too old");
  // The size is unsigned; -1 reads as 0 and does not wrap round to a huge number.
  EXPECT_EQ((*read)[1].sizeBytes, 0u);
  EXPECT_TRUE((*read)[2].importable);
  EXPECT_FALSE((*read)[2].rejectReason);
  EXPECT_TRUE((*read)[2].alreadyImported);
  EXPECT_EQ((*read)[2].sizeBytes, 42u);
  // The bare string "odd" becomes a default candidate, so positions in the list still match those
  // in the reply.
  EXPECT_EQ((*read)[3], serve::ImportCandidate{});

  // Well-formed JSON with the wrong type under candidates is a success with no entries. Cut-off
  // JSON, as in the next case, is an error.
  EXPECT_TRUE(serve::parse::import_candidates(R"({"candidates": {}})")->empty());
  auto bad = serve::parse::import_candidates("{\"candidates\": [");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos) << bad.error().message();

  set_scenarios(home, "import.scan.fail=no permission to read ~/Downloads");
  EXPECT_EQ(serve::import_scan().error().message(), "no permission to read ~/Downloads");
}

TEST(ImportedModels, ReadsEveryElementAndIsEmptyOnFailure) {
  TempHome home;
  EXPECT_TRUE(serve::imported_models().empty());
  auto list = serve::parse::imported_models(R"({"models": [
      {"id": "local/a", "name": "a", "source": "import", "category": "chat", "installed": true,
       "ggufPath": "/m/a.gguf", "sizeBytes": 10},
      {"id": 5, "installed": "yes", "sizeBytes": 2.5}]})");
  // The second element has a number for an id, a string for installed and a fraction for the size.
  // Each of them falls back to its default, so the element survives but equals an empty
  // ImportedModel.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (serve::ImportedModel{"local/a", "a", "import", "chat", true, "/m/a.gguf", 10}));
  EXPECT_EQ(list[1], serve::ImportedModel{});
  // The result is a plain list with no error beside it, so a caller can't tell an unreadable reply
  // from having no imported models.
  for (const char* s : {"[]", "nope", R"({"models": 1})"}) EXPECT_TRUE(serve::parse::imported_models(s).empty());

  // The reply would parse to one model, but the command exits with 1. The exit status outweighs
  // the output, and the list has to be empty.
  set_scenarios(home, "import.list.reply={\"models\": [{\"id\": \"x\"}]}\nimport.list.exit=1");
  EXPECT_TRUE(serve::imported_models().empty());
}

TEST(FrontierVolumes, RegisterThenList) {
  TempHome home;
  EXPECT_TRUE(serve::frontier_volumes().empty()) << "the models folder itself is no frontier volume";
  fs::path drive = home.path() / "drive";
  fs::create_directories(drive);
  auto reg = serve::register_frontier_volume(drive.string());
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->status, "online");
  EXPECT_EQ(reg->label, "drive");
  // A registration reply does not say which volume is the default, so the flag stays false here.
  // The listing below sets it by comparing ids with defaultFrontier.
  EXPECT_FALSE(reg->is_default);
  auto list = serve::frontier_volumes();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, reg->id);
  EXPECT_EQ(list[0].status, "online");
  EXPECT_TRUE(list[0].is_default);
  // The engine reports the resolved path, and a temporary folder may be reached through a symbolic
  // link, so the expected side is resolved too.
  EXPECT_EQ(fs::path(list[0].mountPoint), fs::weakly_canonical(drive));

  // The drive swapped for another one at the same place.
  fs::remove(drive / ".quorvex-volume");
  // The marker file is what identifies the drive. With it gone the volume keeps its row and only
  // the status changes, so the list can still be indexed.
  EXPECT_EQ(serve::frontier_volumes()[0].status, "identity_conflict");

  auto missing = serve::register_frontier_volume((home.path() / "nowhere").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("nowhere"), std::string::npos) << missing.error().message();
}

TEST(FrontierVolumes, MalformedReplies) {
  // Two of six roots survive. The builtin one has another role, v1 fails because the role is
  // matched with its case, v0 has no role, and the fourth has a number for an id. In v3 the
  // numeric status becomes "unavailable" and the missing texts become empty.
  auto list = serve::parse::frontier_volumes(R"({"defaultFrontier": "v2", "roots": [
      {"id": "builtin", "role": "models", "status": "online"},
      {"id": "v1", "role": "Frontier", "status": "online"},
      {"id": "v0", "status": "online"},
      {"id": 3, "role": "frontier"},
      {"id": "v2", "role": "frontier", "label": "Ext", "status": "read_only", "mountPoint": "/Volumes/Ext"},
      {"id": "v3", "role": "frontier", "status": 1}]})");
  EXPECT_EQ(list, (std::vector<serve::VolumeChoice>{{"v2", "Ext", "read_only", "/Volumes/Ext", true},
                                                    {"v3", "", "unavailable", "", false}}));
  // Without defaultFrontier no volume is promoted to default, not even a single one.
  auto no_default = serve::parse::frontier_volumes(R"({"roots": [{"id": "v", "role": "frontier"}]})");
  ASSERT_EQ(no_default.size(), 1u);
  EXPECT_FALSE(no_default[0].is_default);
  EXPECT_TRUE(serve::parse::frontier_volumes(R"({"defaultFrontier": "v"})").empty());

  struct Case {
    const char* reply;
    std::string error;  // empty: registered
  } cases[] = {
      {"registered!", "注册结果解析失败"},
      {R"({"label": "x"})", "注册结果缺少盘编号"},
      {R"({"nonce": 5})", "注册结果缺少盘编号"},
      {R"({"nonce": "n1", "label": "L", "mountPoint": "/m"})", ""},
  };
  for (const auto& c : cases) {
    auto r = serve::parse::registered_volume(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.reply;
      // The nonce becomes the volume's id. The reply holds no status, so "online" is supplied by
      // the reader.
      EXPECT_EQ(*r, (serve::VolumeChoice{"n1", "L", "online", "/m", false}));
    } else {
      ASSERT_FALSE(r.ok()) << c.reply;
      EXPECT_EQ(r.error().message(), c.error) << c.reply;
    }
  }
}

TEST(Preflight, AgainstTheEngine) {
  TempHome home;
  // A model that fits: no objection.
  EXPECT_EQ(serve::preflight_download("lumo-1.5b", std::nullopt, false), std::nullopt);
  // An unknown model makes the check fail, which never blocks a download.
  EXPECT_EQ(serve::preflight_download("no-such-model", std::nullopt, false), std::nullopt);

  // A frontier model before a drive is chosen: the drive rows are pending.
  auto first = serve::preflight_download("lumo-72b", std::nullopt, false);
  ASSERT_TRUE(first);
  // The form is a variant; get_if gives null when the answer is of the other kind, so the
  // assertion below also checks which kind came back.
  const auto* f = std::get_if<Preflight::Frontier>(&first->form);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->all_passed);
  bool pending_drive = false;
  // The id prefix picks out the rows about the drive, and one pending row among them is enough.
  for (const auto& c : f->checks) pending_drive |= c.id.starts_with("volume_") && c.pending;
  EXPECT_TRUE(pending_drive);

  // On a good external drive of a machine with enough memory every row that
  // counts passes; the risk acknowledgement is the user's and does not count.
  fs::path drive = home.path() / "drive";
  fs::create_directories(drive);
  ASSERT_TRUE(serve::register_frontier_volume(drive.string()).ok());
  set_scenarios(home, "machine.memory-gb=128\ndownload.check.external\ndownload.check.speed=400\ndownload.check.free-gb=1000");
  // Before a speed test the write speed is undecided and holds nothing back.
  auto rechecked = serve::preflight_download("lumo-72b", drive.string(), false);
  ASSERT_TRUE(rechecked);
  f = std::get_if<Preflight::Frontier>(&rechecked->form);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->all_passed);
  auto probed = serve::preflight_download("lumo-72b", drive.string(), true);
  ASSERT_TRUE(probed);
  f = std::get_if<Preflight::Frontier>(&probed->form);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->all_passed);
  // Turns true only if the acknowledgement row exists and is not ok. Together with all_passed
  // being true above, that shows the row is left out of the count.
  bool risk_row = false;
  for (const auto& c : f->checks) {
    if (c.id == "risk_ack") risk_row = !c.ok;
    if (c.id == "download_eligible") {
      EXPECT_TRUE(c.ok && !c.pending) << c.message;
    }
  }
  EXPECT_TRUE(risk_row);

  // A slow drive fails the write-speed row.
  set_scenarios(home, "machine.memory-gb=128\ndownload.check.external\ndownload.check.speed=20\ndownload.check.free-gb=1000");
  probed = serve::preflight_download("lumo-72b", drive.string(), true);
  EXPECT_FALSE(std::get<Preflight::Frontier>(probed->form).all_passed);

  // A plain model that does not fit a small machine.
  set_scenarios(home, "machine.memory-gb=8");
  auto small = serve::preflight_download("lumo-32b", std::nullopt, false);
  ASSERT_TRUE(small);
  const auto* nofit = std::get_if<Preflight::DoesNotFit>(&small->form);
  ASSERT_TRUE(nofit);
  // The 8 GB in the text is the memory size set by the scenario, so the message describes this
  // machine and not just the model.
  EXPECT_NE(nofit->message.find("8 GB"), std::string::npos) << nofit->message;
}

// Rows named risk_ack and rows marked advisory are not counted. all_passed needs at least one
// counted row and no failed one, so an empty list, or one of uncounted rows alone, gives false. In
// the fifth case memory passes, the row without an id is dropped and the other two are not
// counted, which gives true.
TEST(Preflight, AllPassedRule) {
  // A plain model yields an objection only when fits is the boolean false and the message is not
  // empty. The string "true" under frontier does not make a model a frontier one, so that reply is
  // read as a plain model's.
  struct Case {
    const char* reply;
    std::optional<Preflight> expected;
  } cases[] = {
      {R"({"frontier": true, "checks": [{"id": "risk_ack", "ok": true}, {"id": "runtime_profile", "ok": true, "advisory": true}]})",
       Preflight{Preflight::Frontier{{{"risk_ack", "", true, false, false}, {"runtime_profile", "", true, false, true}}, false}}},
      {R"({"frontier": true})", Preflight{Preflight::Frontier{{}, false}}},
      {R"({"frontier": true, "checks": {}})", Preflight{Preflight::Frontier{{}, false}}},
      {R"({"frontier": true, "checks": [{"id": "memory", "ok": true}, {"id": "volume_space", "ok": false, "pending": true}]})",
       Preflight{Preflight::Frontier{{{"memory", "", true, false, false}, {"volume_space", "", false, true, false}}, false}}},
      {R"({"frontier": true, "checks": [{"id": "memory", "ok": true, "message": "ok"}, {"ok": false}, {"id": "risk_ack", "ok": false},
           {"id": "download_eligible", "ok": false, "advisory": true}]})",
       Preflight{Preflight::Frontier{{{"memory", "ok", true, false, false}, {"risk_ack", "", false, false, false},
                                      {"download_eligible", "", false, false, true}}, true}}},
      {R"({"frontier": "true", "fits": false, "message": "需要 64 GB 内存"})", Preflight{Preflight::DoesNotFit{"需要 64 GB 内存"}}},
      {R"({"frontier": false, "fits": false, "message": ""})", std::nullopt},
      {R"({"frontier": false, "fits": false})", std::nullopt},
      {R"({"frontier": false, "message": "x"})", std::nullopt},
      {R"({"fits": "false", "message": "x"})", std::nullopt},
      {R"({"fits": true, "message": "x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serve::parse::preflight(c.reply), c.expected) << c.reply;
}

TEST(MigrateEstimate, AgainstTheEngineAndOnPartialReplies) {
  TempHome home;
  fs::path models = home.product() / "models";
  // The two files hold 1500 and 500 bytes in separate folders, hence the 2 models and 2000 bytes
  // expected below.
  write_file(models / "m1" / "model.gguf", std::string(1500, 'x'));
  write_file(models / "m2" / "model.gguf", std::string(500, 'y'));
  auto est = serve::migrate_estimate((home.path() / "elsewhere").string());
  ASSERT_TRUE(est);
  EXPECT_EQ(est->models, 2u);
  EXPECT_EQ(est->bytes, 2000u);
  EXPECT_LE(est->needed, est->bytes);
  // Free space depends on the disk the test runs on, so the check asks for a figure and not for a
  // certain value.
  EXPECT_TRUE(est->avail);
  // Moving to where the models already are is refused by the engine.
  EXPECT_EQ(serve::migrate_estimate(models.string()), std::nullopt);

  // models and bytes are required, and without either there is no estimate. needed falls back to
  // bytes when missing or negative, so -1 gives 100, but an explicit 0 is kept. avail has no
  // fallback: 1.5 is no whole number and leaves it empty.
  struct Case {
    const char* reply;
    std::optional<serve::MigrateEstimate> expected;
  } cases[] = {
      {R"({"models": 2, "bytes": 100})", serve::MigrateEstimate{2, 100, 100, std::nullopt}},
      {R"({"models": 2, "bytes": 100, "needed": 0, "avail": 7})", serve::MigrateEstimate{2, 100, 0, 7}},
      {R"({"models": 2, "bytes": 100, "needed": -1, "avail": 1.5})", serve::MigrateEstimate{2, 100, 100, std::nullopt}},
      {R"({"bytes": 100})", std::nullopt},
      {R"({"models": 2, "bytes": "100"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serve::parse::migrate_estimate(c.reply), c.expected) << c.reply;
}

}  // namespace serve_import_test
