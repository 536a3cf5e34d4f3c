// The streaming read hands back what it produced, owned by the result: text
// columns as read, the outcome of every column converted on the way, and the
// full text of each column whose conversion failed.
#include "domain/io/csv/csv_reader.h"

#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace calidad {
namespace {

// The column's values as text, "<null>" for null.
std::vector<std::string> texts_of(const Frame& df, int col) {
  std::vector<std::string> out;
  const TextView t = df.text(col);
  for (int64_t i = 0; i < df.num_rows(); ++i) out.push_back(t.is_null(i) ? "<null>" : std::string(t[i]));
  return out;
}

TEST(CsvStreamingRead, TheResultOwnsTextAndConversionOutcomes) {
  // Blocks of a few rows: "numero" fails in a later block than its first,
  // "fecha" in its first row.
  std::string csv = "id;importe;numero;fecha;numero\n";
  std::vector<std::string> ids, numeros, segundos;
  std::string importes = "[";
  for (int i = 0; i < 40; ++i) {
    ids.push_back("A" + std::to_string(i));
    numeros.push_back(i == 30 ? "3.0" : std::to_string(i));
    segundos.push_back(std::to_string(-i));
    csv += ids.back() + ";" + std::to_string(i) + ".5;" + numeros.back() + ";x;" + segundos.back() + "\n";
    importes += (i > 0 ? ", " : "") + std::to_string(i) + ".5";
  }
  importes += "]";
  test::TempDir dir;
  const auto path = dir / "f.csv";
  test::write_file(path, csv);
  CsvReadOptions options;
  options.block_size = 64;

  // The reader is a temporary, gone before the result is looked at.
  CsvReadResult read = CsvStreamingRead(path, CsvFormat{Charset::kUtf8, "utf-8", ';'}, options)
                           .read({{Target::kDecimal, "importe"},
                                  {Target::kCategoria, "importe"},  // the column's first target counts
                                  {Target::kEntero, "numero"},      // the first column of the name
                                  {Target::kFecha, "fecha"},
                                  {Target::kEntero, "ausente"}});

  const Frame& df = read.frame;
  ASSERT_EQ(df.num_rows(), 40);
  EXPECT_EQ(df.column_names(), (std::vector<std::string>{"id", "importe", "numero", "fecha", "numero"}));
  ASSERT_EQ(read.converted.size(), 3u);

  CsvConvertedColumn& importe = read.converted.at(1);
  ASSERT_FALSE(importe.failed());
  ASSERT_NE(importe.numbers, nullptr);
  EXPECT_TRUE(importe.numbers->finish()->Equals(
      *arrow::json::ArrayFromJSONString(arrow::float64(), importes).ValueOrDie()));

  EXPECT_TRUE(read.converted.at(2).failed());
  EXPECT_TRUE(read.converted.at(3).failed());
  EXPECT_EQ(texts_of(df, 2), numeros);  // read again: every row, not only those from the failure on
  EXPECT_EQ(texts_of(df, 3), std::vector<std::string>(40, "x"));
  EXPECT_EQ(texts_of(df, 0), ids);
  EXPECT_EQ(texts_of(df, 4), segundos);
}

// A transcoded read one byte longer than asked for keeps that byte for the
// next read. When it is the "\n" of a CR LF, handed on alone it would be
// the whole next buffer, which the reader drops as the rest of the line end
// and then takes as the end of the file: every later row would be lost
// without an error. Blocks of 64 bytes; the first 64 bytes of the file end
// in CR LF and hold one character that becomes two bytes.
TEST(CsvStreamingRead, ACarriageReturnLineFeedSplitByTranscodingLosesNoRow) {
  struct Case {
    const char* name;
    Charset charset;
    std::string accented;  // one character, in the file's encoding
  };
  const Case cases[] = {
      {"windows-1252", Charset::kWindows1252, "\xe9"},
      {"ISO-8859-1", Charset::kLatin1, "\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string csv = "id;nombre\r\n";
    csv += "1;Jos" + c.accented + std::string(45, 'x') + "\r\n";
    ASSERT_EQ(csv.size(), 64u);
    std::vector<std::string> nombres = {"José" + std::string(45, 'x')};
    for (int i = 2; i <= 40; ++i) {
      csv += std::to_string(i) + ";n" + std::to_string(i) + "\r\n";
      nombres.push_back("n" + std::to_string(i));
    }
    test::TempDir dir;
    const auto path = dir / "f.csv";
    test::write_file(path, csv);
    CsvReadOptions options;
    options.block_size = 64;
    const CsvReadResult read = CsvStreamingRead(path, CsvFormat{c.charset, c.name, ';'}, options).read({});
    ASSERT_EQ(read.frame.num_rows(), 40);
    EXPECT_EQ(texts_of(read.frame, 1), nombres);
  }
}

}  // namespace
}  // namespace calidad

