#pragma once
// Readers of long-job logs (declarations to be folded into serve.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::serve {

// Progress of a download, GPU-backend download or import: the percentage
// (ASCII digits) and the speed in MB/s as the engine wrote it.
struct DownloadProgress {
  std::string pct;
  std::string speed;
  bool operator==(const DownloadProgress&) const = default;
};

// Progress of a models-folder migration: the percentage and a detail text.
struct MigrateProgress {
  std::string pct;
  std::string detail;
  bool operator==(const MigrateProgress&) const = default;
};

std::optional<DownloadProgress> parse_download_progress(std::string_view log);
std::optional<std::string> parse_download_destination(std::string_view log);
std::optional<MigrateProgress> read_migrate_progress(const std::filesystem::path& log);
std::optional<uint8_t> read_ft_download_pct(const std::filesystem::path& log);

}  // namespace tavorin_desktop::serve
