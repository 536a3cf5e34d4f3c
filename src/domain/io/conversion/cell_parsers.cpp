#include "domain/io/conversion/cell_parsers.h"

#include <charconv>
#include <cstdint>

#include "core/calendar.h"

namespace calidad {
namespace {

// Three groups of digits joined by one separator ('-' or '/'), each group of
// one to four digits; nothing else.
struct DateShape {
  char sep = 0;
  int value[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
};

inline bool split_date(std::string_view s, DateShape& shape) {
  if (s.size() < 6 || s.size() > 10) return false;
  int g = 0;
  for (const char c : s) {
    const auto d = static_cast<unsigned>(c - '0');
    if (d < 10) {
      if (shape.digits[g] == 4) return false;
      shape.value[g] = shape.value[g] * 10 + static_cast<int>(d);
      ++shape.digits[g];
    } else if (c == '-' || c == '/') {
      if (g == 2 || shape.digits[g] == 0) return false;
      if (shape.sep == 0) {
        shape.sep = c;
      } else if (c != shape.sep) {
        return false;
      }
      ++g;
    } else {
      return false;
    }
  }
  return g == 2 && shape.digits[2] > 0;
}

// Midnight of the first of each month of 1900-2099, from micros_from_civil
// once; other years ask it directly.
struct MonthStarts {
  static constexpr int FIRST_YEAR = 1900;
  static constexpr int YEARS = 200;
  Micros at[YEARS][12];
  MonthStarts() {
    for (int y = 0; y < YEARS; ++y) {
      for (unsigned m = 1; m <= 12; ++m) at[y][m - 1] = micros_from_civil(FIRST_YEAR + y, m, 1);
    }
  }
};
const MonthStarts MONTH_STARTS;

inline Micros civil_micros(int year, unsigned month, unsigned day) {
  const int y = year - MonthStarts::FIRST_YEAR;
  if (y >= 0 && y < MonthStarts::YEARS) {
    return MONTH_STARTS.at[y][month - 1] + static_cast<Micros>(day - 1) * MICROS_PER_DAY;
  }
  return micros_from_civil(year, month, day);
}

inline unsigned two_digits(const char* p, bool& ok) {
  const auto a = static_cast<unsigned>(p[0] - '0');
  const auto b = static_cast<unsigned>(p[1] - '0');
  ok = ok && a < 10 && b < 10;
  return a * 10 + b;
}

// The common spelling of a format, with every field at full width
// ("15/01/2024", "2024-01-15", "15/01/24"), read at fixed positions.
// Returns false when the text is not laid out so; parse_date then reads
// it field by field.
inline bool parse_date_fixed(std::string_view s, const FormatoFecha& f, Micros& value, bool& matched) {
  const size_t len = f.year_digits == 4 ? 10 : 8;
  if (s.size() != len) return false;
  const char* p = s.data();
  bool ok = true;
  int year;
  unsigned month;
  unsigned day;
  if (f.order == DateOrder::kYearFirst) {
    const size_t y = f.year_digits;
    if (p[y] != f.sep || p[y + 3] != f.sep) return false;
    year = static_cast<int>(two_digits(p, ok));
    if (f.year_digits == 4) year = year * 100 + static_cast<int>(two_digits(p + 2, ok));
    month = two_digits(p + y + 1, ok);
    day = two_digits(p + y + 4, ok);
  } else {
    if (p[2] != f.sep || p[5] != f.sep) return false;
    day = two_digits(p, ok);
    month = two_digits(p + 3, ok);
    year = static_cast<int>(two_digits(p + 6, ok));
    if (f.year_digits == 4) year = year * 100 + static_cast<int>(two_digits(p + 8, ok));
  }
  if (!ok) return false;
  if (f.year_digits == 2) {
    year += year >= 69 ? 1900 : 2000;
  } else if (year == 0) {
    matched = false;
    return true;
  }
  matched = is_valid_date(year, month, day);
  if (matched) value = civil_micros(year, month, day);
  return true;
}

inline bool date_of_shape(const DateShape& s, const FormatoFecha& f, Micros& value) {
  if (s.sep != f.sep) return false;
  const int yi = f.order == DateOrder::kYearFirst ? 0 : 2;
  const int di = 2 - yi;
  if (s.digits[yi] != f.year_digits || s.digits[1] > 2 || s.digits[di] > 2) return false;
  int year = s.value[yi];
  if (f.year_digits == 2) {
    year += year >= 69 ? 1900 : 2000;  // the POSIX rule of %y
  } else if (year == 0) {
    return false;
  }
  const auto month = static_cast<unsigned>(s.value[1]);
  const auto day = static_cast<unsigned>(s.value[di]);
  if (!is_valid_date(year, month, day)) return false;
  value = civil_micros(year, month, day);
  return true;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The number part of a cell: blanks around it removed, then a leading sign
// taken off into `negative`.
inline std::string_view unsigned_part(std::string_view s, bool& negative) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};


}  // namespace

bool parse_date(std::string_view text, const FormatoFecha& f, Micros& value) {
  bool matched = false;
  if (parse_date_fixed(text, f, value, matched)) return matched;
  DateShape shape;
  return split_date(text, shape) && date_of_shape(shape, f, value);
}

uint8_t matching_date_formats(std::string_view text, std::array<Micros, 8>& values) {
  DateShape shape;
  if (!split_date(text, shape)) return 0;
  uint8_t mask = 0;
  for (size_t i = 0; i < FORMATOS_FECHA.size(); ++i) {
    if (date_of_shape(shape, FORMATOS_FECHA[i], values[i])) mask |= static_cast<uint8_t>(1u << i);
  }
  return mask;
}

bool parse_decimal(std::string_view text, double& value) {
  // Fast path, the usual cell: digits, a point, up to 15 significant digits
  // in all; exact in one division.
  if (!text.empty() && text.size() <= 16) {
    const char* p = text.data();
    const char* const end = p + text.size();
    uint64_t m = 0;
    int frac = -1;  // digits after the point, -1 before it
    for (; p < end; ++p) {
      const auto d = static_cast<unsigned>(*p - '0');
      if (d < 10) {
        m = m * 10 + d;
        if (frac >= 0) ++frac;
      } else if (*p == '.' && frac < 0) {
        frac = 0;
      } else {
        break;
      }
    }
    if (p == end && text.size() > static_cast<size_t>(frac < 0 ? 0 : 1)) {
      value = frac <= 0 ? static_cast<double>(m) : static_cast<double>(m) / EXACT_POWERS_OF_TEN[frac];
      return true;
    }
  }
  bool negative = false;
  const std::string_view s = unsigned_part(text, negative);
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* const number = p;
  uint64_t mantissa = 0;
  int significant = 0;  // digits held in mantissa, leading zeros excluded
  int exponent = 0;     // power of ten to apply to mantissa
  bool any_digit = false;
  bool exact = true;    // mantissa holds every significant digit
  for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
    any_digit = true;
    if (mantissa == 0 && *p == '0') continue;
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      ++significant;
    } else {
      exact = false;
    }
  }
  if (p < end && *p == '.') {
    for (++p; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
      any_digit = true;
      if (mantissa == 0 && *p == '0') {
        --exponent;
        continue;
      }
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++significant;
        --exponent;
      } else {
        exact = false;
      }
    }
  }
  if (!any_digit) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      exp_negative = *p == '-';
      ++p;
    }
    if (p == end) return false;
    int e = 0;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  if (p != end) return false;
  // Exact mantissa and power of ten: a single correctly rounded operation.
  if (exact && mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    const auto m = static_cast<double>(mantissa);
    value = exponent < 0 ? m / EXACT_POWERS_OF_TEN[-exponent] : m * EXACT_POWERS_OF_TEN[exponent];
    if (negative) value = -value;
    return true;
  }
  double parsed = 0;
  const auto result = std::from_chars(number, end, parsed, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != end) return false;
  value = negative ? -parsed : parsed;
  return true;
}

bool parse_integer(std::string_view text, int64_t& value) {
  // Fast path, the usual cell: up to 18 plain digits.
  if (!text.empty() && text.size() <= 18) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto d = static_cast<unsigned>(text[i] - '0');
      if (d >= 10) break;
      v = v * 10 + d;
    }
    if (i == text.size()) {
      value = static_cast<int64_t>(v);
      return true;
    }
  }
  bool negative = false;
  const std::string_view s = unsigned_part(text, negative);
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p == end) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; p < end; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d >= 10) return false;
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace calidad
