/*
 * Turns a media file into 16 kHz mono samples through the decoder library's function table, handed
 * out block by block or gathered into one in-memory WAV. The extension decides the road in open(),
 * which leaves a stream handle and, on the MP4 road, the temporary file it reads. collect_wav16k()
 * then pulls blocks until a read returns 0 and writes the header last, when the length is known.
 * The stream has to be closed before its temporary file is removed, and move assignment and the
 * destructor keep that order.
 */
#include "audio/src/decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "audio/src/media_api.h"
#include "audio/src/wav.h"
#include "common/src/log.h"
#include "common/src/utf8.h"

namespace quorvex_audio::decode {
namespace {

constexpr const char* kTarget = "quorvex_audio::decode";
constexpr const char* kOpenError = texts::kOpenFailed;
constexpr size_t kBlock = 16000;  // one second

static_assert(std::endian::native == std::endian::little, "WAV bytes are copied in memory order");

// Expects the lower-cased result of extension_of(); "M4A" as typed would not match.
bool takes_mp4_road(const std::string& ext) { return ext == "m4a" || ext == "aac" || ext == "mp4" || ext == "m4b"; }

}  // namespace

// One stream open in the decoder library, closed with the Impl.
struct Decoder::Impl {
  // Must be set whenever `stream` is, because the destructor closes through it.
  const media::Api* api = nullptr;
  media::Stream* stream = nullptr;
  // Set by the first failed read and not cleared, so later reads fail without calling the library
  // again.
  bool failed = false;
  ~Impl() {
    if (stream) api->close(stream);
  }
};

Decoder::Decoder(std::unique_ptr<Impl> impl, m4a::TempFile temp) : temp_(std::move(temp)), impl_(std::move(impl)) {}

// The source is left without an Impl: it then estimates 0, and a read into a non-empty span fails.
Decoder::Decoder(Decoder&& o) noexcept : temp_(std::move(o.temp_)), impl_(std::move(o.impl_)) {}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
  if (this != &o) {
    impl_.reset();  // close our stream before its file goes
    temp_ = std::move(o.temp_);
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Decoder::~Decoder() {
  impl_.reset();
  temp_.remove();
}

uint64_t Decoder::estimated_samples() const { return impl_ ? impl_->api->estimate(impl_->stream) : 0; }

quorvex::Result<Decoder> Decoder::open(const std::filesystem::path& path) {
  const std::string ext = detail::extension_of(path);
  auto api = media::api();
  if (!api) return api.error();
  m4a::TempFile temp;
  if (takes_mp4_road(ext)) {
    auto t = m4a::decode_to_temp_wav(path);
    if (!t) return std::move(t).error();
    temp = std::move(*t);
  } else {
    struct stat st {};
    // c_str() ends at the first NUL, so stat() would otherwise look at a shorter, different path.
    if (path.native().find('\0') != std::string::npos) {
      return quorvex::Error(texts::kUnreadable + std::generic_category().message(EINVAL));
    }
    if (::stat(path.c_str(), &st) != 0) {
      return quorvex::Error(texts::kUnreadable + std::generic_category().message(errno));
    }
    if (st.st_size == 0) return quorvex::Error(texts::kEmpty);
  }
  const std::filesystem::path& decode_path = temp.path().empty() ? path : temp.path();
  // Checks the path the library will open, so on the MP4 road this is the temporary file's path
  // and not the picked one.
  if (decode_path.native().find('\0') != std::string::npos || !quorvex_common::utf8::valid(decode_path.native())) {
    return quorvex::Error(texts::kBadPath);
  }
  quorvex::Error why;
  media::Stream* stream = temp.path().empty() ? (*api)->open(decode_path.c_str(), &why)
                                              : (*api)->open_temp_wav(decode_path.c_str(), &why);
  if (!stream) {
    // The library's reason goes to the log; the caller gets the fixed text.
    quorvex_common::log::get(kTarget)->debug("{}: {}", kOpenError, why.message());
    return quorvex::Error(kOpenError);  // the temporary WAV goes with `temp`
  }
  auto impl = std::make_unique<Impl>();
  impl->api = *api;
  impl->stream = stream;
  return Decoder(std::move(impl), std::move(temp));
}

quorvex::Result<size_t> Decoder::read_samples(std::span<int16_t> out) {
  // This 0 does not mean the end of the stream, so a caller looping until 0 must pass a non-empty
  // span.
  if (out.empty()) return size_t{0};
  if (!impl_ || impl_->failed) return quorvex::Error(kMidwayError);
  const int64_t n = impl_->api->read(impl_->stream, out.data(), out.size());
  if (n < 0) {
    impl_->failed = true;
    return quorvex::Error(kMidwayError);
  }
  return static_cast<size_t>(n);
}

quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path) {
  return detail::decode_file_to_wav16k(path, kMaxWholeFileSamples);
}

namespace detail {

// "/a/Talk.M4A" gives "m4a", while ".m4a" and "a.b/talk" give nothing: the search covers the part
// after the last slash.
std::string extension_of(const std::filesystem::path& path) {
  const std::string& s = path.native();
  const size_t slash = s.find_last_of('/');
  const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (quorvex_common::utf8::valid(ext)) {
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ext;
}

quorvex::Result<std::vector<uint8_t>> decode_file_to_wav16k(const std::filesystem::path& path, uint64_t max_samples) {
  auto opened = Decoder::open(path);
  if (!opened) return std::move(opened).error();
  // The decoder, and with it any intermediate WAV, is gone before the result
  // is handed back.
  return [&] {
    Decoder dec = std::move(*opened);
    return collect_wav16k(dec, max_samples, dec.estimated_samples());
  }();
}

quorvex::Result<std::vector<uint8_t>> collect_wav16k(split::SampleSource& source, uint64_t max_samples,
                                                     uint64_t expected_samples) {
  std::vector<uint8_t> out;
  // At the default cap this is 44 + 2 * 172,800,000 = 345,600,044 bytes.
  const uint64_t max_bytes = wav::kHeaderBytes + 2 * max_samples;
  // Reserve what the container announces (plus a second), so the result is
  // normally allocated once; growth past it stays within the cap.
  if (expected_samples > 0) {
    // An estimate of 160,000 samples reserves 44 + 2 * 176,000 = 352,044 bytes.
    out.reserve(static_cast<size_t>(std::min(max_bytes, wav::kHeaderBytes + 2 * (expected_samples + kBlock))));
  }
  out.resize(wav::kHeaderBytes);
  std::vector<int16_t> block(kBlock);
  uint64_t total = 0;
  for (;;) {
    auto got = source.read_samples(block);
    if (!got) return std::move(got).error();
    const size_t n = *got;
    if (n == 0) break;
    total += n;
    // Tested before the block is appended: exactly `max_samples` passes, and one more fails the
    // call instead of cutting the audio short.
    if (total > max_samples) return quorvex::Error(texts::kTooLong);
    const size_t bytes = 2 * n;
    // Grows by half, so a full 352,044-byte buffer goes to 528,066. The cap on the sample total
    // keeps the needed size within `max_bytes`, so the min() cannot reserve too little.
    if (out.size() + bytes > out.capacity()) {
      const uint64_t grown = std::max<uint64_t>(out.size() + bytes, out.capacity() + out.capacity() / 2);
      out.reserve(static_cast<size_t>(std::min(grown, max_bytes)));
    }
    const auto* p = reinterpret_cast<const uint8_t*>(block.data());
    out.insert(out.end(), p, p + bytes);
  }
  if (total == 0) return quorvex::Error(texts::kNoSamples);
  const auto h = wav::header(static_cast<uint32_t>(total), kSampleRate);
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

}  // namespace detail
}  // namespace quorvex_audio::decode
