// The folder scan: which files land in which list, in which order, and the
// report lines it writes for each decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "domain/io/escaneo.h"
#include "support/report_capture.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::ReportCapture;
using test::TempDir;

const std::string SIN_TIPO =
    "no se procesará: el nombre no identifica el tipo de fichero (pólizas, siniestros o conceptos)";

void touch(const fs::path& path) { test::write_file(path, "x"); }

std::string header(const fs::path& folder) {
  return "Procesando carpeta: " + path_to_utf8(folder) + "\nExtensiones de archivo buscadas: .xlsx, .parquet, .csv\n" +
         std::string(60, '-') + "\n";
}

// The result as "key: name, name" lines, one per key in result order.
std::string result_text(const ScanResult& result) {
  std::string out;
  for (const auto& [key, paths] : result) {
    out += key + ":";
    for (const fs::path& p : paths) out += " " + path_to_utf8(p.filename());
    out += "\n";
  }
  return out;
}

// The names of the folder in the order in which the file system lists them,
// which the scan must keep.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_to_utf8(e.path().filename()));
  return names;
}

struct File {
  std::string name;  // UTF-8, or the bytes of a POSIX name
  std::string line;  // what the scan writes for it; "" for a silent skip
  std::string type;  // the list it joins; "" for none
};

// Makes the entries (a folder for "polizas_2025.csv", links for the names
// with "enlace" and "roto", a small file for every other name), scans the
// folder and compares the report and the lists with what the entries say,
// in the order in which the file system lists them.
void expect_scan(const std::vector<File>& files) {
  TempDir dir;
  for (const File& f : files) {
    const fs::path path = dir / path_from_utf8(f.name);
    if (f.name == "polizas_2025.csv") {
      fs::create_directory(path);
    } else if (f.name.find("roto") != std::string::npos) {
      fs::create_symlink(dir / "ausente", path);
    } else if (f.name.find("enlace") != std::string::npos) {
      touch(dir / "notas.txt");
      fs::create_symlink(dir / "notas.txt", path);  // a link to a regular file counts
    } else {
      touch(path);
    }
  }

  std::string lines = header(dir.path());
  std::map<std::string, std::string> lists;
  for (const std::string& name : listing(dir.path())) {
    const auto f = std::find_if(files.begin(), files.end(), [&](const File& x) { return x.name == name; });
    ASSERT_NE(f, files.end()) << name;
    if (!f->line.empty()) lines += f->line + "\n";
    if (!f->type.empty()) lists[f->type] += " " + name;
  }
  ReportCapture report;
  const ScanResult result = escanea_carpetas(dir.path(), report.logger());
  EXPECT_EQ(report.text(), lines);
  EXPECT_EQ(result_text(result), "pólizas:" + lists["pólizas"] + "\nsiniestros:" + lists["siniestros"] +
                                     "\nconceptos:" + lists["conceptos"] + "\n");
  for (const auto& [key, paths] : result) {
    for (const fs::path& p : paths) EXPECT_EQ(p.parent_path(), dir.path()) << p;
  }
}

TEST(EscaneaCarpetas, SortsFilesByNameAndReportsEachDecision) {
  expect_scan({
      {"polizas_2024.csv", "\"polizas_2024.csv\" localizado", "pólizas"},
      {"siniestros_2024_2025.csv",
       "\"siniestros_2024_2025.csv\" no se procesará: no se detectó un año válido en el nombre", ""},
      {"notas.txt", "", ""},
      {"conceptos_2023.csv",
       "\"conceptos_2023.csv\" no se procesará: año 2023 fuera del rango esperado (2024, 2025)", ""},
      {"datos_2024.csv", "\"datos_2024.csv\" " + SIN_TIPO, ""},
      {"PÓLIZAS-2025.PARQUET", "\"PÓLIZAS-2025.PARQUET\" localizado", "pólizas"},
      {"Siniestros 2025.xlsx", "\"Siniestros 2025.xlsx\" localizado", "siniestros"},
      {"Resumen_FY2024_conceptos.csv", "\"Resumen_FY2024_conceptos.csv\" localizado", "conceptos"},
      {"siniestros_y_polizas_2024.csv", "\"siniestros_y_polizas_2024.csv\" localizado", "pólizas"},
      // Names beyond Latin-1, a character outside the BMP among them (a
      // surrogate pair in a Windows name), are kept and shown as they are.
      {"conceptos_2024_📄_ñandú.csv", "\"conceptos_2024_📄_ñandú.csv\" localizado", "conceptos"},
      {"Σ_siniestros_2025.csv", "\"Σ_siniestros_2025.csv\" localizado", "siniestros"},
      // A C1 control character is allowed in a Windows name too; it is shown safely.
      {"datos_2025_\xc2\x9b.csv", "\"datos_2025_\\x9b.csv\" " + SIN_TIPO, ""},
      {".polizas_2024.csv", "", ""},
      {"~$polizas_2024.xlsx", "", ""},
      {"polizas_2025.json", "", ""},
      {"polizas_2025", "", ""},
      {"polizas_2025.csv", "", ""},  // a folder
  });
}

// Entries that a Windows file system cannot hold: names with an escape
// character or with bytes that are no UTF-8, and symbolic links.
TEST(EscaneaCarpetas, PosixNamesAndLinks) {
  SKIP_ON_WINDOWS("no control characters or non-UTF-16 names in Windows file names, and wine cannot make links");
  expect_scan({
      {"polizas_2024.csv", "\"polizas_2024.csv\" localizado", "pólizas"},
      {"enlace_siniestros_2025.csv", "\"enlace_siniestros_2025.csv\" localizado", "siniestros"},
      {"notas.txt", "", ""},
      // Names are shown safely and the files kept by their real names.
      {"polizas_2024_\x1b]0;x\x07.csv", "\"polizas_2024_\\x1b]0;x\\x07.csv\" localizado", "pólizas"},
      {"datos_2025_\xff.csv", "\"datos_2025_\xef\xbf\xbd.csv\" " + SIN_TIPO, ""},
      {"conceptos_2025_roto.csv", "", ""},  // a link to nothing
  });
}

TEST(EscaneaCarpetas, KeepsTheFolderListingOrderWithinAType) {
  TempDir dir;
  for (int i = 0; i < 30; ++i) touch(dir / ("polizas_2024_parte" + std::to_string(i) + ".csv"));
  std::string expected = "pólizas:";
  for (const std::string& name : listing(dir.path())) expected += " " + name;
  expected += "\nsiniestros:\nconceptos:\n";

  ReportCapture report;
  EXPECT_EQ(result_text(escanea_carpetas(dir.path(), report.logger(), /*verbose=*/false)), expected);
}

TEST(EscaneaCarpetas, NotVerboseKeepsOnlyTheWarnings) {
  TempDir dir;
  touch(dir / "polizas_2024.csv");
  touch(dir / "datos_2024.csv");
  ReportCapture report;
  const ScanResult result = escanea_carpetas(dir.path(), report.logger(), /*verbose=*/false);
  EXPECT_EQ(report.text(), header(dir.path()) + "\"datos_2024.csv\" " + SIN_TIPO + "\n");
  EXPECT_EQ(result_text(result), "pólizas: polizas_2024.csv\nsiniestros:\nconceptos:\n");
}

TEST(EscaneaCarpetas, ClassifiesWorkbooksByNameOnly) {
  // Master workbooks are not recognised as such: only the file name counts.
  std::vector<test::XlsxSheetSpec> sheets;
  for (const char* name : {"Pólizas 2024", "Pólizas 2025", "Siniestros 2024", "Siniestros 2025", "Conceptos 2024",
                           "Conceptos 2025"}) {
    sheets.push_back({name, {{std::string("a")}}});
  }
  struct Case {
    std::string name;
    std::string line;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"libro_2024.xlsx", "\"libro_2024.xlsx\" " + SIN_TIPO, "pólizas:\nsiniestros:\nconceptos:\n"},
      {"polizas_2024.xlsx", "\"polizas_2024.xlsx\" localizado",
       "pólizas: polizas_2024.xlsx\nsiniestros:\nconceptos:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::write_workbook(dir / c.name, sheets);
    ReportCapture report;
    const ScanResult result = escanea_carpetas(dir.path(), report.logger());
    EXPECT_EQ(report.text(), header(dir.path()) + c.line + "\n");
    EXPECT_EQ(result_text(result), c.result);
  }
}

TEST(EscaneaCarpetas, UsesTheGivenKeywordTable) {
  TempDir dir;
  touch(dir / "polizas_2024.csv");
  const KeywordTable solo_siniestros = {{"siniestros", {"siniestro"}}};
  ReportCapture report;
  const ScanResult result = escanea_carpetas(dir.path(), report.logger(), true, &solo_siniestros);
  EXPECT_EQ(report.text(), header(dir.path()) + "\"polizas_2024.csv\" " + SIN_TIPO + "\n");
  EXPECT_EQ(result_text(result), "siniestros:\n");

  touch(dir / "siniestros_2025.csv");
  fs::remove(dir / "polizas_2024.csv");
  ReportCapture again;
  EXPECT_EQ(result_text(escanea_carpetas(dir.path(), again.logger(), true, &solo_siniestros)),
            "siniestros: siniestros_2025.csv\n");
}

TEST(EscaneaCarpetas, MissingFolderWritesOneErrorLine) {
  TempDir dir;
  const fs::path missing = dir / "no_existe";
  ReportCapture report;
  const ScanResult result = escanea_carpetas(missing, report.logger());
  EXPECT_EQ(report.text(), "La carpeta " + path_to_utf8(missing) + " no existe\n");
  EXPECT_EQ(result_text(result), "pólizas:\nsiniestros:\nconceptos:\n");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(EscaneaCarpetas, EmptyFolderWritesOnlyTheHeader) {
  TempDir dir;
  ReportCapture report;
  const ScanResult result = escanea_carpetas(dir.path(), report.logger());
  EXPECT_EQ(report.text(), header(dir.path()));
  EXPECT_EQ(result_text(result), "pólizas:\nsiniestros:\nconceptos:\n");
}

}  // namespace
}  // namespace calidad
