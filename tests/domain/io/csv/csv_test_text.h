// What the CSV wing's tests share: the record engine's rows of a whole text,
// one random field of the quoting patterns that matter, and the rows Arrow's
// own CSV reader (the reader the program used before) gives for a text.
#pragma once

#include <arrow/api.h>
#include <arrow/csv/api.h>
#include <arrow/io/api.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/io/csv/csv_records.h"

namespace calidad::csv_test {

using Rows = std::vector<std::vector<std::string>>;

// The engine's rows of a whole text ("<null>" for an empty field).
inline Rows engine_rows(std::string_view text, char sep, int32_t ncols, CsvBlockParse* outcome = nullptr) {
  CsvBlockFields fields;
  const CsvBlockParse parsed = parse_block(text, sep, ncols, fields);
  if (outcome != nullptr) *outcome = parsed;
  std::string scratch;
  scratch.reserve(text.size());
  Rows rows(static_cast<size_t>(parsed.rows));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t j = 0; j < static_cast<size_t>(ncols); ++j) {
      const std::string_view v =
          field_value(text, fields.field(static_cast<int64_t>(r), static_cast<int32_t>(j)), scratch);
      rows[r].push_back(v.empty() ? "<null>" : std::string(v));
    }
  }
  return rows;
}

// One random field: empty, quoted empty, plain, a quote inside an unquoted
// field, or quoted around separators, doubled quotes and LF, CR and CR LF
// line breaks, sometimes with text after the closing quote. `pick(n)` draws
// in [0, n); values of 5 and above give "c".
inline std::string random_field(const std::function<int(int)>& pick, char sep) {
  switch (pick(6)) {
    case 0: return "";
    case 1: return "\"\"";
    case 2: return "ab";
    case 3: return "x\"y";
    case 4: {
      std::string field = "\"";
      for (int k = pick(6); k > 0; --k) {
        const char* parts[] = {"a", "\"\"", nullptr, "\n", "\r", "\r\n"};
        const int p = pick(6);
        field += p == 2 ? std::string(1, sep) : std::string(parts[p]);
      }
      field += '"';
      if (pick(4) == 0) field += "z";
      return field;
    }
    default: return "c";
  }
}

// Arrow's reader on `input`, every named column as text, an empty field null.
inline std::shared_ptr<arrow::Table> arrow_read_as_text(std::shared_ptr<arrow::io::InputStream> input, char sep,
                                                        const std::vector<std::string>& names) {
  auto parse = arrow::csv::ParseOptions::Defaults();
  parse.delimiter = sep;
  parse.newlines_in_values = true;
  auto convert = arrow::csv::ConvertOptions::Defaults();
  for (const auto& name : names) convert.column_types[name] = arrow::utf8();
  convert.null_values = {""};
  convert.strings_can_be_null = true;
  convert.quoted_strings_can_be_null = true;
  return arrow::csv::TableReader::Make(arrow::io::default_io_context(), std::move(input),
                                       arrow::csv::ReadOptions::Defaults(), parse, convert)
      .ValueOrDie()
      ->Read()
      .ValueOrDie();
}

// Column `j` of an Arrow table of text, as strings ("<null>" for a null).
inline std::vector<std::string> arrow_column_texts(const arrow::Table& table, int j) {
  const auto whole = arrow::Concatenate(table.column(j)->chunks()).ValueOrDie();
  const auto& column = static_cast<const arrow::StringArray&>(*whole);
  std::vector<std::string> texts;
  for (int64_t i = 0; i < column.length(); ++i)
    texts.push_back(column.IsNull(i) ? "<null>" : std::string(column.GetView(i)));
  return texts;
}

}  // namespace calidad::csv_test
