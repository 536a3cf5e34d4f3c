// Separator detection over text samples.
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

}  // namespace
}  // namespace calidad
