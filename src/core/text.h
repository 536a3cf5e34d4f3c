#ifndef CALIDAD_CORE_TEXT_H_
#define CALIDAD_CORE_TEXT_H_

// UTF-8 text as the report shows it: case mapping, width in code points, a
// path turned into UTF-8 text, and text from the inputs made safe to show.
// Every text out is UTF-8; none of the functions throws on ill-formed input,
// and all may be called from any thread.
//
// Text that comes from the inputs (file and folder names, sheet and column
// names, cell texts, XML attributes, messages of the libraries that read
// them) enters a report line or an error message only through visible_text,
// visible_fragment or path_for_report: the line is then valid UTF-8 and no
// byte of the input can act on a terminal. The program's own text (colours,
// line breaks of headings) never goes through them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace calidad {

// Full Unicode case mapping of UTF-8 text with the root locale (ß -> SS,
// ó -> Ó). Ill-formed UTF-8 sequences come out as U+FFFD.
std::string to_upper_unicode(std::string_view text);
std::string to_lower_unicode(std::string_view text);

// Number of code points of UTF-8 text: the width of a text in the report.
// Counts every byte that does not continue a multi-byte sequence, so each
// stray continuation byte of ill-formed input counts as nothing.
size_t count_code_points(std::string_view text);

// The one way to turn a path into text for finding, sorting and parsing
// names: its UTF-8 form, whatever the platform's native path encoding. On
// POSIX systems these are the path's own bytes, unchecked, so the result
// may be ill-formed; show it only through path_for_report. On Windows the
// name is UTF-16, and a surrogate without its pair (which the file system
// allows) becomes U+FFFD, so such a name cannot be found again from its text.
std::string path_to_utf8(const std::filesystem::path& path);

// UTF-16 `text` as UTF-8; each surrogate without its pair becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The path named by UTF-8 `text`. Every conversion from text to a path goes
// through here (or path_to_utf8 the other way): a plain std::string would be
// read in the narrow code page on Windows, byte by byte, not as UTF-8.
std::filesystem::path path_from_utf8(std::string_view text);

// Text as it may be shown: each ill-formed UTF-8 sequence (the longest start
// of a valid sequence, or a single byte) becomes one U+FFFD, exactly as the
// case mappings above replace it; each control character, U+0000-U+001F and
// U+007F-U+009F, becomes "\x" and two lower-case hex digits (ESC -> "\x1b",
// LF -> "\x0a", U+009B -> "\x9b"). Everything else is kept. The result is
// valid UTF-8 without control characters, so applying it again changes
// nothing. A name to be upper-cased is upper-cased first and shown after.
std::string visible_text(std::string_view text);

// The longest input-derived fragment an error message quotes, in code points.
inline constexpr size_t FRAGMENT_MAX_CODE_POINTS = 200;

// `text` when it has at most `max_code_points` code points; otherwise its
// first `max_code_points` code points followed by "…" (U+2026). Never cuts
// inside a sequence; an ill-formed sequence counts as the one code point
// visible_text makes of it. Reads no further into `text` than the cut, so a
// fragment of any size costs only what is kept.
std::string cut_fragment(std::string_view text, size_t max_code_points = FRAGMENT_MAX_CODE_POINTS);

// An input-derived fragment as an error message quotes it: cut, then shown.
std::string visible_fragment(std::string_view text, size_t max_code_points = FRAGMENT_MAX_CODE_POINTS);

// A path as the report and the console show it: visible_text of its UTF-8
// form. Never cut. Only for showing: finding and opening files keeps the
// path itself.
std::string path_for_report(const std::filesystem::path& path);

}  // namespace calidad

#endif  // CALIDAD_CORE_TEXT_H_
