#include "core/calendar.h"

#include "core/platform/platform.h"

#include <cstdio>
#include <ctime>

namespace calidad {

namespace {

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// H. Hinnant's algorithms: a year that starts in March puts the leap day
// last, and 400 years (an era) always hold 146097 days.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

Micros micros_from_civil(int year, unsigned month, unsigned day) {
  return days_from_civil(year, month, day) * MICROS_PER_DAY;
}

Micros micros_from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                         unsigned second) {
  return micros_from_civil(year, month, day) +
         (static_cast<int64_t>(hour) * 3600 + minute * 60 + second) * 1'000'000LL;
}

int year_of(Micros t) {
  return static_cast<int>(civil_from_days(floor_div(t, MICROS_PER_DAY)).year);
}

std::string format_timestamp(Micros t) {
  const int64_t days = floor_div(t, MICROS_PER_DAY);
  const int64_t secs = floor_div(t - days * MICROS_PER_DAY, 1'000'000);
  const CivilDate c = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(c.year),
                c.month, c.day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::string today_iso_date() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::local_time(now);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace calidad
