#ifndef CALIDAD_DOMAIN_IO_CONVERSION_CELL_PARSERS_H_
#define CALIDAD_DOMAIN_IO_CONVERSION_CELL_PARSERS_H_

// The text of one cell read as a date, a decimal or an integer, over the
// raw bytes (no locale, no strptime, no allocation). Pure functions.
//
// Accepted spellings (see docs/decisions.md):
//   dates     the eight FORMATOS_FECHA; %d and %m take one or two digits, %Y
//             exactly four, %y exactly two (69-99 -> 19xx, 00-68 -> 20xx);
//             nothing else in the cell; the calendar date must exist.
//   decimals  optional blanks around, optional + or -, digits with an
//             optional point and fraction, optional exponent (1.5e3);
//             at least one digit; no thousands separators, no inf/nan.
//   integers  optional blanks around, optional + or -, digits only, within
//             64 bits. "3.0" is not an integer.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/frame.h"

namespace calidad {

// ---- Dates ---------------------------------------------------------------------
enum class DateOrder : uint8_t { kYearFirst, kDayFirst };
struct FormatoFecha {
  std::string_view strftime;  // the format in strftime notation
  DateOrder order;
  uint8_t year_digits;  // 4 (%Y) or 2 (%y)
  char sep;
};
// Tried in this order.
inline constexpr std::array<FormatoFecha, 8> FORMATOS_FECHA = {{
    {"%Y-%m-%d", DateOrder::kYearFirst, 4, '-'},
    {"%Y/%m/%d", DateOrder::kYearFirst, 4, '/'},
    {"%y-%m-%d", DateOrder::kYearFirst, 2, '-'},
    {"%y/%m/%d", DateOrder::kYearFirst, 2, '/'},
    {"%d-%m-%Y", DateOrder::kDayFirst, 4, '-'},
    {"%d/%m/%Y", DateOrder::kDayFirst, 4, '/'},
    {"%d-%m-%y", DateOrder::kDayFirst, 2, '-'},
    {"%d/%m/%y", DateOrder::kDayFirst, 2, '/'},
}};
// A mask of formats, bit i for FORMATOS_FECHA[i]: all of them.
constexpr uint8_t ALL_DATE_FORMATS = 0xFF;

// The date of `text` under format `f` (midnight), or false when the text
// does not match it completely or names no calendar date; `value` is then
// left as it was.
bool parse_date(std::string_view text, const FormatoFecha& f, Micros& value);
// Bit i set: `text` matches FORMATOS_FECHA[i]; values[i] holds that date
// (other entries are left as they were).
uint8_t matching_date_formats(std::string_view text, std::array<Micros, 8>& values);

// ---- Numbers -------------------------------------------------------------------
// False, `value` unspecified, when the text is not of the spelling above.
bool parse_decimal(std::string_view text, double& value);
bool parse_integer(std::string_view text, int64_t& value);
// The usual amount at once as hundredths: plain digits with an optional
// leading '-' and at most two decimals after a point, n / 100 with
// |n| < 10^9 and not a negative zero. False for any other spelling, which
// parse_decimal then judges; when true, n / 100.0 is exactly the double
// parse_decimal gives for the text. Inline: it is the converters' commonest
// call.
inline bool parse_hundredths(std::string_view text, int32_t& hundredths) {
  if (text.empty() || text.size() > 13) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  int64_t n = 0;
  int count = 0;  // digits
  int point = -1;  // digits before the point; -1: no point
  for (; p < end; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d < 10) {
      n = n * 10 + d;
      ++count;
    } else if (*p == '.' && point < 0) {
      point = count;
    } else {
      return false;
    }
  }
  int decimals = point < 0 ? 0 : count - point;
  if (count == 0 || decimals > 2) return false;
  for (; decimals < 2; ++decimals) n *= 10;
  if (n > 999'999'999 || (negative && n == 0)) return false;
  hundredths = static_cast<int32_t>(negative ? -n : n);
  return true;
}


}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CONVERSION_CELL_PARSERS_H_
