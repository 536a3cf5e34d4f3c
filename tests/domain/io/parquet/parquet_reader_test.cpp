// The Parquet reader on files written by Arrow, and on footers whose row
// counts were changed afterwards the way a damaged or hostile file would be.
#include "domain/io/parquet/parquet_reader.h"

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>

#include <mutex>
#include <arrow/util/compression.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

constexpr int64_t ROWS = 1000;

// A table of ROWS rows: an integer key and a text, written in row groups of
// `group_rows` with `codec`.
void write_table(const fs::path& path, int64_t group_rows = ROWS,
                 parquet::Compression::type codec = parquet::Compression::UNCOMPRESSED) {
  arrow::Int64Builder ids;
  arrow::StringBuilder texts;
  for (int64_t i = 0; i < ROWS; ++i) {
    ASSERT_TRUE(ids.Append(i * 7).ok());
    ASSERT_TRUE(texts.Append("fila " + std::to_string(i)).ok());
  }
  std::shared_ptr<arrow::Array> a, b;
  ASSERT_TRUE(ids.Finish(&a).ok());
  ASSERT_TRUE(texts.Finish(&b).ok());
  const auto table = arrow::Table::Make(
      arrow::schema({arrow::field("id", arrow::int64()), arrow::field("texto", arrow::utf8())}), {a, b});
  auto out = arrow::io::FileOutputStream::Open(path_to_utf8(path));
  ASSERT_TRUE(out.ok());
  const auto props = parquet::WriterProperties::Builder().compression(codec)->build();
  const auto written = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), *out, group_rows, props);
  ASSERT_TRUE(written.ok()) << written.ToString();
  ASSERT_TRUE((*out)->Close().ok());
}

// The footer's counts equal to ROWS at the positions in `which` (file,
// chunk 1, chunk 2, group) become `value`; returns how many there were.
size_t patch_counts(const fs::path& path, int64_t value, const std::vector<size_t>& which) {
  return test::rewrite_parquet_row_counts(path, ROWS, value, which);
}

std::string read_error(const fs::path& path) {
  try {
    read_parquet(path);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(sin error)";
}

TEST(ParquetReader, ReadsColumnsWithTheirTypesAcrossRowGroups) {
  test::TempDir dir;
  // One row group or many; the column read in one batch or in batches that
  // end inside row groups and are joined.
  for (const auto& [group_rows, batch_rows] : {std::pair<int64_t, int64_t>{ROWS, PARQUET_BATCH_ROWS},
                                               {64, PARQUET_BATCH_ROWS}, {64, 100}, {ROWS, 7}}) {
    SCOPED_TRACE("row groups of " + std::to_string(group_rows) + ", batches of " + std::to_string(batch_rows));
    write_table(dir / "t.parquet", group_rows);
    const Frame f = read_parquet(dir / "t.parquet", ParquetReadOptions{batch_rows});
    ASSERT_EQ(f.num_rows(), ROWS);
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"id", "texto"}));
    EXPECT_EQ(f.kind(0), Kind::kInteger);
    EXPECT_EQ(f.kind(1), Kind::kText);
    for (int64_t i = 0; i < ROWS; ++i) {
      ASSERT_EQ(f.integers(0)[i], i * 7) << "row " << i;
      ASSERT_EQ(f.text(1)[i], "fila " + std::to_string(i)) << "row " << i;
    }
  }
}

// Every codec of the Parquet format that Arrow implements, Hadoop-framed
// LZ4 and raw LZ4 both: an Arrow built without one refuses such files
// ("Support for codec '...' not built").
TEST(ParquetReader, ReadsFilesOfEveryCodec) {
  test::TempDir dir;
  for (const auto codec : {parquet::Compression::UNCOMPRESSED, parquet::Compression::SNAPPY,
                           parquet::Compression::GZIP, parquet::Compression::BROTLI,
                           parquet::Compression::LZ4_HADOOP, parquet::Compression::LZ4,
                           parquet::Compression::ZSTD}) {
    SCOPED_TRACE(arrow::util::Codec::GetCodecAsString(codec));
    ASSERT_NO_FATAL_FAILURE(write_table(dir / "t.parquet", 64, codec));
    const Frame f = read_parquet(dir / "t.parquet");
    ASSERT_EQ(f.num_rows(), ROWS);
    EXPECT_EQ(f.integers(0)[ROWS - 1], (ROWS - 1) * 7);
    EXPECT_EQ(f.text(1)[ROWS - 1], "fila 999");
  }
}

// The column hook sees every column once, may replace it, and fails the
// read by throwing.
TEST(ParquetReader, TheColumnHookSeesEachColumnAndMayReplaceIt) {
  test::TempDir dir;
  write_table(dir / "t.parquet");
  std::mutex mutex;
  std::vector<std::string> seen;
  ParquetReadOptions options;
  options.on_column = [&](Frame& column) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(column.column_name(0));
    }
    if (column.column_name(0) == "id") column = FrameBuilder().text("id", std::vector<std::optional<std::string>>(ROWS, "x")).build();
  };
  const Frame f = read_parquet(dir / "t.parquet", options);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "texto"}));
  EXPECT_EQ(f.kind(0), Kind::kText);
  EXPECT_EQ(f.text(0)[ROWS - 1], "x");
  EXPECT_EQ(f.text(1)[ROWS - 1], "fila 999");

  options.on_column = [](Frame& column) {
    if (column.column_name(0) == "texto") throw ValueError("no se admite 'texto'");
  };
  try {
    read_parquet(dir / "t.parquet", options);
    FAIL() << "the hook's failure did not fail the read";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "no se admite 'texto'");
  }
}

// The footer names the row count in three kinds of place: the file's
// count first, then each column chunk's count of values, then the row
// group's count. Changing any of them (2^40 is what a hostile file would
// claim) is refused before any column is read.
TEST(ParquetReader, FooterRowCountsThatCannotBeTrueAreRefused) {
  test::TempDir dir;
  const int64_t HUGE = int64_t{1} << 40;
  struct Case {
    const char* what;
    int64_t value;
    std::vector<size_t> which;  // occurrences among file, chunk 1, chunk 2, group
    std::string error;
  };
  const std::string pie = "el pie del fichero Parquet no es coherente: ";
  const std::vector<Case> cases = {
      {"the row group alone", HUGE, {3},
       pie + "sus grupos de filas declaran más filas que el fichero (1000)"},
      {"the file alone", HUGE, {0}, pie + "declara 1099511627776 filas y sus grupos de filas 1000"},
      {"file and row group", HUGE, {0, 3},
       pie + "el grupo de filas 1 declara 1099511627776 filas y su columna 1 solo 1000 valores"},
      {"every count", HUGE, {0, 1, 2, 3},
       pie + "declara 1099511627776 filas de 2 columnas en {size} bytes, más de las que el fichero puede contener"},
      {"a negative count", -5, {0, 1, 2, 3}, pie + "declara -5 filas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "t.parquet";
    write_table(path);
    ASSERT_EQ(patch_counts(path, c.value, c.which), 4u);
    std::string expected = c.error;
    if (const size_t p = expected.find("{size}"); p != std::string::npos) {
      expected.replace(p, 6, std::to_string(fs::file_size(path)));
    }
    EXPECT_EQ(read_error(path), expected);
  }
}

// Counts that agree with each other and stay within the bound, but exceed
// what the pages hold: the column is read in bounded batches and comes up
// short, which fails the read instead of reserving room for the claim.
TEST(ParquetReader, ColumnsShorterThanTheFooterSaysFailTheRead) {
  test::TempDir dir;
  const fs::path path = dir / "t.parquet";
  write_table(path);
  // Within the cells a small file may declare (2 columns).
  const int64_t declared = PARQUET_CELLS_FLOOR / 2;
  ASSERT_EQ(patch_counts(path, declared, {0, 1, 2, 3}), 4u);
  EXPECT_EQ(read_error(path), "el fichero Parquet declara 8388608 filas pero la columna 'id' tiene 1000");
}

}  // namespace
}  // namespace calidad
