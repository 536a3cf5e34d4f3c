// The package layer: parts found by name whatever their case or slashes, streamed in
// bounded chunks, missing and oversized parts refused, the sink's own
// exceptions left alone, and relationship targets kept inside the package.
#include "domain/io/xlsx/xlsx_zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/errors.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

class XlsxZipTest : public ::testing::Test {
 protected:

  std::unique_ptr<ZipPackage> package(const std::vector<test::ZipPart>& parts) {
    const fs::path path = dir_ / "paquete.xlsx";
    test::write_zip(path, parts);
    return ZipPackage::open(path);
  }

  test::TempDir temp_;
  fs::path dir_ = temp_.path();
};

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(sin error)";
}

TEST_F(XlsxZipTest, PartsByNameWhateverTheirCase) {
  const auto zip = package({{"xl/workbook.xml", "<workbook/>"}, {"xl/Styles.xml", "estilos"}});
  EXPECT_TRUE(zip->has_part("xl/workbook.xml"));
  EXPECT_TRUE(zip->has_part("XL/WORKBOOK.XML"));
  EXPECT_TRUE(zip->has_part("xl/styles.xml"));
  EXPECT_FALSE(zip->has_part("xl/workbook"));
  EXPECT_FALSE(zip->has_part("workbook.xml"));
  EXPECT_EQ(zip->read_part("xl/STYLES.xml", 100), "estilos");
  EXPECT_EQ(zip->declared_size("xl/styles.xml"), 7u);
  EXPECT_EQ(zip->declared_size("xl/falta.xml"), 0u);
}

// A backslash in a stored name is read as "/"; names that two entries
// answer to are refused when asked for, and only then.
TEST_F(XlsxZipTest, BackslashesAndNamesTwoEntriesAnswerTo) {
  const auto zip = package({{"xl\\worksheets\\Sheet1.xml", "hoja"},
                            {"xl/styles.xml", "uno"},
                            {"XL\\STYLES.xml", "dos"},
                            {"docProps/app.xml", "app"}});
  EXPECT_TRUE(zip->has_part("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(zip->read_part("xl/worksheets/sheet1.xml", 100), "hoja");
  EXPECT_EQ(zip->read_part("docProps/app.xml", 100), "app");
  EXPECT_EQ(error_of([&] { zip->read_part("xl/styles.xml", 100); }),
            "el libro contiene varias partes con el nombre xl/styles.xml; no se sabe cuál leer");
  EXPECT_EQ(error_of([&] { zip->has_part("xl/Styles.xml"); }),
            "el libro contiene varias partes con el nombre xl/Styles.xml; no se sabe cuál leer");
}

TEST_F(XlsxZipTest, MissingPartsFailOnlyWhenRequired) {
  const auto zip = package({{"a.xml", "<a/>"}});
  bool called = false;
  EXPECT_FALSE(zip->stream_part("b.xml", 100, [&called](char*, size_t) { called = true; }, /*required=*/false));
  EXPECT_FALSE(called);
  EXPECT_EQ(zip->read_part("b.xml", 100, /*required=*/false), std::nullopt);
  EXPECT_EQ(error_of([&] { zip->read_part("b.xml", 100); }), "falta la parte b.xml del libro");
}

TEST_F(XlsxZipTest, LargePartsStreamInBoundedChunks) {
  std::string data;
  for (size_t i = 0; data.size() < 3 * ZIP_CHUNK + 17; ++i) data += std::to_string(i * 7919 % 100003) + ",";
  const auto zip = package({{"xl/worksheets/sheet1.xml", data}});
  std::string streamed;
  std::vector<size_t> chunks;
  EXPECT_TRUE(zip->stream_part("xl/worksheets/sheet1.xml", ZIP_MAX_LARGE_PART, [&](char* chunk, size_t size) {
    chunks.push_back(size);
    streamed.append(chunk, size);
  }));
  EXPECT_EQ(streamed, data);
  EXPECT_GE(chunks.size(), 4u);
  for (size_t size : chunks) EXPECT_LE(size, ZIP_CHUNK);
}

TEST_F(XlsxZipTest, SinkExceptionsPassThroughUnchanged) {
  struct Stop {};
  const auto zip = package({{"a.xml", "<a/>"}});
  EXPECT_THROW(zip->stream_part("a.xml", 100, [](char*, size_t) { throw Stop{}; }), Stop);
}

TEST_F(XlsxZipTest, InflatedSizeIsCappedPerPart) {
  const auto zip = package({{"datos.xml", std::string(5000, 'x')}});
  size_t seen = 0;
  try {
    zip->stream_part("datos.xml", 1000, [&seen](char*, size_t n) { seen += n; });
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "la parte datos.xml supera el tamaño máximo descomprimido de 1000 bytes");
  }
  EXPECT_EQ(seen, 0u);
}

TEST(XlsxZip, RelationshipTargets) {
  struct Case {
    const char* source;
    const char* target;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "../xl/./styles.xml", "xl/styles.xml"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl/workbook.xml", "worksheets/hoja%201.xml", "xl/worksheets/hoja 1.xml"},
      {"xl/workbook.xml", "../../etc/passwd", std::nullopt},
      {"xl/workbook.xml", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(resolve_part_name(c.source, c.target), c.expected);
  }
}

}  // namespace
}  // namespace calidad
