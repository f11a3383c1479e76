#pragma once
// Media fixtures made with the ffmpeg command, once per test process, in a
// private folder that also serves as the temporary folder (TMPDIR) of the
// process, so intermediate files left behind are visible to the tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_fixtures {

// Path of the named fixture, made on first use. Names:
//   tone.wav   5 s, 44.1 kHz stereo PCM: 440 Hz at 1/8 of full scale on the left, silence on the right
//   tone.flac  5 s, 440 Hz, 48 kHz mono (ffmpeg's sine: 1/8 of full scale)
//   (the stereo tones below are that sine on both channels, at 1/sqrt(2) of it)
//   tone.mp3   5 s, 440 Hz, 44.1 kHz stereo
//   tone.m4a   5 s, 440 Hz, 44.1 kHz stereo AAC (index at the end)
//   fast.m4a   the same with the index in front
//   alac.m4a   5 s, 440 Hz, 48 kHz stereo Apple Lossless
//   video.mp4  5 s, H.264 picture and 440 Hz 48 kHz AAC
//   video.mkv  the same in Matroska
//   mute.mp4   2 s of H.264 picture without sound
//   quiet.wav  30 s of noise, digital silence from 12.0 s to 12.6 s, 16 kHz mono
//   quiet.m4a  the same as 44.1 kHz stereo AAC
//   stereo-then-mono.aac  3 s stereo ADTS followed by 2 s mono ADTS
std::filesystem::path get(const std::string& name);

// The private folder (and TMPDIR) of this process.
std::filesystem::path dir();

// Files in the temporary folder whose names start with "quorvex-".
std::vector<std::filesystem::path> leftovers();

// Runs a shell command, returning its exit status.
int run(const std::string& command);

// Copies `from` to a new file in the private folder named `name`, keeping the
// first `keep` bytes (all when negative).
std::filesystem::path copy_as(const std::filesystem::path& from, const std::string& name, int64_t keep = -1);

// Writes `bytes` to a new file in the private folder.
std::filesystem::path write(const std::string& name, const std::string& bytes);

}  // namespace audio_fixtures
