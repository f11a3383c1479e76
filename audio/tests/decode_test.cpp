#include "audio/src/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "audio/src/m4a.h"
#include "audio/src/media_api.h"
#include "audio/src/wav.h"
#include "audio/tests/fixtures.h"

namespace decode_test {

namespace fs = std::filesystem;
namespace fx = audio_fixtures;
using quorvex_audio::decode::Decoder;
namespace decode = quorvex_audio::decode;
namespace m4a = quorvex_audio::m4a;

namespace {

constexpr const char* kOpenError = "音频解码失败（支持 wav/mp3/flac/m4a/aac）";

std::vector<int16_t> read_all(Decoder& d) {
  std::vector<int16_t> out, block(16000);
  for (;;) {
    auto n = d.read_samples(block);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message());
    if (!n.ok() || *n == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

std::vector<int16_t> decode_all(const fs::path& p) {
  auto d = Decoder::open(p);
  EXPECT_TRUE(d.ok()) << p << ": " << (d.ok() ? "" : d.error().message());
  if (!d.ok()) return {};
  return read_all(*d);
}

std::string open_error(const fs::path& p) {
  auto d = Decoder::open(p);
  return d.ok() ? std::string("<opened>") : d.error().message();
}

// Sign changes per second in the second starting at `from_s`.
int crossings(const std::vector<int16_t>& s, double from_s) {
  const size_t a = static_cast<size_t>(from_s * 16000);
  int n = 0;
  for (size_t i = a + 1; i < a + 16000 && i < s.size(); ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
  }
  return n;
}

int peak(const std::vector<int16_t>& s, double from_s) {
  const size_t a = static_cast<size_t>(from_s * 16000);
  int p = 0;
  for (size_t i = a; i < a + 16000 && i < s.size(); ++i) p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

uint32_t u32_at(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Sample count the ffmpeg command line tool decodes from `p` at 16 kHz mono.
size_t cli_samples(const fs::path& p) {
  const fs::path out = fx::dir() / "work" / "cli.raw";
  EXPECT_EQ(fx::run("ffmpeg -nostdin -v quiet -threads 1 -i '" + p.string() + "' -ac 1 -ar 16000 -f s16le -y '" +
                    out.string() + "'"),
            0);
  return fs::exists(out) ? fs::file_size(out) / 2 : 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Every supported kind of file decodes to 16 kHz mono with the source's
// length, pitch and level: a wrong rate shifts the pitch, wrong channel
// mixing changes the level, lost or kept padding changes the length.
TEST(Decoder, FormatsDecodeToTheSourceLengthPitchAndLevel) {
  struct Case {
    const char* name;
    int peak;            // the mono mix's peak
    double length_slack;  // samples
  };
  const Case cases[] = {
      {"tone.wav", 2048, 5},  // left channel only: the mix is the mean of both
      {"tone.flac", 4096, 5},
      {"tone.mp3", 2896, 5},
      {"tone.m4a", 2896, 5},
      {"fast.m4a", 2896, 5},
      {"alac.m4a", 2896, 5},
      {"video.mp4", 4096, 5},
      // Matroska does not record the AAC encoder's delay and padding, so they
      // stay in (as with every other player).
      {"video.mkv", 4096, 0.04 * 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = decode_all(fx::get(c.name));
    EXPECT_NEAR(static_cast<double>(s.size()), 5 * 16000.0, c.length_slack);
    EXPECT_NEAR(crossings(s, 2.0), 880, 4);  // 440 Hz
    EXPECT_NEAR(peak(s, 2.0), c.peak, c.peak / 20);
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, ExtensionChoosesTheRoad) {
  struct Case {
    const char* source;
    const char* name;
    bool via_temp;
  };
  const Case cases[] = {
      {"tone.m4a", "upper.M4A", true},   {"video.mp4", "mixed.Mp4", true}, {"tone.m4a", "book.m4b", true},
      {"video.mp4", "clip.m4v", false},  {"tone.wav", "noext", false},     {"tone.wav", ".m4a", false},
      {"tone.wav", "wave.in.aac.dir.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = fx::copy_as(fx::get(c.source), c.name);
    auto d = Decoder::open(p);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(!d->temp_path().empty(), c.via_temp);
    EXPECT_NEAR(static_cast<double>(read_all(*d).size()), 80000.0, 5.0);
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, IntermediateWavLivesExactlyAsLongAsItsDecoder) {
  fs::path temp;
  {
    auto opened = Decoder::open(fx::get("tone.m4a"));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    temp = opened->temp_path();
    EXPECT_EQ(temp.parent_path(), fx::dir() / "tmp");
    EXPECT_EQ(temp.filename().string().rfind("quorvex-", 0), 0u) << temp;
    EXPECT_TRUE(fs::exists(temp));

    Decoder moved = std::move(*opened);  // a move hands the file over, it does not drop it
    EXPECT_EQ(moved.temp_path(), temp);
    EXPECT_TRUE(fs::exists(temp));
    std::vector<int16_t> block(16000);
    ASSERT_TRUE(moved.read_samples(block).ok());
    EXPECT_TRUE(fs::exists(temp));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, ReadsNothingIntoAnEmptyBufferAndKeepsReportingTheEnd) {
  auto d = Decoder::open(fx::get("tone.flac"));
  ASSERT_TRUE(d.ok());
  auto none = d->read_samples({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(read_all(*d).size(), 80000u);  // the empty read lost nothing
  std::vector<int16_t> block(100);
  for (int i = 0; i < 3; ++i) {
    auto n = d->read_samples(block);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
  }
}

TEST(Decoder, FillsEachBufferCompletelyUntilTheEnd) {
  auto d = Decoder::open(fx::get("tone.mp3"));
  ASSERT_TRUE(d.ok());
  std::vector<int16_t> block(7000);
  std::vector<size_t> counts;
  for (;;) {
    auto n = d->read_samples(block);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    counts.push_back(*n);
  }
  ASSERT_EQ(counts.size(), 12u);  // 80000 = 11 * 7000 + 3000
  for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], 7000u);
  EXPECT_EQ(counts.back(), 3000u);
}

TEST(Decoder, OpenFailuresCarryTheirMessages) {
  struct Case {
    const char* what;
    fs::path path;
    std::string message;
    bool prefix_only;
  };
  const std::string junk(4096, 'x');
  const Case cases[] = {
      {"empty mp3", fx::write("empty.mp3", ""), "音频为空", false},
      {"empty m4a", fx::write("empty.m4a", ""), "音频为空", false},
      {"missing wav", fx::dir() / "work" / "missing.wav", "无法读取音频文件: No such file or directory", false},
      {"missing m4a", fx::dir() / "work" / "missing.m4a", "无法读取音频文件: No such file or directory", false},
      {"text as wav", fx::write("junk.wav", junk), kOpenError, false},
      {"text as m4a", fx::write("junk.m4a", junk), "无法识别音频容器（m4a/aac）: ", true},
      {"wav header cut", fx::copy_as(fx::get("tone.wav"), "cut-header.wav", 20), kOpenError, false},
      {"index never written", fx::copy_as(fx::get("tone.m4a"), "cut-index.m4a", 40000),
       "无法识别音频容器（m4a/aac）: ", true},
      {"picture only mp4", fx::get("mute.mp4"), "文件内未找到音频轨", false},
      {"picture only, other road", fx::copy_as(fx::get("mute.mp4"), "mute.mov"), kOpenError, false},
      {"folder", fx::dir(), kOpenError, false},
      {"NUL in the name", fs::path(std::string("tone\0.wav", 9)), "无法读取音频文件: Invalid argument", false},
      {"NUL in an mp4 name", fs::path(std::string("tone\0.m4a", 9)), "无法读取音频文件: Invalid argument", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = open_error(c.path);
    if (c.prefix_only) {
      EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
      EXPECT_GT(got.size(), c.message.size()) << "the demuxer's reason follows";
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, PathsMustBeUtf8ExceptWhereTheIntermediateFileIsRead) {
  const fs::path bad_wav = fx::copy_as(fx::get("tone.wav"), "bad-\xff.wav");
  EXPECT_EQ(open_error(bad_wav), "音频路径含非法字符（需 UTF-8）");
  // The MP4 road decodes from its own file in the temporary folder.
  const fs::path bad_m4a = fx::copy_as(fx::get("tone.m4a"), "bad-\xff.m4a");
  EXPECT_NEAR(static_cast<double>(decode_all(bad_m4a).size()), 80000.0, 5.0);
}

TEST(Decoder, Mp4FamilyFilesAbove2GiBAreRefusedBeforeReading) {
  // Sparse files: the size rule runs before any byte is read.
  auto sparse = [](const std::string& name, off_t size) {
    const fs::path p = fx::write(name, "");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  const fs::path at_limit = sparse("limit.m4a", 2147483648LL);
  const fs::path above = sparse("above.m4a", 2147483649LL);
  const std::string at = open_error(at_limit);
  EXPECT_EQ(at.rfind("无法识别音频容器（m4a/aac）: ", 0), 0u) << at;  // passed the size rule
  EXPECT_EQ(open_error(above), "音频文件过大（>2 GB），本机不解码");
  fs::remove(at_limit);
  fs::remove(above);
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, TruncatedFilesKeepTheirDecodablePrefix) {
  for (const char* source : {"tone.wav", "tone.mp3", "tone.flac", "fast.m4a"}) {
    SCOPED_TRACE(source);
    const fs::path src = fx::get(source);
    const fs::path p = fx::copy_as(src, std::string("half-") + source, static_cast<int64_t>(fs::file_size(src) / 2));
    const auto s = decode_all(p);
    // As much as the command line tool gets out of the same bytes.
    const double reference = static_cast<double>(cli_samples(p));
    EXPECT_GT(reference, 1.5 * 16000);
    EXPECT_NEAR(static_cast<double>(s.size()), reference, 400);
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Decoder, DamagedPacketInTheMiddleLosesOnlyThatPacket) {
  std::string bytes = slurp(fx::get("fast.m4a"));
  // The sample data is the file's tail (the index is in front): spoil 64
  // bytes of it in the middle.
  std::memset(bytes.data() + bytes.size() * 6 / 10, 0xFF, 64);
  const fs::path p = fx::write("damaged.m4a", bytes);
  const auto s = decode_all(p);
  // One AAC packet is 1024 source frames, about 372 samples at 16 kHz.
  EXPECT_GE(static_cast<double>(s.size()), 80000.0 - 2 * 372);
  EXPECT_LE(s.size(), 80005u);
}

TEST(Decoder, ChannelCountChangeKeepsThePartBeforeIt) {
  const fs::path p = fx::get("stereo-then-mono.aac");
  ::testing::internal::CaptureStderr();
  const auto s = decode_all(p);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("音频声道数中途由 2 变为 1，保留有效前缀"), std::string::npos) << log;
  // Raw ADTS carries no length, so its encoder delay (1024 frames) stays in.
  EXPECT_NEAR(static_cast<double>(s.size()), 3 * 16000.0, 0.05 * 16000);
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Mp4Road, IntermediateWavIsCompleteAtTheSourceRateAndChannels) {
  fs::path path;
  {
    auto t = m4a::decode_to_temp_wav(fx::get("tone.m4a"));
    ASSERT_TRUE(t.ok()) << t.error().message();
    path = t->path();
    const std::string b = slurp(path);
    ASSERT_GT(b.size(), 44u);
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    EXPECT_EQ(u32_at(p + 4), b.size() - 8);
    EXPECT_EQ(u16_at(p + 20), 1u);
    EXPECT_EQ(u16_at(p + 22), 2u);
    EXPECT_EQ(u32_at(p + 24), 44100u);
    EXPECT_EQ(u32_at(p + 28), 44100u * 4);
    EXPECT_EQ(u16_at(p + 32), 4u);
    EXPECT_EQ(u32_at(p + 40), b.size() - 44);
    EXPECT_EQ((b.size() - 44) / 4, 5u * 44100);  // encoder padding cut at the declared length
  }
  EXPECT_FALSE(fs::exists(path));
}

// The intermediate WAV is read without the demuxer; that road must give the
// same samples as the general one, and a file not laid out exactly as the
// MP4 road writes it goes the general way.
TEST(Mp4Road, IntermediateWavReadsTheSameAsThroughTheDemuxer) {
  auto api = quorvex_audio::media::api();
  ASSERT_TRUE(api) << api.error().message();
  auto samples = [&](const fs::path& p, bool own) {
    quorvex::Error why;
    quorvex_audio::media::Stream* s = own ? (*api)->open_temp_wav(p.c_str(), &why) : (*api)->open(p.c_str(), &why);
    EXPECT_NE(s, nullptr) << p << ": " << why.message();
    std::vector<int16_t> out;
    if (!s) return out;
    // An odd block size, so reads cross the library's own blocks.
    std::vector<int16_t> block(7001);
    for (int64_t n; (n = (*api)->read(s, block.data(), block.size())) > 0;)
      out.insert(out.end(), block.begin(), block.begin() + n);
    (*api)->close(s);
    return out;
  };
  for (const char* source : {"tone.m4a", "alac.m4a", "stereo-then-mono.aac"}) {
    auto t = m4a::decode_to_temp_wav(fx::get(source));
    ASSERT_TRUE(t.ok()) << t.error().message();
    const std::string b = slurp(t->path());
    // The same audio with a chunk before the data, with a cut-off last
    // frame, and with a data size that overstates the file.
    std::string listed = b.substr(0, 36) + std::string("LIST\4\0\0\0INFO", 12) + b.substr(36);
    const uint32_t riff = u32_at(reinterpret_cast<const uint8_t*>(listed.data()) + 4) + 12;
    for (int i = 0; i < 4; ++i) listed[4 + i] = static_cast<char>(riff >> (8 * i));
    const struct {
      const char* name;
      std::string bytes;
    } cases[] = {
        {"own.wav", b},
        {"listed.wav", listed},
        {"cut.wav", b.substr(0, b.size() - 3)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(source) + " " + c.name);
      const fs::path p = fx::write(c.name, c.bytes);
      const auto general = samples(p, false);
      EXPECT_GT(general.size(), 16000u);
      EXPECT_EQ(samples(p, true), general);
    }
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Mp4Road, TooMuchDataFailsAndLeavesNoFile) {
  m4a::detail::Limits limits;
  limits.max_data_bytes = 100000;
  auto t = m4a::detail::decode_to_temp_wav(fx::get("tone.m4a"), limits);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "音频过长（超 WAV 4GB 上限），本机不解码");
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(Mp4Road, MissingTemporaryFolderIsReported) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", (fx::dir() / "no-such-folder").c_str(), 1);
  auto d = Decoder::open(fx::get("tone.m4a"));
  ::setenv("TMPDIR", saved.c_str(), 1);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().outermost(), "建音频解码临时文件失败");
}

TEST(WholeFile, WavBytesMatchTheStreamAndReadBackIdentically) {
  const auto stream = decode_all(fx::get("tone.mp3"));
  auto bytes = decode::decode_file_to_wav16k(fx::get("tone.mp3"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  ASSERT_EQ(bytes->size(), 44 + 2 * stream.size());
  const auto h = quorvex_audio::wav::header(static_cast<uint32_t>(stream.size()), 16000);
  EXPECT_EQ(0, std::memcmp(bytes->data(), h.data(), 44));
  EXPECT_EQ(0, std::memcmp(bytes->data() + 44, stream.data(), 2 * stream.size()));

  // A 16 kHz mono WAV passes through unchanged.
  const fs::path again = fx::write("again.wav", std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(decode_all(again), stream);
}

TEST(WholeFile, LengthCapIsInclusive) {
  const auto n = decode_all(fx::get("tone.flac")).size();
  ASSERT_EQ(n, 80000u);
  auto at = decode::detail::decode_file_to_wav16k(fx::get("tone.flac"), n);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->size(), 44 + 2 * n);
  auto over = decode::detail::decode_file_to_wav16k(fx::get("tone.flac"), n - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "音频过长（超 3 小时），本机不解码");

  auto m4a_over = decode::detail::decode_file_to_wav16k(fx::get("tone.m4a"), 1000);
  ASSERT_FALSE(m4a_over.ok());
  EXPECT_TRUE(fx::leftovers().empty());  // the intermediate WAV goes on failure too
}

namespace {

// Hands out `total` samples of value 1 in reads of at most `chunk`, then
// either ends or fails.
struct ScriptedSource : quorvex_audio::split::SampleSource {
  size_t total, chunk;
  bool fail_at_end;
  size_t given = 0;
  ScriptedSource(size_t t, size_t c, bool f) : total(t), chunk(c), fail_at_end(f) {}
  quorvex::Result<size_t> read_samples(std::span<int16_t> out) override {
    if (given == total) {
      if (fail_at_end) return quorvex::Error(decode::kMidwayError);
      return size_t{0};
    }
    const size_t n = std::min({out.size(), chunk, total - given});
    std::fill_n(out.begin(), n, int16_t{1});
    given += n;
    return n;
  }
};

}  // namespace

TEST(WholeFile, ReadFailureNearTheEndFailsTheWholeCall) {
  ScriptedSource failing(50000, 16000, true);
  auto r = decode::detail::collect_wav16k(failing, decode::kMaxWholeFileSamples, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "音频解码中途失败（文件可能损坏或截断）");

  ScriptedSource empty(0, 16000, false);
  auto e = decode::detail::collect_wav16k(empty, decode::kMaxWholeFileSamples, 0);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "音频解码后无数据");

  // A short announced length does not cut the result.
  ScriptedSource fine(50000, 3000, false);
  auto ok = decode::detail::collect_wav16k(fine, decode::kMaxWholeFileSamples, 10);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 44u + 100000u);
  EXPECT_EQ(u32_at(ok->data() + 40), 100000u);
}

TEST(Extension, LastDotOfTheFileNameLowerCased) {
  struct Case {
    const char* path;
    const char* ext;
  };
  for (const Case& c : {Case{"a/b.M4A", "m4a"}, Case{"a.b/c", ""}, Case{".m4a", ""}, Case{"x/.hidden.MP4", "mp4"},
                        Case{"name.", ""}, Case{"archive.tar.AAC", "aac"}, Case{"noext", ""}}) {
    EXPECT_EQ(decode::detail::extension_of(c.path), c.ext) << c.path;
  }
}

// A picked file is the only thing read: playlists and lists of files that
// point elsewhere are not followed.
TEST(Decoder, DoesNotFollowReferencesToOtherFiles) {
  fx::copy_as(fx::get("tone.mp3"), "ref.mp3");  // beside the lists, where they point
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5.0,\nref.mp3\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "ffconcat version 1.0\nfile 'ref.mp3'\n"},
      {"list.m4a", "ffconcat version 1.0\nfile 'ref.mp3'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decoder::open(fx::write(c.name, c.text));
    if (d.ok()) {
      std::vector<int16_t> block(16000);
      auto n = d->read_samples(block);
      EXPECT_TRUE(!n.ok() || *n == 0) << "read the referenced file";
    }
  }
  EXPECT_TRUE(fx::leftovers().empty());
}

TEST(DecoderLibrary, AFolderWithoutItGivesAClearError) {
  // The programs link no FFmpeg: decoding needs the library next to them.
  auto missing = quorvex_audio::media::detail::load_from(fx::dir().string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("音频解码组件无法加载: ", 0), 0u) << missing.error().message();
  auto here = quorvex_audio::media::api();
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ((*here)->version, quorvex_audio::media::kVersion);
}

}  // namespace decode_test
