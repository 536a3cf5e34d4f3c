// Date styles: one flag per cellXfs entry, from a built-in or custom number
// format, where a custom code overrides a built-in id; entries of other
// lists are no cell formats, and no styles at all means no dates.
#include "domain/io/xlsx/xlsx_styles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

TEST(XlsxStyles, OneFlagPerCellFormat) {
  struct Case {
    std::string name;
    std::string xml;
    std::vector<uint8_t> dates;
  };
  const std::vector<Case> cases = {
      {"built-in and custom formats",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy;@\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/><numFmt numFmtId=\"166\" formatCode=\"0.00\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
       "<xf numFmtId=\"166\"/><xf numFmtId=\"22\"/><xf numFmtId=\"47\"/><xf numFmtId=\"49\"/></cellXfs></styleSheet>",
       {0, 1, 1, 0, 0, 1, 1, 0}},
      {"custom codes override built-in ids",
       "<styleSheet><numFmts><numFmt numFmtId=\"14\" formatCode=\"0.00\"/><numFmt numFmtId=\"3\" formatCode=\"yyyy\"/>"
       "</numFmts><cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"3\"/></cellXfs></styleSheet>",
       {0, 1}},
      {"only cellXfs entries count",
       "<styleSheet><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs><xf numFmtId=\"0\"/></cellXfs>"
       "<dxfs><dxf><xf numFmtId=\"14\"/></dxf></dxfs></styleSheet>",
       {0}},
      // Conditional formatting's differential formats carry number formats
      // of their own, with ids that may repeat the cell formats'.
      {"a differential format's number format is not the cell format's",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"164\"/></cellXfs>"
       "<dxfs><dxf><numFmt numFmtId=\"164\" formatCode=\"0.00%\"/></dxf></dxfs></styleSheet>",
       {1}},
      {"unreadable or missing ids",
       "<styleSheet><cellXfs><xf/><xf numFmtId=\"catorce\"/><xf numFmtId=\"99999999999\"/><xf numFmtId=\" 14 \"/>"
       "</cellXfs></styleSheet>",
       {0, 0, 0, 1}},
      {"prefixed names", "<x:styleSheet xmlns:x=\"urn:x\"><x:cellXfs><x:xf numFmtId=\"14\"/></x:cellXfs></x:styleSheet>",
       {1}},
      {"no cell formats", "<styleSheet/>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_date_styles_xml(c.xml), c.dates);
  }
}

TEST(XlsxStyles, FromThePackage) {
  const test::TempDir dir;
  const fs::path path = dir / "libro.xlsx";
  test::write_zip(path, {{"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                                            "</cellXfs></styleSheet>"},
                         {"xl/rotos.xml", "<styleSheet><cellXfs></styleSheet>"}});
  const auto package = ZipPackage::open(path);
  EXPECT_EQ(read_date_styles(*package, "xl/styles.xml"), (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(read_date_styles(*package, "xl/falta.xml").empty());
  EXPECT_THROW(read_date_styles(*package, "xl/rotos.xml"), ValueError);
}

}  // namespace
}  // namespace calidad
