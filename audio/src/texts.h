#pragma once
// The fixed texts of the audio library's failures. The library has no UI
// language; the desktop recognises these and shows its own text for each
// (a text ending in ": " is followed by the system's reason).
namespace quorvex_audio::texts {

inline constexpr const char* kOpenFailed = "音频解码失败（支持 wav/mp3/flac/m4a/aac）";
inline constexpr const char* kMidway = "音频解码中途失败（文件可能损坏或截断）";
inline constexpr const char* kEmpty = "音频为空";
inline constexpr const char* kBadPath = "音频路径含非法字符（需 UTF-8）";
inline constexpr const char* kTooLong = "音频过长（超 3 小时），本机不解码";
inline constexpr const char* kTooBig = "音频文件过大（>2 GB），本机不解码";
inline constexpr const char* kNoSamples = "音频解码后无数据";
inline constexpr const char* kUnreadable = "无法读取音频文件: ";
inline constexpr const char* kCannotOpen = "打开音频文件失败: ";
inline constexpr const char* kNoContainer = "无法识别音频容器（m4a/aac）: ";
inline constexpr const char* kNoTrack = "文件内未找到音频轨";
inline constexpr const char* kNoRate = "音频缺少采样率信息（无法解码）";
inline constexpr const char* kUnsupportedCodec = "不支持的音频编码（本机仅 AAC-LC / ALAC）: ";
inline constexpr const char* kDamaged = "音频解码失败（文件可能损坏）: ";
inline constexpr const char* kDecodeFailed = "音频解码失败: ";
inline constexpr const char* kTooLongWav = "音频过长（超 WAV 4GB 上限），本机不解码";
inline constexpr const char* kTempCreate = "建音频解码临时文件失败";  // a context: ": <reason>" follows
inline constexpr const char* kTempWrite = "写音频临时文件失败";       // a context: ": <reason>" follows

}  // namespace quorvex_audio::texts
