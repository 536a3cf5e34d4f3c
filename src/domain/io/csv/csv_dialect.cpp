#include "domain/io/csv/csv_dialect.h"


namespace calidad {

// The rule follows the consistency idea of table-uniformity sniffers rather
// than character-frequency voting: a real separator splits the header and
// every row into the same number of fields once quoted fields are respected,
// while a character that also occurs in the data (a decimal comma, the colon
// of a time) splits the rows unevenly or the header not at all. Preferring
// the most fields keeps a separator whose character also happens to be
// spread evenly through a few fields from losing to a weaker candidate.
std::optional<char> detect_separator(std::string_view sample, bool complete) {
  // What one candidate makes of the sample.
  struct Fit {
    int32_t header = 0;   // the first record's fields
    int64_t full = 0;     // records after it with as many
    int64_t short_ = 0;   // records after it with fewer
    bool longer = false;  // a record after it has more
  };
  auto fit_of = [&](char sep) {
    CsvRecordScanner scanner(sep);
    Fit fit;
    auto on_record = [&](int32_t n, int64_t, int64_t) {
      if (fit.header == 0) {
        fit.header = n;
      } else if (n == fit.header) {
        ++fit.full;
      } else if (n < fit.header) {
        ++fit.short_;
      } else {
        fit.longer = true;
        return false;
      }
      return true;
    };
    scanner.feed(sample, on_record);
    // A quote left open at the end of the whole file fits no reading.
    if (!fit.longer && complete && !scanner.finish(on_record)) fit.longer = true;
    return fit;
  };
  // NUL characters are no text (a UTF-16 file read a byte at a time, a
  // binary file): there only a regular table is trusted.
  const bool allow_short = sample.find('\0') == std::string_view::npos;
  std::optional<char> best;
  int32_t best_fields = 0;
  std::optional<char> best_relaxed;
  Fit relaxed;
  for (const char sep : SEPARADORES_CANDIDATOS) {
    const Fit fit = fit_of(sep);
    if (fit.longer || fit.header < 2) continue;
    if (fit.short_ == 0) {
      if (fit.header > best_fields) {
        best = sep;
        best_fields = fit.header;
      }
    } else if (allow_short && fit.full > 0 && (!best_relaxed || fit.full > relaxed.full ||
                                (fit.full == relaxed.full && fit.header > relaxed.header))) {
      best_relaxed = sep;
      relaxed = fit;
    }
  }
  return best ? best : best_relaxed;
}

}  // namespace calidad
