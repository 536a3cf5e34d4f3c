#include "domain/io/csv/csv_dialect.h"

#include <cstring>

namespace calidad {

void QuoteTracker::feed(const char* data, int64_t size) {
  if (size <= 0) return;
  int64_t i = 0;
  if (pending_quote_) {
    // The quote that ended the last chunk inside a quoted field: a second
    // quote now makes it a doubled quote, anything else closed the field.
    pending_quote_ = false;
    if (data[0] == '"') {
      i = 1;
    } else {
      inside_ = false;
    }
  }
  while (i < size) {
    const auto* q = static_cast<const char*>(std::memchr(data + i, '"', static_cast<size_t>(size - i)));
    if (q == nullptr) break;
    const int64_t j = q - data;
    if (inside_) {
      if (j + 1 == size) {
        pending_quote_ = true;
        break;
      }
      if (data[j + 1] == '"') {
        i = j + 2;
        continue;
      }
      inside_ = false;
    } else {
      // A quote opens a quoted field only at the start of a field.
      const char prev = j > 0 ? data[j - 1] : last_;
      if (prev == sep_ || prev == '\n' || prev == '\r') inside_ = true;
    }
    i = j + 1;
  }
  last_ = data[size - 1];
}

// The rule follows the consistency idea of table-uniformity sniffers rather
// than character-frequency voting: a real separator splits the header and
// every row into the same number of fields once quoted fields are respected,
// while a character that also occurs in the data (a decimal comma, the colon
// of a time) splits the rows unevenly or the header not at all. Preferring
// the most fields keeps a separator whose character also happens to be
// spread evenly through a few fields from losing to a weaker candidate.
bool ShortRecordPadder::feed(std::string_view text, std::string& out) {
  bool padded = false;
  size_t copied = 0;
  scanner_.feed(text, [&](int32_t n, int64_t end, int64_t) {
    if (fields_ == 0) {
      fields_ = n;
    } else if (n < fields_) {
      // Before the character that ended it (the CR of a CR LF).
      const auto at = static_cast<size_t>(end - 1);
      out.append(text.substr(copied, at - copied));
      out.append(static_cast<size_t>(fields_ - n), sep_);
      copied = at;
      padded = true;
    }
    return true;
  });
  out.append(text.substr(copied));
  return padded;
}

bool ShortRecordPadder::finish(std::string& out) {
  bool padded = false;
  scanner_.finish([&](int32_t n, int64_t, int64_t) {
    if (fields_ != 0 && n < fields_) {
      out.append(static_cast<size_t>(fields_ - n), sep_);
      padded = true;
    }
    return true;
  });
  return padded;
}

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
