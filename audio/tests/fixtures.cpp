/*
 * Makes test media on demand by running ffmpeg through the shell, inside one private folder per
 * test process. The environment's SetUp creates that folder and points TMPDIR at its "tmp"
 * subfolder, so the folder path is empty until googletest has started and fixtures must be
 * requested from running tests. Generated media is cached under "fixtures", copies and
 * hand-written files go under "work", and "tmp" is where leftover intermediate files are looked
 * for. TearDown deletes the whole tree.
 */
#include "audio/tests/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace audio_fixtures {
namespace {

namespace fs = std::filesystem;

// Each value is the middle of an ffmpeg command: make() puts the common options before it and the
// quoted output path after it. The fixed noise seed keeps the cut positions in the quiet files
// repeatable.
const std::map<std::string, std::string>& recipes() {
  static const std::map<std::string, std::string> r = {
      {"tone.wav", "-f lavfi -i 'aevalsrc=0.125*sin(2*PI*440*t)|0:s=44100:d=5' -c:a pcm_s16le"},
      {"tone.flac", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -c:a flac"},
      {"tone.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -ac 2 -c:a libmp3lame"},
      {"tone.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -ac 2 -c:a aac"},
      {"alac.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -ac 2 -c:a alac"},
      {"fast.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -ac 2 -c:a aac -movflags +faststart"},
      {"video.mp4",
       "-f lavfi -i testsrc=size=64x48:rate=10:duration=5 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
      {"video.mkv",
       "-f lavfi -i testsrc=size=64x48:rate=10:duration=5 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
      {"mute.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v libx264 -pix_fmt yuv420p"},
      {"quiet.wav",
       "-f lavfi -i anoisesrc=sample_rate=16000:amplitude=0.3:duration=30:seed=7 "
       "-af \"volume=enable='between(t,12,12.6)':volume=0\" -c:a pcm_s16le"},
      {"quiet.m4a",
       "-f lavfi -i anoisesrc=sample_rate=44100:amplitude=0.3:duration=30:seed=7 "
       "-af \"volume=enable='between(t,12,12.6)':volume=0\" -ac 2 -c:a aac"},
  };
  return r;
}

struct Env : ::testing::Environment {
  fs::path root;
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quorvex-audio-tests-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and root is taken from it
    // only afterwards.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root = templ;
    fs::create_directories(root / "tmp");
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed deletion from throwing during teardown.
    fs::remove_all(root, ec);
  }
};

// googletest takes ownership of the registered environment and deletes it, so it is allocated with
// new and not freed here.
Env* env() {
  static Env* e = [] {
    auto* p = new Env;
    ::testing::AddGlobalTestEnvironment(p);
    return p;
  }();
  return e;
}

// Registered before main runs, so SetUp happens before the first test.
[[maybe_unused]] const bool registered = (env(), true);

// Held by get() across the existence check and make(), so two threads cannot build the same
// fixture or share its partial files.
std::mutex mu;

void make(const std::string& name, const fs::path& out) {
  // The extension is repeated (tone.mp3 becomes tone.mp3.part.mp3) because ffmpeg picks the
  // container from it.
  const fs::path tmp = out.string() + ".part" + out.extension().string();
  std::string cmd;
  if (name == "stereo-then-mono.aac") {
    const fs::path a = dir() / "part-stereo.aac", b = dir() / "part-mono.aac";
    // ADTS frames each carry their own header, so plain concatenation gives one stream whose
    // channel count changes midway.
    cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a aac '" +
          a.string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
          "-ac 1 -c:a aac '" + b.string() + "' && cat '" + a.string() + "' '" + b.string() + "' > '" + tmp.string() + "'";
  } else {
    auto it = recipes().find(name);
    if (it == recipes().end()) throw std::runtime_error("unknown fixture " + name);
    cmd = "ffmpeg -nostdin -v error -y " + it->second + " '" + tmp.string() + "'";
  }
  if (run(cmd) != 0) throw std::runtime_error("ffmpeg failed for fixture " + name);
  // Renaming only after success means a failed run leaves nothing at the final path, where get()
  // would take it for a finished fixture.
  fs::rename(tmp, out);
}

}  // namespace

fs::path dir() { return env()->root; }

fs::path get(const std::string& name) {
  std::lock_guard lock(mu);
  const fs::path out = dir() / "fixtures" / name;
  if (!fs::exists(out)) {
    fs::create_directories(out.parent_path());
    make(name, out);
  }
  return out;
}

std::vector<fs::path> leftovers() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir() / "tmp")) {
    if (e.path().filename().string().rfind("quorvex-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

int run(const std::string& command) {
  const int st = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, hence the unpacking; -1 means no child
  // could be started.
  return st == -1 ? -1 : WEXITSTATUS(st);
}

fs::path copy_as(const fs::path& from, const std::string& name, int64_t keep) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A keep at or beyond the file's size leaves the copy whole; 20 on a WAV cuts inside its 44-byte
  // header.
  if (keep >= 0 && static_cast<size_t>(keep) < bytes.size()) bytes.resize(static_cast<size_t>(keep));
  return write(name, bytes);
}

fs::path write(const std::string& name, const std::string& bytes) {
  const fs::path p = dir() / "work" / name;
  fs::create_directories(p.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
  // before the path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace audio_fixtures
