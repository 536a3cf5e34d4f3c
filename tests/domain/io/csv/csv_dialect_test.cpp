// Record scanning and separator detection over text samples.
#include "domain/io/csv/csv_dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calidad {
namespace {

struct SeparatorCase {
  const char* name;
  std::string sample;
  bool complete;
  std::optional<char> expected;
};

TEST(DetectSeparator, PicksTheConsistentCandidate) {
  const std::vector<SeparatorCase> cases = {
      {"semicolon", "a;b;c\n1;2;3\n4;5;6\n", true, ';'},
      {"comma", "a,b,c\n1,2,3\n", true, ','},
      {"tab", "a\tb\n1\t2\n", true, '\t'},
      {"bar", "a|b|c\n1|2|3\n", true, '|'},
      {"colon", "a:b\n1:2\n", true, ':'},
      {"header only", "tipo;numero;fecha", true, ';'},
      {"decimal commas inside a semicolon file", "a;b;c\n1,5;2,5;3\n4,1;5;6,2\n", true, ';'},
      {"times inside a comma file", "id,hora\n1,10:30\n2,11:45\n", true, ','},
      {"quoted separators", "a,b\n\"x,y\",2\n\"p,q,r\",3\n", true, ','},
      {"quoted line break and doubled quote", "a;b\n\"line\nbreak\";\"say \"\"hi\"\"\"\n3;4\n", true, ';'},
      {"more fields wins", "a;b;c:d\n1;2;3:4\n", true, ';'},
      {"more fields wins over order", "a;b,c,d\n1;2,3,4\n", true, ','},
      {"tie goes to the earlier candidate", "a;b,c\n1;2,3\n", true, ';'},
      {"empty lines are no records", "a;b\n\n1;2\n\n", true, ';'},
      {"cut sample drops the last record", "a;b\n1;2\n3", false, ';'},
      {"cut sample inside a quoted field", "a;b\n1;\"long\ntext", false, ';'},
      {"open quote at the end of the file", "a;b\n1;\"never closed\n", true, std::nullopt},
      {"single column", "name\nx\ny\n", true, std::nullopt},
      {"ragged rows", "a;b\n1;2;3\n", true, std::nullopt},
      {"empty", "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_separator(c.sample, c.complete), c.expected);
  }
}

// Records with fewer fields than the header (a last line cut short, a
// footer, trailing empty fields left out) are allowed only when no
// candidate reads the sample as a regular table.
TEST(DetectSeparator, AllowsShortRecordsWhenNoCandidateIsRegular) {
  const std::vector<SeparatorCase> cases = {
      {"last line cut short", "a;b;c\n1;2;3\n4;5\n", true, ';'},
      {"footer line", "a;b;c\n1;2;3\n4;5;6\nTotal registros: 2\n", true, ';'},
      {"trailing empty fields left out", "a;b;c;d\n1;2;;\n3\n4;5\n6;7;8;9\n", true, ';'},
      {"short records in a cut sample", "a,b,c\n1,2,3\n4\n5,6", false, ','},
      // Under the colon the header has more fields, but no record after it
      // has as many: the semicolon reads full records.
      {"colons in the header only", "p: a;p: b;p: c\n1;2;3\n4;5\n", true, ';'},
      // The comma gives more fields, the semicolon more full records.
      {"most full records wins", "a;b,c,d\n1;2,3,4\n5;6\n7\n", true, ';'},
      {"a regular candidate wins over one with more fields", "a;b;c,d\n1;2;3,4\n5,6\n", true, ','},
      {"no full record after the header", "a;b;c\n1\n2;3\n", true, std::nullopt},
      {"a longer record still fails", "a;b\n1;2\n3\n4;5;6\n", true, std::nullopt},
      {"NUL characters: only a regular table", std::string("a,\0b\n1,2\n\0", 10), true, std::nullopt},
      {"NUL characters in a regular table", std::string("a,b\n1,\0\n", 8), true, ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_separator(c.sample, c.complete), c.expected);
  }
}

// Short records gain the separators they lack before their line break;
// others pass unchanged, however the text is cut into chunks.
TEST(ShortRecordPadder, CompletesRecordsWithFewerFields) {
  const struct {
    const char* name;
    int32_t fields;  // 0: from the header
    std::string text;
    std::string expected;
  } cases[] = {
      {"from the header", 0, "a;b;c\n1\n2;3\r\n4;5;6\n", "a;b;c\n1;;\n2;3;\r\n4;5;6\n"},
      {"a last record without a line break", 0, "a;b;c\n1;2", "a;b;c\n1;2;"},
      {"a CR alone ends a record", 0, "a;b\r1\r2;3\r", "a;b\r1;\r2;3\r"},
      {"quoted separators and line breaks are data", 0, "a;b;c\n\"x;\ny\"\n\"p\"\"\";q\n",
       "a;b;c\n\"x;\ny\";;\n\"p\"\"\";q;\n"},
      {"empty lines stay empty", 0, "a;b\n\n1\n\n", "a;b\n\n1;\n\n"},
      {"longer records pass unchanged", 0, "a;b\n1;2;3\n", "a;b\n1;2;3\n"},
      {"a given count, no header", 3, "1\n2;3;4\n", "1;;\n2;3;4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
      SCOPED_TRACE(chunk);
      ShortRecordPadder padder(';', c.fields);
      std::string out;
      bool padded = false;
      for (size_t i = 0; i < c.text.size(); i += chunk) {
        padded = padder.feed(std::string_view(c.text).substr(i, chunk), out) || padded;
      }
      padded = padder.finish(out) || padded;
      EXPECT_EQ(out, c.expected);
      EXPECT_EQ(padded, c.expected != c.text);
    }
  }
}

TEST(CsvRecordScanner, ReportsFieldsEndsAndLinesAcrossChunks) {
  const std::string text = "h1;h2\r\n\"a\r\nb\";2\n\n3;4;5\r6;7";
  struct Rec {
    int32_t fields;
    int64_t line;
    bool operator==(const Rec&) const = default;
  };
  const std::vector<Rec> expected = {{2, 1}, {2, 2}, {3, 5}, {2, 6}};
  for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    CsvRecordScanner scanner(';');
    std::vector<Rec> got;
    auto on = [&](int32_t f, int64_t, int64_t line) {
      got.push_back({f, line});
      return true;
    };
    for (size_t i = 0; i < text.size(); i += chunk) scanner.feed(std::string_view(text).substr(i, chunk), on);
    EXPECT_TRUE(scanner.finish(on));
    EXPECT_EQ(got, expected);
  }
}

TEST(CsvRecordScanner, EndIndexIsJustPastTheTerminator) {
  CsvRecordScanner scanner(',');
  std::vector<int64_t> ends;
  const std::string text = "a,b\r\nc,d\ne";
  scanner.feed(text, [&](int32_t, int64_t end, int64_t) {
    ends.push_back(end);
    return ends.size() < 2;
  });
  EXPECT_EQ(ends, (std::vector<int64_t>{4, 9}));
}

}  // namespace
}  // namespace calidad

namespace calidad {
namespace {

// The quote tracker agrees with the record scanner on whether a text ends
// inside a quoted field, however the text is cut into chunks.
TEST(QuoteTracker, AgreesWithTheScannerAtTheEnd) {
  const std::vector<std::string> texts = {
      "a;b\n1;2\n",       "a;\"b",         "a;\"b\"\"",      "a;\"b\"\"\"",  "12\" pipe;x\n",
      "\"x\"\n\"y",        "a;\"b\"c\"",    "\"\"\"",         "\"\"",         "x;\"multi\nline\";z\n\"",
      "a;b\r\"c;d\"\r\n", "a\"b;\"c\"\"\"", "a;\"\";\"\"\"\"",
  };
  for (const auto& text : texts) {
    CsvRecordScanner scanner(';');
    scanner.feed(text, [](int32_t, int64_t, int64_t) { return true; });
    const bool open = !scanner.finish([](int32_t, int64_t, int64_t) { return true; });
    for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
      SCOPED_TRACE(text + " / chunk " + std::to_string(chunk));
      QuoteTracker tracker(';');
      for (size_t i = 0; i < text.size(); i += chunk) {
        tracker.feed(text.data() + i, static_cast<int64_t>(std::min(chunk, text.size() - i)));
      }
      EXPECT_EQ(tracker.open_at_end(), open);
    }
  }
}

}  // namespace
}  // namespace calidad
