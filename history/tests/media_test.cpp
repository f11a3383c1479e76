// Media files of artifacts: copied by content hash, or referenced by path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/src/blake3.h"
#include "history/src/media.h"
#include "history/src/store.h"
#include "testsupport/temp_home.h"

namespace media_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvex_history;
using quorvex::testing::read_file;
using quorvex::testing::TempDir;
using quorvex::testing::write_file;

// Hashes the test's own bytes, so the expected folder name does not come from the uri being
// checked.
std::string blake3_hex(const std::string& data) {
  blake3::Hasher h;
  h.update(data.data(), data.size());
  return h.finalize_hex();
}

// Names in the artifacts folder that are left-over staging files.
std::vector<std::string> staging_files(const fs::path& root) {
  std::vector<std::string> out;
  // The guard matters because directory_iterator throws on a missing folder. An empty result
  // therefore means either no artifacts folder or no left-over file in it; the hash folders below
  // it are not searched.
  if (!fs::exists(root / "artifacts")) return out;
  for (const auto& e : fs::directory_iterator(root / "artifacts"))
    if (e.path().filename().string().rfind(".staging-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// Sources and the store root are sibling folders below one temporary folder, so a file found under
// root() was put there by the code under test. The fixture only builds the paths: root() does not
// exist until a test or a copy creates it.
class MediaTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "profile"; }
  fs::path src(const std::string& name) const { return dir_.path() / "src" / name; }
  TempDir dir_;
};

TEST_F(MediaTest, CopyLandsUnderItsHashAndIsStoredOnce) {
  const std::string bytes = "0123456789";
  write_file(src("photo.png"), bytes);
  const std::string hex = blake3_hex(bytes);

  auto first = media::store_media_at(root(), src("photo.png"), store::MAX_COPY_BYTES, true);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->uri, "artifacts/" + hex + "/photo.png");
  EXPECT_EQ(first->bytes, 10u);
  EXPECT_EQ(read_file(root() / first->uri), bytes);
  EXPECT_TRUE(staging_files(root()).empty());

  // Again: nothing new, the same reference.
  auto again = media::store_media_at(root(), src("photo.png"), store::MAX_COPY_BYTES, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->uri, first->uri);
  // Counts the entries of the hash folder: one means the second call added no file beside the
  // first.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "artifacts" / hex), fs::directory_iterator()), 1);

  // The same bytes under another name share the hash folder.
  write_file(src("copy.png"), bytes);
  auto other = media::store_media_at(root(), src("copy.png"), store::MAX_COPY_BYTES, true);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->uri, "artifacts/" + hex + "/copy.png");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "artifacts" / hex), fs::directory_iterator()), 2);
  EXPECT_TRUE(staging_files(root()).empty());
}

// The copies and the database hold the user's files and conversations: only
// the owner may read them, whatever the process's mask.
TEST_F(MediaTest, CopiesAndTheDatabaseAreOwnerOnlyUnderAnOpenMask) {
  // The mask belongs to the whole process. It is put back before the first ASSERT, because a
  // failing ASSERT leaves the test at once and later tests would run with the open mask.
  const mode_t old = ::umask(0);
  write_file(src("photo.png"), "pixels");
  // Store::open_at does not create missing parent folders, so the root must exist before the
  // database is opened.
  fs::create_directories(root());
  auto copied = media::store_media_at(root(), src("photo.png"), store::MAX_COPY_BYTES, true);
  auto db = store::Store::open_at(root() / "history.db", false);
  ::umask(old);
  ASSERT_TRUE(copied.ok()) << copied.error().display();
  ASSERT_TRUE(db.ok()) << db.error().display();
  // Masking with perms::all keeps the nine read, write and execute bits and drops set-id and
  // sticky bits, so the result compares directly with an octal mode.
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  EXPECT_EQ(mode(root() / "artifacts"), 0700u);
  EXPECT_EQ(mode((root() / copied->uri).parent_path()), 0700u);
  EXPECT_EQ(mode(root() / copied->uri), 0600u);
  EXPECT_EQ(mode(root() / "history.db"), 0600u);
}

TEST_F(MediaTest, CopyLimitIsInclusiveAndALargerFileIsReferenced) {
  write_file(src("a.bin"), std::string(100, 'x'));
  // The file is exactly 100 bytes and the limit is 100, so it is still copied; with the limit at
  // 99 below, the same file is one byte too large.
  auto at_limit = media::store_media_at(root(), src("a.bin"), 100, true);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->uri.rfind("artifacts/", 0), 0u);

  auto over = media::store_media_at(root(), src("a.bin"), 99, true);
  ASSERT_TRUE(over.ok());
  // The earlier call already left a copy of these bytes, yet the result is the source's own path:
  // the size decides, not whether a copy exists.
  EXPECT_EQ(over->uri, fs::canonical(src("a.bin")).string());
  EXPECT_EQ(over->bytes, 100u);
  EXPECT_TRUE(staging_files(root()).empty());
}

TEST_F(MediaTest, FileOverTheStoreLimitIsReferencedNotCopied) {
  // A sparse file one byte over 256 MiB: referencing never reads it.
  const fs::path big = src("big.wav");
  write_file(big, "");
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(store::MAX_COPY_BYTES + 1)), 0);
  fs::create_directories(root());
  // Copying is switched on here, so the size alone makes this a reference.
  auto s = Store::open_at(root() / "quorvex.sqlite", true);
  ASSERT_TRUE(s.ok()) << s.error().display();
  RecordTurn t;
  t.session = SessionRef::new_session("asr", std::string("big.wav"), Json(nullptr));
  t.inputs.push_back(NewArtifact::media("audio", big));
  auto id = s->record_turn(t);
  ASSERT_TRUE(id.ok()) << id.error().display();
  const auto d = s->load_session(*id);
  ASSERT_TRUE(d.ok());
  const auto& a = d->messages[0].artifacts[0];
  EXPECT_EQ(a.uri, std::optional<std::string>(fs::canonical(big).string()));
  // 256 * 1024 * 1024 + 1 = 268435457: the full size is recorded even though the bytes are not
  // copied.
  EXPECT_EQ(a.bytes, std::optional<int64_t>(268435457));
  EXPECT_EQ(a.content, std::nullopt);
  // A turn that copies nothing does not leave an empty artifacts folder behind.
  EXPECT_FALSE(fs::exists(root() / "artifacts"));
}

TEST_F(MediaTest, ReferenceModeStoresTheCanonicalPathAndCreatesNoFolder) {
  write_file(src("img.png"), "abc");
  fs::create_directories(dir_.path() / "links");
  fs::create_symlink(src("img.png"), dir_.path() / "links" / "alias.png");
  // The path holds both a ".." step and a symbolic link, and the canonical path resolves both. At
  // 3 bytes the file is far below the limit of 1000, so the last argument causes the reference.
  auto r = media::store_media_at(root(), dir_.path() / "links" / ".." / "links" / "alias.png", 1000, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uri, fs::canonical(src("img.png")).string());
  EXPECT_EQ(r->bytes, 3u);
  EXPECT_FALSE(fs::exists(root() / "artifacts"));
}

TEST_F(MediaTest, BadSourcesFailInBothModes) {
  write_file(src("empty.wav"), "");
  fs::create_directories(src("folder"));
  // Both modes must refuse a bad source with the same error, so a reference to an empty or missing
  // file is never stored.
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    auto empty = media::store_media_at(root(), src("empty.wav"), 1000, copy);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().display(), "IO 错误 " + src("empty.wav").string() + ": 空文件");
    auto folder = media::store_media_at(root(), src("folder"), 1000, copy);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().display(), "IO 错误 " + src("folder").string() + ": 不是普通文件");
    auto missing = media::store_media_at(root(), src("missing.wav"), 1000, copy);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), HistoryError::Kind::Io);
    // Only the start is compared; the reason after the path is left open.
    EXPECT_THAT(missing.error().display(), ::testing::StartsWith("IO 错误 " + src("missing.wav").string() + ": "));
  }
  EXPECT_TRUE(staging_files(root()).empty());
}

TEST_F(MediaTest, NonUtf8Names) {
  // 0xE9 opens a three-byte UTF-8 sequence, but a plain "." follows, so the name is invalid. The
  // test needs a file system that accepts such bytes in names.
  const fs::path odd = src("caf\xe9.wav");  // Latin-1, not UTF-8
  write_file(odd, "sound");
  auto copied = media::store_media_at(root(), odd, 1000, true);
  ASSERT_TRUE(copied.ok());
  // A copy is found by its hash, so an unusable name can be replaced by "file" without losing
  // anything.
  EXPECT_EQ(copied->uri, "artifacts/" + blake3_hex("sound") + "/file");

  // In reference mode the path itself is what gets stored, so no substitute name is possible and
  // the call fails.
  auto referenced = media::store_media_at(root(), odd, 1000, false);
  ASSERT_FALSE(referenced.ok());
  EXPECT_EQ(referenced.error().kind(), HistoryError::Kind::NonUtf8Path);
  // Shown with a replacement character, never as raw bytes.
  EXPECT_THAT(referenced.error().display(), ::testing::HasSubstr("caf\uFFFD.wav"));
}

// The name becomes the last part of a path below the hash folder. An empty last part, "." and ".."
// would point at a folder instead of a file in it, so they become "file", as does a name that is
// not UTF-8.
TEST(MediaNames, SafeFileNameNeverLeavesTheHashFolder) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/photo.png", "photo.png"}, {"photo.png", "photo.png"}, {"/a/照片.jpg", "照片.jpg"},
      {"/a/.", "file"},              {"/a/..", "file"},          {"/a/", "file"},
      {"", "file"},                  {"/", "file"},              {"/a/\xff\xfe", "file"},
      {"/a/.hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(media::safe_file_name(c.path), c.name) << c.path;
}

TEST(MediaNames, StagingCounterCountsUpByOne) {
  // Compared with the first value drawn, not with a fixed number, since copies made by earlier
  // tests in the same process may have advanced the counter.
  const uint64_t a = media::next_stage_seq();
  EXPECT_EQ(media::next_stage_seq(), a + 1);
  EXPECT_EQ(media::next_stage_seq(), a + 2);
}

TEST_F(MediaTest, FailureAfterStagingRemovesTheStagingFile) {
  const std::string bytes = "payload";
  write_file(src("x.bin"), bytes);
  // A plain file where the hash folder should go makes the last step fail.
  write_file(root() / "artifacts" / blake3_hex(bytes), "in the way");
  auto r = media::store_media_at(root(), src("x.bin"), 1000, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), HistoryError::Kind::Io);
  // The error names the blocked hash folder, not the staging file, which shows that the failure
  // came after staging.
  EXPECT_EQ(r.error().path(), root() / "artifacts" / blake3_hex(bytes));
  EXPECT_TRUE(staging_files(root()).empty());
}

}  // namespace

}  // namespace media_test
