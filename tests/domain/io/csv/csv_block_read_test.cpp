// The block read: cutting the text at record boundaries must agree with
// Arrow's own reading of the same text (a disagreement loses or merges
// rows), the blocks must come back in order whatever thread parsed them,
// and the first failure in the text is the one reported.
#include "domain/io/csv/csv_block_read.h"

#include <arrow/csv/chunker.h>
#include <arrow/csv/parser.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace calidad {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::shared_ptr<arrow::io::InputStream> stream_of(const std::string& text) {
  return std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(text));
}

// Arrow's parse of the whole text at once, as rows of fields ("<null>" for
// an empty field), the header left out.
Rows arrow_rows(const std::string& text, char sep, int32_t ncols) {
  arrow::csv::BlockParser parser(csv_parse_options(sep, std::make_shared<InvalidRowLog>()), ncols);
  Rows rows;
  std::string_view data(text);
  while (!data.empty()) {
    uint32_t used = 0;
    EXPECT_TRUE(parser.ParseFinal(data, &used).ok());
    if (used == 0) break;
    data.remove_prefix(used);
    const size_t first = rows.size();
    rows.resize(first + static_cast<size_t>(parser.num_rows()));
    for (int32_t j = 0; j < ncols; ++j) {
      size_t r = first;
      EXPECT_TRUE(parser
                      .VisitColumn(j,
                                   [&](const uint8_t* v, uint32_t size, bool) {
                                     rows[r++].push_back(size == 0 ? "<null>"
                                                                   : std::string(reinterpret_cast<const char*>(v), size));
                                     return arrow::Status::OK();
                                   })
                      .ok());
    }
  }
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// The block read's rows, every column as text; `blocks` counts the data
// blocks handed on.
Rows block_rows(const std::string& text, char sep, int32_t ncols, int64_t block_size, bool threads,
                CsvBlockFailure& failure, int* blocks = nullptr) {
  CsvBlockRead read(stream_of(text), sep, block_size, std::vector<std::optional<Target>>(static_cast<size_t>(ncols)),
                    threads, arrow::default_memory_pool());
  Rows rows;
  int handed = 0;
  failure = read.run([&](CsvBlockPieces& block) {
    ++handed;
    const size_t first = rows.size();
    rows.resize(first + static_cast<size_t>(block.rows));
    for (const CsvColumnPiece& piece : block.columns) {
      const auto& t = static_cast<const arrow::StringArray&>(*piece.text);
      EXPECT_EQ(t.length(), block.rows);
      for (int64_t i = 0; i < t.length(); ++i) {
        rows[first + static_cast<size_t>(i)].push_back(t.IsNull(i) ? "<null>" : std::string(t.GetView(i)));
      }
    }
  });
  if (blocks != nullptr) *blocks = handed;
  return rows;
}

// Random CSV texts of `ncols` fields a record: fields plain, empty, or
// quoted around separators, doubled quotes and line breaks; quotes inside
// unquoted fields and text after a closing quote; LF, CR LF and CR line
// ends; empty lines; sometimes no line break at the end. `longest` gets the
// longest stretch from one line break to the next record's end.
std::string random_csv(std::mt19937& rng, char sep, int ncols, int records, size_t& longest) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* line_ends[] = {"\n", "\r\n", "\r"};
  std::string text;
  longest = 0;
  for (int r = 0; r < records; ++r) {
    size_t start = text.size();
    while (pick(5) == 0) {
      text += line_ends[pick(3)];  // an empty line
      if (r > 0 && pick(2) == 0) start = text.size();
    }
    for (int j = 0; j < ncols; ++j) {
      if (j > 0) text += sep;
      switch (pick(6)) {
        case 0: break;  // empty
        case 1: text += "\"\""; break;  // quoted empty
        case 2: text += "ab"; break;
        case 3: text += "x\"y"; break;  // a quote inside an unquoted field
        case 4: {
          text += '"';
          for (int k = pick(6); k > 0; --k) {
            const char* parts[] = {"a", "\"\"", nullptr, "\n", "\r", "\r\n"};
            const int p = pick(6);
            text += p == 2 ? std::string(1, sep) : std::string(parts[p]);
          }
          text += '"';
          if (pick(4) == 0) text += "z";  // text after the closing quote
          break;
        }
        default: text += "c"; break;
      }
    }
    if (r + 1 < records || pick(3) != 0) text += line_ends[pick(3)];
    longest = std::max(longest, text.size() - start);
  }
  return text;
}

TEST(LastRecordEnd, AgreesWithArrowsChunker) {
  std::mt19937 rng(20240611);
  const char alphabet[] = {'a', ';', '"', '"', '\n', '\r', 'b'};
  for (const char sep : {';', ','}) {
    arrow::csv::ParseOptions options = csv_parse_options(sep, std::make_shared<InvalidRowLog>());
    auto chunker = arrow::csv::MakeChunker(options);
    for (int t = 0; t < 20000; ++t) {
      std::string text;
      for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += alphabet[rng() % sizeof(alphabet)];
      std::shared_ptr<arrow::Buffer> whole, partial;
      ASSERT_TRUE(chunker->Process(arrow::Buffer::FromString(text), &whole, &partial).ok());
      const RecordEnd got = last_record_end(text, sep);
      ASSERT_EQ(got.end, static_cast<size_t>(whole->size())) << testing::PrintToString(text);
    }
  }
}

TEST(LastRecordEnd, TellsAQuotedFieldLeftOpen) {
  const struct {
    const char* text;
    size_t end;
    bool open_quote;
  } cases[] = {
      {"", 0, false},
      {"a;b", 0, false},
      {"a;b\n", 4, false},
      {"a;b\r\n", 5, false},
      {"a;b\r", 4, false},  // a CR whose LF may follow in the next text
      {"a\r", 2, false},
      {"a;\"b\nc\"\nd", 8, false},
      {"a;\"b\nc", 0, true},
      {"x\n\"a\"\"\n", 2, true},    // a doubled quote does not close the field
      {"x\n\"a\"\"\"\n", 8, false},
      {"x\ny\"z\n", 6, false},      // a quote inside an unquoted field is data
      {"x\n\"ab\"", 2, false},      // a closing quote at the very end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const RecordEnd got = last_record_end(c.text, ';');
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.open_quote, c.open_quote);
  }
}

// Random texts cut into blocks and parsed block by block give the rows
// Arrow's parser gives for the whole text, on one thread or the pool.
TEST(CsvBlockRead, BlocksReadAsArrowReadsTheWholeText) {
  std::mt19937 rng(7);
  int multi_block = 0;
  for (int t = 0; t < 1500; ++t) {
    const char sep = t % 3 == 0 ? ',' : ';';
    const int ncols = 1 + t % 4;
    size_t longest = 0;
    const std::string text = random_csv(rng, sep, ncols, 1 + static_cast<int>(rng() % 40), longest);
    const auto block_size = static_cast<int64_t>(longest + rng() % 24);
    SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block_size));
    const Rows expected = arrow_rows(text, sep, ncols);
    for (const bool threads : {false, true}) {
      CsvBlockFailure failure;
      int blocks = 0;
      const Rows got = block_rows(text, sep, ncols, block_size, threads, failure, &blocks);
      ASSERT_TRUE(failure.status.ok()) << failure.status.ToString();
      ASSERT_EQ(got, expected);
      multi_block += blocks > 1 ? 1 : 0;
    }
  }
  EXPECT_GT(multi_block, 1000) << "most texts span several blocks";
}

// Cases the random texts may miss, in blocks of 8 bytes.
TEST(CsvBlockRead, EdgesOfBlocks) {
  const struct {
    const char* name;
    std::string text;
    int32_t ncols;
    Rows rows;
  } cases[] = {
      {"a CR LF split by a cut", "h;i\r\n" "abc;def\r\n" "g;h\r\n", 2, {{"abc", "def"}, {"g", "h"}}},
      {"a block of empty lines only", "h;i\n1;2\n\n\n\n\n\n\n\n\n\n\n3;4\n", 2, {{"1", "2"}, {"3", "4"}}},
      {"no line break at the end", "h;i\n1;2\n3;4", 2, {{"1", "2"}, {"3", "4"}}},
      {"one column", "h\nx\n\ny\n\"\"\nz", 1, {{"x"}, {"y"}, {"<null>"}, {"z"}}},
      {"header only", "h;i\n", 2, {}},
      {"header without a line break", "h;i", 2, {}},
      {"CR line ends", "h\r1\r2\r\r3\r", 1, {{"1"}, {"2"}, {"3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool threads : {false, true}) {
      CsvBlockFailure failure;
      const Rows got = block_rows(c.text, ';', c.ncols, 8, threads, failure);
      ASSERT_TRUE(failure.status.ok()) << failure.status.ToString();
      EXPECT_EQ(got, c.rows);
    }
  }
}

TEST(CsvBlockCutter, NoBlockStartsWithTheLineFeedOfACarriageReturn) {
  // Blocks of 6 bytes: the first data block's window ends on the CR.
  const std::string text = "h\r\nab;c\r\nd\r\n";
  CsvBlockCutter cutter(stream_of(text), ';', 6);
  std::vector<std::string> blocks;
  while (true) {
    auto block = cutter.next();
    ASSERT_TRUE(block.ok()) << block.status().ToString();
    if (block->last) break;
    blocks.push_back(block->text->ToString());
    EXPECT_EQ(block->end, static_cast<int64_t>(blocks.size() == 1 ? 3 : blocks.size() == 2 ? 9 : 12));
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"h\r\n", "ab;c\r\n", "d\r\n"}));
}

// The first failure in the text ends the read; blocks before it are handed
// on, none after it.
TEST(CsvBlockRead, TheFirstFailureInTheTextEndsTheRead) {
  std::string rows_before;
  for (int i = 0; i < 50; ++i) rows_before += std::to_string(i) + ";x\n";
  const struct {
    const char* name;
    std::string text;
    bool in_block;
    int32_t expected, actual;  // a field count failure, else 0
    const char* message;       // found in the status message
  } cases[] = {
      {"field count in a later block", "h;i\n" + rows_before + "1;2;3\n" + rows_before, true, 2, 3, ""},
      {"field count before a quote left open", "h;i\n" + rows_before + "1;2;3\n" + rows_before + "\"open\n", true, 2,
       3, ""},
      {"quote left open at the end", "h;i\n" + rows_before + "1;\"open\n2;3\n", false, 0, 0,
       "comillas sin cerrar al final del fichero"},
      {"a record longer than a block", "h;i\n" + rows_before + "1;" + std::string(100, 'x') + "\n" + rows_before,
       false, 0, 0, "el registro no cabe en un bloque"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool threads : {false, true}) {
      CsvBlockFailure failure;
      const Rows got = block_rows(c.text, ';', 2, 64, threads, failure);
      ASSERT_FALSE(failure.status.ok());
      EXPECT_EQ(failure.in_block, c.in_block);
      EXPECT_NE(failure.status.message().find(c.message), std::string::npos) << failure.status.ToString();
      if (c.expected > 0) {
        ASSERT_NE(failure.rows, nullptr);
        EXPECT_TRUE(failure.rows->seen);
        EXPECT_EQ(failure.rows->expected, c.expected);
        EXPECT_EQ(failure.rows->actual, c.actual);
      }
      // Every row handed on comes before the failure, in order.
      ASSERT_LE(got.size(), 50u);
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i][0], std::to_string(i));
    }
  }
}

// A column to convert: converted block by block while it converts; a
// failure in the first block keeps that block's text and asks the later
// blocks for theirs; a failure further on keeps nothing.
TEST(CsvBlockRead, ColumnsToConvertComeAsConvertersOrText) {
  std::string text = "n;m\n";
  for (int i = 0; i < 60; ++i) text += std::to_string(i) + ";" + (i == 0 ? "x" : std::to_string(i)) + "\n";
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads);
    CsvBlockRead read(stream_of(text), ';', 32, {Target::kEntero, Target::kEntero}, threads,
                      arrow::default_memory_pool());
    NumberColumnConverter n(Target::kEntero);
    std::vector<std::string> m;
    bool converted_late = false;
    int blocks = 0;
    const CsvBlockFailure failure = read.run([&](CsvBlockPieces& block) {
      ++blocks;
      ASSERT_NE(block.columns[0].numbers, nullptr);
      n.append(*block.columns[0].numbers);
      const CsvColumnPiece& piece = block.columns[1];
      if (blocks == 1) {
        // The caller, seeing the failure in the first rows, wants the text.
        ASSERT_EQ(piece.numbers, nullptr);
        ASSERT_NE(piece.text, nullptr);
        read.stop_converting(1, true);
      }
      if (piece.numbers) {
        // Parsed on a worker before the failure was known: the caller
        // would read the column again.
        converted_late = true;
        return;
      }
      ASSERT_NE(piece.text, nullptr);
      const auto& t = static_cast<const arrow::StringArray&>(*piece.text);
      for (int64_t i = 0; i < t.length(); ++i) m.emplace_back(t.GetView(i));
    });
    ASSERT_TRUE(failure.status.ok());
    EXPECT_GT(blocks, 3);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.length(), 60);
    if (!threads) EXPECT_FALSE(converted_late);
    if (!converted_late) {
      ASSERT_EQ(m.size(), 60u);
      EXPECT_EQ(m[0], "x");
      EXPECT_EQ(m[59], "59");
    }
  }
}

}  // namespace
}  // namespace calidad
