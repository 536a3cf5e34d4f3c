// Discovery of the inputs of a data folder: which files count, their order,
// and the outcome of each one, written as one block of text per folder.
#include "domain/io/descubrimiento.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/logger.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

std::string names(const std::vector<fs::path>& paths) {
  std::string out;
  for (const fs::path& p : paths) out += (out.empty() ? "" : ", ") + path_to_utf8(p.filename());
  return out;
}

// The whole record as text, for comparing as one block.
std::string describe(const InputDiscovery& d) {
  std::string out = "total_files: " + std::to_string(d.total_files) + "\n";
  for (const auto& [path, structure] : d.master_workbooks) {
    out += "master: " + path_to_utf8(path.filename()) + " =";
    for (const auto& [tipo, years] : structure) {
      for (const auto& [year, sheet] : years) out += " " + sheet;
    }
    out += "\n";
  }
  for (const auto& [tipo, files] : d.loose_files) out += tipo + ": " + names(files) + "\n";
  out += "invalid: " + names(d.invalid_master_files) + "\n";
  out += "unrecognized: " + names(d.unrecognized_files) + "\n";
  for (const std::string& issue : d.issues) out += "issue: " + issue + "\n";
  return out;
}

const std::vector<std::string> MASTER_SHEETS = {"Pólizas 2024",    "Pólizas 2025",   "Siniestros 2024",
                                                "Siniestros 2025", "Conceptos 2024", "Conceptos 2025"};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    logger_.configure("INFO", log_, /*console=*/false);
  }
  void touch(const std::string& name) { test::write_file(data_ / path_from_utf8(name), "id\n1\n"); }
  void workbook(const std::string& name, const std::vector<std::string>& sheets) {
    std::vector<test::XlsxSheetSpec> specs;
    for (const std::string& s : sheets) specs.push_back({s, {{"id"}, {1.0}}});
    test::write_workbook(data_ / path_from_utf8(name), specs);
  }
  std::string report() {
    logger_.close();
    return test::report_lines(test::read_file(log_));
  }

  test::TempDir dir_;
  fs::path data_ = dir_ / "datos";
  fs::path log_ = dir_ / "informe.txt";
  ImprovedLogger logger_;
};

TEST_F(Discovery, EmptyFolder) {
  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_EQ(describe(d),
            "total_files: 0\npólizas: \nsiniestros: \nconceptos: \ninvalid: \nunrecognized: \n");
  EXPECT_FALSE(d.has_processable_inputs());
  EXPECT_EQ(d.loose_files_count(), 0);
  EXPECT_EQ(report(), "");
}

TEST_F(Discovery, MissingFolderWritesTheErrorLine) {
  const fs::path missing = dir_ / "no_existe";
  const InputDiscovery d = discover_input_files(missing, logger_);
  EXPECT_EQ(d.total_files, 0);
  EXPECT_TRUE(d.issues.empty());
  EXPECT_FALSE(d.has_processable_inputs());
  EXPECT_EQ(report(), "La carpeta " + path_to_utf8(missing) + " no existe\n");
}

TEST_F(Discovery, EveryOutcomeInNameOrder) {
  touch("B_polizas_2024.csv");
  touch("a_polizas_2024.csv");
  touch("polizas_2024.csv");
  workbook("polizas_2024.xlsx", {"Hoja1"});  // a plain workbook: a loose file by its name
  touch("POLIZAS_2025.CSV");
  touch("siniestros_2024_2025.csv");
  touch("polizas_2023.csv");
  touch("datos_2024.csv");
  touch("conceptos_2025.parquet");
  // Found and listed by its real name: letters beyond ASCII and a character
  // outside the BMP (a surrogate pair in a Windows name).
  touch("siniestros_2025_señal_📄.csv");
  workbook("maestro.xlsx", {"Notas", "Pólizas 2024", "Pólizas 2025", "Siniestros 2024", "Siniestros 2025",
                            "Conceptos 2024", "Conceptos 2025", "Pólizas 2023"});
  workbook("incompleto_siniestros_2024.xlsx", {"Pólizas 2024", "Siniestros 2024", "Conceptos 2024"});
  workbook("duplicado.xlsx", {"Pólizas 2024", "polizas_2024"});
  test::write_file(data_ / "roto_conceptos_2024.xlsx", "no es un libro");  // unreadable: classified by name
  // Left out silently: other extensions, lock and hidden files, folders.
  touch("notas.txt");
  touch("~$polizas_2024.xlsx");
  touch(".polizas_2024.csv");
  touch("polizas_2024.csv.bak");
  fs::create_directories(data_ / "siniestros_2024.csv");
  test::write_file(data_ / "siniestros_2024.csv" / "polizas_2025.csv", "id\n");

  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_EQ(describe(d),
            "total_files: 14\n"
            "master: maestro.xlsx = Pólizas 2024 Pólizas 2025 Siniestros 2024 Siniestros 2025 Conceptos 2024 "
            "Conceptos 2025\n"
            "pólizas: a_polizas_2024.csv, B_polizas_2024.csv, polizas_2024.csv, polizas_2024.xlsx, "
            "POLIZAS_2025.CSV\n"
            "siniestros: siniestros_2025_señal_📄.csv\n"
            "conceptos: conceptos_2025.parquet, roto_conceptos_2024.xlsx\n"
            "invalid: duplicado.xlsx, incompleto_siniestros_2024.xlsx\n"
            "unrecognized: datos_2024.csv, polizas_2023.csv, siniestros_2024_2025.csv\n"
            "issue: \"datos_2024.csv\": no se procesará porque el nombre no identifica el tipo de fichero.\n"
            "issue: El fichero 'duplicado.xlsx' tiene hojas duplicadas para pólizas 2024: 'Pólizas 2024' y "
            "'polizas_2024'. Elimine o renombre la hoja sobrante y vuelva a ejecutar.\n"
            "issue: El fichero 'incompleto_siniestros_2024.xlsx' está incompleto. Faltan las hojas de: pólizas "
            "2025, siniestros 2025, conceptos 2025. Añada las hojas que faltan y vuelva a ejecutar.\n"
            "issue: \"polizas_2023.csv\": no se procesará porque año 2023 fuera del rango esperado (2024, 2025).\n"
            "issue: \"siniestros_2024_2025.csv\": no se procesará porque no se detectó un año válido en el "
            "nombre.\n");
  EXPECT_TRUE(d.has_processable_inputs());
  EXPECT_EQ(d.loose_files_count(), 8);
  EXPECT_EQ(d.total_files, static_cast<int64_t>(d.master_workbooks.size() + d.invalid_master_files.size() +
                                                d.unrecognized_files.size()) +
                               d.loose_files_count());
  EXPECT_EQ(d.master_workbooks.front().first, data_ / "maestro.xlsx");
  // Discovery writes nothing when the folder exists.
  EXPECT_EQ(report(), "");
}

// Links count by what they lead to: one to a regular file is a candidate,
// a broken one is left out silently.
TEST_F(Discovery, LinksCountByWhatTheyLeadTo) {
  SKIP_ON_WINDOWS("wine cannot make symbolic links");
  fs::create_symlink(dir_ / "no_hay", data_ / "roto_siniestros_2024.csv");
  test::write_file(dir_ / "fuera.csv", "id\n1\n");
  fs::create_symlink(dir_ / "fuera.csv", data_ / "enlace_siniestros_2025.csv");

  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_EQ(describe(d),
            "total_files: 1\npólizas: \nsiniestros: enlace_siniestros_2025.csv\nconceptos: \ninvalid: \n"
            "unrecognized: \n");
}

// File and sheet names quoted in the issues are shown, never written raw:
// control characters as \xNN (a C1 control survives the XML of a sheet
// name, and a Windows file name may hold one).
TEST_F(Discovery, IssuesShowFileAndSheetNamesSafely) {
  touch("datos_2024_\xc2\x9b" "2J_📄.csv");
  workbook("doble_\xc2\x9b.xlsx", {"Pólizas 2024", "polizas_2024\xc2\x9b" "2J"});

  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_EQ(d.issues, (std::vector<std::string>{
                          "\"datos_2024_\\x9b" "2J_📄.csv\": no se procesará porque el nombre no identifica el tipo "
                          "de fichero.",
                          "El fichero 'doble_\\x9b.xlsx' tiene hojas duplicadas para pólizas 2024: 'Pólizas 2024' "
                          "y 'polizas_2024\\x9b" "2J'. Elimine o renombre la hoja sobrante y vuelva a ejecutar.",
                      }));
  // The files themselves are still found by their real names.
  EXPECT_EQ(d.unrecognized_files, (std::vector<fs::path>{data_ / path_from_utf8("datos_2024_\xc2\x9b" "2J_📄.csv")}));
  EXPECT_EQ(d.invalid_master_files, (std::vector<fs::path>{data_ / path_from_utf8("doble_\xc2\x9b.xlsx")}));
}

// The same for what only a POSIX name may hold: an escape sequence and
// bytes that are no UTF-8 (shown as U+FFFD).
TEST_F(Discovery, IssuesShowEscapesAndUndecodableBytesInFileNamesSafely) {
  SKIP_ON_WINDOWS("no control characters below U+0020 or non-UTF-16 names in Windows file names");
  touch("datos_2024_\x1b]0;x\x07\xff.csv");
  workbook("doble\x1b" "c.xlsx", {"Pólizas 2024", "polizas_2024\xc2\x9b" "2J"});

  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_EQ(d.issues, (std::vector<std::string>{
                          "\"datos_2024_\\x1b]0;x\\x07\xef\xbf\xbd.csv\": no se procesará porque el nombre no "
                          "identifica el tipo de fichero.",
                          "El fichero 'doble\\x1b" "c.xlsx' tiene hojas duplicadas para pólizas 2024: 'Pólizas 2024' "
                          "y 'polizas_2024\\x9b" "2J'. Elimine o renombre la hoja sobrante y vuelva a ejecutar.",
                      }));
  // The files themselves are still found by their real names.
  EXPECT_EQ(d.unrecognized_files, (std::vector<fs::path>{data_ / "datos_2024_\x1b]0;x\x07\xff.csv"}));
  EXPECT_EQ(d.invalid_master_files, (std::vector<fs::path>{data_ / "doble\x1b" "c.xlsx"}));
}

TEST_F(Discovery, SupportedFilesOrderIgnoresCase) {
  for (const char* name : {"Zeta_2024.csv", "alfa_2024.CSV", "Ñu_2024.xlsx", "beta_2024.Parquet", "ÁRBOL_2024.csv",
                           "árbol_2025.csv"}) {
    touch(name);
  }
  // Lower-cased names compared by code point: ASCII letters first, then
  // á (U+00E1) and ñ (U+00F1).
  EXPECT_EQ(names(_iter_supported_files(data_)),
            "alfa_2024.CSV, beta_2024.Parquet, Zeta_2024.csv, ÁRBOL_2024.csv, árbol_2025.csv, Ñu_2024.xlsx");
}

TEST_F(Discovery, OnlyMasterWorkbooksAreProcessable) {
  workbook("libro.xlsx", MASTER_SHEETS);
  const InputDiscovery d = discover_input_files(data_, logger_);
  EXPECT_TRUE(d.has_processable_inputs());
  EXPECT_EQ(d.loose_files_count(), 0);
  ASSERT_EQ(d.master_workbooks.size(), 1u);
  EXPECT_EQ(d.master_workbooks[0].second[1].second,
            (std::vector<std::pair<int, std::string>>{{2024, "Siniestros 2024"}, {2025, "Siniestros 2025"}}));
}

TEST(DiscoveryRecord, StartsEmptyWithTheThreeTypes) {
  InputDiscovery d;
  ASSERT_EQ(d.loose_files.size(), 3u);
  EXPECT_EQ(d.loose_files[0].first, "pólizas");
  EXPECT_EQ(d.loose_files[1].first, "siniestros");
  EXPECT_EQ(d.loose_files[2].first, "conceptos");
  EXPECT_FALSE(d.has_processable_inputs());
  _classify_loose_file("x/conceptos_2025.csv", d);
  EXPECT_TRUE(d.has_processable_inputs());
  EXPECT_EQ(d.loose_files_of("conceptos"), std::vector<fs::path>{"x/conceptos_2025.csv"});
  EXPECT_THROW(d.loose_files_of("otros"), std::out_of_range);
}

}  // namespace
}  // namespace calidad
