// Cell parsers: dates under the known formats, decimals and integers.
#include "domain/io/conversion/cell_parsers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include "support/date_formats.h"

namespace calidad {
namespace {

using test::DAY_US;
using test::days;
using test::format_index;

// Builds the expected mask from format spellings, so the tables name the formats instead of bit
// positions.
uint8_t bits(std::initializer_list<std::string_view> formats) { return test::format_bits(formats); }

TEST(DateFormats, EachTextMatchesExactlyTheFormatsItFits) {
  struct Case {
    const char* text;
    uint8_t formats;
    // Empty when no format matches. For "10-11-12" it is 2010-11-12, the year-first reading, which
    // shows that "%y-%m-%d" has a lower bit than "%d-%m-%y".
    std::optional<int64_t> first_day;  // day under the first matching format
  };
  // A format must take the whole text: "%y/%m/%d" could read 15, 01 and 20 from "15/01/2024", but
  // "24" would be left over. Dates must exist in the calendar, so 29/02 passes in 2024 and fails
  // in 2023. One-digit days and months are accepted, while spaces, times, mixed separators and
  // three-digit months are not.
  const std::vector<Case> cases = {
      {"2024-01-15", bits({"%Y-%m-%d"}), days(2024, 1, 15)},
      {"2024/1/5", bits({"%Y/%m/%d"}), days(2024, 1, 5)},
      {"15/01/2024", bits({"%d/%m/%Y"}), days(2024, 1, 15)},
      {"5-1-2024", bits({"%d-%m-%Y"}), days(2024, 1, 5)},
      {"10-11-12", bits({"%y-%m-%d", "%d-%m-%y"}), days(2010, 11, 12)},
      {"31-12-99", bits({"%d-%m-%y"}), days(1999, 12, 31)},
      {"01/02/68", bits({"%d/%m/%y"}), days(2068, 2, 1)},
      {"01/02/03", bits({"%y/%m/%d", "%d/%m/%y"}), days(2001, 2, 3)},
      {"29/02/2024", bits({"%d/%m/%Y"}), days(2024, 2, 29)},
      {"29/02/2023", 0, std::nullopt},
      {"31/02/2024", 0, std::nullopt},
      {"2024-13-01", 0, std::nullopt},
      {"0000-01-01", 0, std::nullopt},
      {"2024-01-15 00:00:00", 0, std::nullopt},
      {" 2024-01-15", 0, std::nullopt},
      {"2024-01/15", 0, std::nullopt},
      {"2024-001-15", 0, std::nullopt},
      {"20240115", 0, std::nullopt},
      {"15.01.2024", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One slot per format, at the index of the format's bit in the mask.
    std::array<Micros, 8> d{};
    const uint8_t m = matching_date_formats(c.text, d);
    EXPECT_EQ(m, c.formats);
    if (c.first_day) {
      // The lowest set bit is the first matching format and also its slot in d. Rows that match no
      // format have no slot to compare.
      EXPECT_EQ(d[static_cast<size_t>(std::countr_zero(m))], *c.first_day * DAY_US);
    }
  }
}

TEST(DateFormats, TwoDigitYearsPivotAt69) {
  Micros d = 0;
  // Formats are picked by position: 7 is day/month/two-digit year and 5 is the same with four
  // digits. Reordering FORMATOS_FECHA would break these lines. The assertion stops the test before
  // a date left by an earlier parse could be compared.
  ASSERT_TRUE(parse_date("01/01/69", FORMATOS_FECHA[7], d));
  EXPECT_EQ(d, days(1969, 1, 1) * DAY_US);
  ASSERT_TRUE(parse_date("31/12/68", FORMATOS_FECHA[7], d));
  EXPECT_EQ(d, days(2068, 12, 31) * DAY_US);
  ASSERT_TRUE(parse_date("01/01/00", FORMATOS_FECHA[7], d));
  EXPECT_EQ(d, days(2000, 1, 1) * DAY_US);
  // A four-digit year is taken as written; the pivot at 69 does not touch it.
  ASSERT_TRUE(parse_date("01/01/1900", FORMATOS_FECHA[5], d));
  EXPECT_EQ(d, days(1900, 1, 1) * DAY_US);
}

TEST(NumberParsing, DecimalsAndIntegers) {
  struct Case {
    const char* text;
    std::optional<double> decimal;
    std::optional<int64_t> integer;
  };
  // Outer spaces and tabs are ignored, inner ones are not. An integer has to be spelled as one:
  // "3.0" and "1e3" are decimals with whole values and still fail as integers. 9223372036854775808
  // is one past INT64_MAX, so it is refused as an integer but still read as a decimal. A decimal
  // comma fails in both parsers.
  const std::vector<Case> cases = {
      {"0", 0.0, 0},
      {"123.45", 123.45, std::nullopt},
      {"-0.5", -0.5, std::nullopt},
      {"+7", 7.0, 7},
      {"  42 ", 42.0, 42},
      {"\t-3\t", -3.0, -3},
      {".5", 0.5, std::nullopt},
      {"5.", 5.0, std::nullopt},
      {"3.0", 3.0, std::nullopt},
      {"1e3", 1000.0, std::nullopt},
      {"1.5E-2", 0.015, std::nullopt},
      {"0.1", 0.1, std::nullopt},
      {"000123.4500", 123.45, std::nullopt},
      {"12345678901234567890.5", 12345678901234567890.5, std::nullopt},
      {"0.000000000000000000000000001", 1e-27, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"1.234,56", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
      {"1 000", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -1, so a parser that reports success without writing its result is caught.
    double d = -1;
    ASSERT_EQ(parse_decimal(c.text, d), c.decimal.has_value());
    // Exact equality is meant: the parser must reach the same double that the compiler gives the
    // literal, with no tolerance.
    if (c.decimal) EXPECT_EQ(d, *c.decimal);
    int64_t i = -1;
    ASSERT_EQ(parse_integer(c.text, i), c.integer.has_value());
    if (c.integer) EXPECT_EQ(i, *c.integer);
  }
}

TEST(NumberParsing, HundredthsAreExactlyTheDecimalsTheyStandFor) {
  // Every text the hundredths path takes reads as parse_decimal reads it
  // (bit for bit); the texts it leaves are those beyond its spelling or
  // range, and negative zeros.
  const struct {
    const char* text;
    // The value times 100: "5." is 500 and "-.5" is -50. The range ends at nine digits, so
    // "9999999.99" fits and "10000000", which would be 1000000000, does not. Negative zero is
    // refused because an integer 0 cannot keep its sign.
    std::optional<int32_t> hundredths;
  } cases[] = {
      {"452.83", 45283},     {"-0.07", -7},          {"3", 300},         {"5.", 500},
      {".5", 50},            {"-.5", -50},           {"000123.40", 12340}, {"9999999.99", 999999999},
      {"-9999999.99", -999999999}, {"0", 0},         {"0.00", 0},        {"10000000", std::nullopt},
      {"-0", std::nullopt},  {"-0.00", std::nullopt}, {"1.234", std::nullopt}, {"1e2", std::nullopt},
      {" 1", std::nullopt},  {"+1", std::nullopt},   {".", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt},    {"1,5", std::nullopt},  {"12345678901234", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t k = -1;
    ASSERT_EQ(parse_hundredths(c.text, k), c.hundredths.has_value());
    if (!c.hundredths) continue;
    EXPECT_EQ(k, *c.hundredths);
    double d = 0;
    ASSERT_TRUE(parse_decimal(c.text, d));
    // The bits are compared because == treats 0.0 and -0.0 as equal and would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(static_cast<double>(k) / 100.0), std::bit_cast<uint64_t>(d));
  }
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int n = 0; n < 200'000; ++n) {
    // The remainder runs from 0 to 1999999998, so k covers -999999999 to 999999999, the full range
    // of the hundredths path.
    const auto k = static_cast<int32_t>(rng() % 1'999'999'999) - 999'999'999;
    const int decimals = static_cast<int>(rng() % 3);
    // The digits are padded to three so that one is left before the point: 7 becomes "007" and
    // then "0.07".
    std::string text = std::to_string(std::abs(static_cast<int64_t>(k)));
    while (text.size() < 3) text.insert(0, "0");
    text.insert(text.size() - 2, ".");
    // Digits are cut off, not rounded, so the text may no longer stand for k. That is why the
    // check below compares the two parsers with each other and not with k.
    text.resize(text.size() - static_cast<size_t>(2 - decimals));  // "12.34", "12.3" or "12."
    // The sign goes in last so that padding and point count digits alone. A small negative k can
    // lose its digits: -7 with one decimal becomes "-0.0", the negative zero expected below.
    if (k < 0) text.insert(0, "-");
    SCOPED_TRACE(text);
    int32_t got = 0;
    double d = 0;
    ASSERT_TRUE(parse_decimal(text, d));
    // Random texts stay within the spelling and range of the fast path, so a refusal has to be a
    // negative zero. Any other refusal fails the test.
    if (!parse_hundredths(text, got)) {
      ASSERT_TRUE(d == 0 && std::signbit(d)) << "only a negative zero is left";
      continue;
    }
    ASSERT_EQ(std::bit_cast<uint64_t>(static_cast<double>(got) / 100.0), std::bit_cast<uint64_t>(d));
  }
}

}  // namespace
}  // namespace calidad
