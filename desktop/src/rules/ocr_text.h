#pragma once
// Plain derivations of the OCR work area: which files count as images, which
// table blocks may be drawn as tables, and the busy line with its elapsed
// seconds.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavorin_desktop::ocr_text {

// Whether the file's extension, ASCII letters lower-cased, is one the engine
// reads as an image: png, jpg, jpeg, bmp, gif, tif, tiff, webp. A name
// without an extension, or one whose extension is not UTF-8, is not.
bool is_image_file(const std::filesystem::path& path);
// Those extensions, lower case, without their dot.
std::span<const std::string_view> image_extensions();

// How much table the HTML view is given at most: laying out a Qt text table
// costs time in proportion to its grid and doubles with every level of
// nesting, so an engine reply beyond these is shown as text instead of
// freezing the window.
inline constexpr size_t kMaxTableDepth = 3;     // a table in a table in a table
inline constexpr size_t kMaxTableSlots = 5000;  // grid slots of all tables together

// Whether a table block may be given to the HTML view. The text, trimmed of
// white space, must be `<table>` … `</table>` built only from the tags
// <table>, </table>, <tr>, </tr>, <td>, </td> and <td …> whose attributes
// are rowspan="N" / colspan="N" (N of ASCII digits), all in lower case; the
// text between tags (entities included) is not examined. Anything else, a
// script, a link, an image, a styled tag, a stray "<", fails; so does a
// table nested deeper than kMaxTableDepth or whose grid (spans included)
// exceeds kMaxTableSlots.
bool table_shaped(std::string_view segment);

// The busy line while a recognition runs: "cap.ocr.busy", followed by
// " · <e>s" once at least one whole second has passed since the image was
// handed to the engine. `elapsed` is none while the file prompt is open.
std::string busy_text(std::optional<std::chrono::steady_clock::duration> elapsed);

}  // namespace tavorin_desktop::ocr_text
