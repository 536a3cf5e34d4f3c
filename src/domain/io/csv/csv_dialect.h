#ifndef CALIDAD_DOMAIN_IO_CSV_CSV_DIALECT_H_
#define CALIDAD_DOMAIN_IO_CSV_CSV_DIALECT_H_

// Record structure of CSV text and the separator detector.
//
// CsvRecordScanner splits UTF-8 CSV text into records the way the CSV
// reader does (RFC 4180): a field that starts with a double quote is quoted
// until the closing quote, a doubled quote inside it is one quote, and
// separators and line breaks inside it are data; LF, CR LF and CR end a
// record; empty lines are no records. It keeps its state between feed()
// calls, so text may arrive in chunks.
//
// detect_separator picks the separator of a text sample: the candidate
// under which every complete record of the sample has the same number of
// fields, at least two; among several such candidates the one giving most
// fields wins, and a tie goes to the earlier candidate in
// SEPARADORES_CANDIDATOS. When no candidate is that regular, records with
// fewer fields than the header are allowed (a last line cut short, a footer,
// trailing empty fields left out): the header must have at least two
// fields, no record more than the header, and at least one record after it
// as many; the candidate with most such full records wins, then most
// fields, then the earlier one. A sample holding a NUL character (binary
// data, UTF-16 read byte by byte) gets no such allowance. No candidate
// fits: nullopt.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calidad {

// Candidate separators, in order of preference on a tie.
inline constexpr std::array<char, 5> SEPARADORES_CANDIDATOS = {';', ',', '\t', '|', ':'};

class CsvRecordScanner {
 public:
  explicit CsvRecordScanner(char separator) : sep_(separator) {}

  // Scans `text`. For each record that ends inside it, calls
  // on_record(fields, end, line): the record's field count, the index in
  // `text` just past the character that ended it, and the 1-based line of
  // the file on which it began. on_record returns false to stop at once;
  // feed then returns false too.
  template <typename OnRecord>
  bool feed(std::string_view text, OnRecord&& on_record);

  // End of text: emits a last record that has no line break after it.
  // Returns false when the text ends inside a quoted field.
  template <typename OnRecord>
  bool finish(OnRecord&& on_record);

  // Line on which the record under way began (after finish() failed: the
  // line of the quoted field left open).
  int64_t record_line() const { return record_line_; }
  // Whether the text fed so far ends inside a quoted field.
  bool in_quoted_field() const { return state_ == State::kQuoted; }

 private:
  enum class State : uint8_t { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  char sep_;
  State state_ = State::kFieldStart;
  int32_t separators_ = 0;    // separators seen in the current record
  bool has_content_ = false;  // the current record is not an empty line
  bool after_cr_ = false;     // the previous character was a CR
  int64_t line_ = 1;          // line of the next character
  int64_t record_line_ = 1;   // line on which the current record began
};

// Completes records that have fewer fields than the header, as the common
// data-frame readers read them: the separators a record lacks are added at
// its end (before its line break), so its missing trailing fields are empty,
// that is null. Records with as many fields or more pass unchanged (more
// fields stay the reader's error). Text may arrive in chunks; the output is
// the input with the separators added.
class ShortRecordPadder {
 public:
  // `fields`: the header's field count, or 0 to take it from the first
  // record of the text (the header).
  ShortRecordPadder(char separator, int32_t fields) : scanner_(separator), sep_(separator), fields_(fields) {}

  // Appends `text`, completed, to `out`. Returns whether a record was padded.
  bool feed(std::string_view text, std::string& out);
  // End of text: completes a last record without a line break.
  bool finish(std::string& out);

 private:
  CsvRecordScanner scanner_;
  char sep_;
  int32_t fields_;
};

// Whether the text ends inside a quoted field, under the same rules as
// CsvRecordScanner but looking only at the quote characters (found with
// memchr), so that a whole file can be checked at little cost.
class QuoteTracker {
 public:
  explicit QuoteTracker(char separator) : sep_(separator) {}
  void feed(const char* data, int64_t size);
  // After the last feed: the text ended inside a quoted field.
  bool open_at_end() const { return inside_ && !pending_quote_; }

 private:
  char sep_;
  bool inside_ = false;         // inside a quoted field
  bool pending_quote_ = false;  // inside, a quote ended the last chunk: closing or doubled
  char last_ = '\n';            // last character fed (start of text counts as a line start)
};

// The separator of a sample of decoded text (see above). `complete` tells
// whether the sample is the whole file: when it is not, the last record may
// be cut short and is ignored; when it is, a quote left open fails the
// candidate.
std::optional<char> detect_separator(std::string_view sample, bool complete);

// ---- implementation -------------------------------------------------------

template <typename OnRecord>
bool CsvRecordScanner::feed(std::string_view text, OnRecord&& on_record) {
  const int64_t n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n; ++i) {
    const char c = text[static_cast<size_t>(i)];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // the LF of a CR LF pair, already counted
    }
    if (c == '\n' || c == '\r') {
      ++line_;
      after_cr_ = c == '\r';
      if (state_ == State::kQuoted) continue;  // a line break inside a quoted field
      const bool emit = has_content_;
      const int32_t fields = separators_ + 1;
      const int64_t began = record_line_;
      state_ = State::kFieldStart;
      separators_ = 0;
      has_content_ = false;
      record_line_ = line_;
      if (emit && !on_record(fields, i + 1, began)) return false;
      continue;
    }
    switch (state_) {
      case State::kQuoted:
        if (c == '"') state_ = State::kQuoteInQuoted;
        break;
      case State::kFieldStart:
      case State::kUnquoted:
      case State::kQuoteInQuoted:
        has_content_ = true;
        if (c == sep_) {
          ++separators_;
          state_ = State::kFieldStart;
        } else if (c == '"' && state_ != State::kUnquoted) {
          state_ = State::kQuoted;  // an opening quote, or the second of a doubled quote
        } else {
          state_ = State::kUnquoted;
        }
        break;
    }
  }
  return true;
}

template <typename OnRecord>
bool CsvRecordScanner::finish(OnRecord&& on_record) {
  if (state_ == State::kQuoted) return false;
  if (has_content_) {
    has_content_ = false;
    on_record(separators_ + 1, int64_t{0}, record_line_);
  }
  return true;
}

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CSV_CSV_DIALECT_H_
