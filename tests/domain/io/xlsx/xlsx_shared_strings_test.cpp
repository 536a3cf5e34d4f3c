// The shared-string table: one string per item under the root, rich-text
// runs joined, phonetic runs left out, escapes decoded, every item bounded
// as a whole, and a missing part read as an empty table.
#include "domain/io/xlsx/xlsx_shared_strings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "domain/io/xlsx/xlsx_cells.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> all(const SharedStrings& strings) {
  std::vector<std::string> out;
  for (size_t i = 0; i < strings.size(); ++i) out.emplace_back(strings.at(i));
  return out;
}

// Each item of the shared-string table is one <si> under the root, whatever
// else a malformed table nests inside it: an item's text is never counted
// twice nor lost to a stray nested <si>.
TEST(XlsxSharedStrings, OneStringPerItemUnderTheRoot) {
  struct Case {
    std::string xml;
    std::vector<std::string> strings;
  };
  const std::vector<Case> cases = {
      {"<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si></sst>", {"a", "bc"}},
      {"<sst><si><t>a</t><rPh><t>fon</t></rPh><t>b</t></si></sst>", {"ab"}},
      {"<sst><si>fuera<t>a_x000D_b</t></si><si/></sst>", {"a\rb", ""}},
      // An <si> inside an item's text, and one inside a run.
      {"<sst><si><t>x<si><t>y</t></si>z</t></si><si><t>w</t></si></sst>", {"xy", "w"}},
      {"<sst><si><r><si><t>p</t></si></r><t>q</t></si></sst>", {"pq"}},
      // An <si> below something that is not the root is no item.
      {"<sst><otro><si><t>n</t></si></otro><si><t>s</t></si></sst>", {"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(all(parse_shared_strings_xml(c.xml)), c.strings);
  }
}

TEST(XlsxSharedStrings, EachItemIsBoundedAsAWhole) {
  // Two runs of 600 KiB each fit alone, not together.
  const std::string run(600u << 10, 'x');
  const std::string two_runs = "<sst><si><r><t>" + run + "</t></r><r><t>" + run + "</t></r></si></sst>";
  try {
    parse_shared_strings_xml(two_runs);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "una celda del libro supera el tamaño máximo de texto (1 MiB)");
  }
  const SharedStrings one_each = parse_shared_strings_xml("<sst><si><t>" + run + "</t></si><si><t>" + run + "</t></si></sst>");
  ASSERT_EQ(one_each.size(), 2u);
  EXPECT_EQ(one_each.at(1), run);
}

TEST(XlsxSharedStrings, MalformedTableNamesItsPart) {
  try {
    parse_shared_strings_xml("<sst><si><t>a</si></sst>");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "el XML de sharedStrings.xml está mal formado: las etiquetas de apertura y cierre no se corresponden "
                 "(línea 1)");
  }
}

TEST(XlsxSharedStrings, FromThePackage) {
  const test::TempDir dir;
  const fs::path path = dir / "libro.xlsx";
  test::write_zip(path, {{"xl/sharedStrings.xml", test::shared_strings_xml({"P\xC3\xB3liza", "", "a & b"})}});
  const auto package = ZipPackage::open(path);
  EXPECT_EQ(all(read_shared_strings(*package, "xl/sharedStrings.xml")),
            (std::vector<std::string>{"P\xC3\xB3liza", "", "a & b"}));
  // No table at all is no error by itself.
  EXPECT_EQ(read_shared_strings(*package, "xl/otra.xml").size(), 0u);
}

}  // namespace
}  // namespace calidad
