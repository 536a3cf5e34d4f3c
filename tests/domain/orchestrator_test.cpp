#include "domain/orchestrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/frame.h"
#include "domain/io/escritores.h"
#include "domain/schemas/tabla_conceptos.h"
#include "support/frame_text.h"
#include "support/report_capture.h"
#include "support/status_text.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::ReportCapture;
using test::status_text;
using test::TempDir;
using test::XlsxRow;
using testing::frame_text;

const std::string CONCEPTOS_HEADER = "provincia,gastos_adquisicion,gastos_administracion,provision_ibnr,gip,pgils\n";

// Concepts CSV text with one row per province.
std::string conceptos_csv(const std::vector<int>& provincias) {
  std::string out = CONCEPTOS_HEADER;
  for (int p : provincias) out += std::to_string(p) + ",100.5,20,3,4,5\n";
  return out;
}

std::string file_heading(const std::string& upper_name) { return "\n\n\nANALISIS DE " + upper_name + "\n"; }
std::string sheet_heading(const std::string& upper_name) {
  return "\n\nHOJA: " + upper_name + "\n" + std::string(80, '-') + "\n";
}

// What a concepts table writes for a frame with rows; `duplicados` repeated
// provinces over `filas` rows.
std::string conceptos_block(int duplicados = 0, const std::string& share = "") {
  std::string out = "\nFORMATO DEL FICHERO\n" + status_text("Validación de estructura (6 columnas)", "Ok") +
                    status_text("Validación de tipos de datos", "Ok") + "\nCALIDAD DE LOS DATOS\n" +
                    status_text("Integridad de valores nulos", "Ok") +
                    status_text("Integridad de valores negativos", "Ok") +
                    status_text("Validación de rangos permitidos", "Ok");
  if (duplicados == 0) return out + status_text("Unicidad de la provincia", "Ok");
  return out + status_text("Unicidad de la provincia", "ATENCION") + "    - " + std::to_string(duplicados) +
         " caso(s) detectado(s) " + share + "\n";
}

std::vector<std::string> provincias_de(const Frame& df) {
  std::vector<std::string> out;
  const int col = df.require_column("provincia");
  for (int64_t r = 0; r < df.num_rows(); ++r) out.push_back(testing::cell_text(df.cell(col, r)));
  return out;
}

std::unique_ptr<Tabla> solo_conceptos() { return std::make_unique<TablaConceptos>(); }

TEST(CreateTable, BuildsEachTypeOfTheFactoryAndWarnsOfOthers) {
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());
  for (const char* tipo : {"pólizas", "siniestros", "conceptos"}) {
    SCOPED_TRACE(tipo);
    const auto tabla = orchestrator._create_table(tipo);
    ASSERT_NE(tabla, nullptr);
    EXPECT_EQ(tabla->schema().name(), std::string(tipo) == "pólizas" ? "polizas" : tipo);
  }
  EXPECT_EQ(report.text(), "");
  EXPECT_EQ(orchestrator._create_table("polizas"), nullptr);  // the key carries its accent
  EXPECT_EQ(report.text(), "El tipo de fichero 'polizas' no es válido\n");

  ValidationOrchestrator empty_factory(report.logger(), TableFactory{});
  EXPECT_EQ(empty_factory._create_table("conceptos"), nullptr);
}

TEST(ValidateFiles, AnEmptyListWritesNothing) {
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());
  EXPECT_FALSE(orchestrator.validate_files({}).has_value());
  EXPECT_EQ(report.text(), "");
}

TEST(ValidateFiles, ValidatesInNameOrderAndJoinsTheFilesThatPassed) {
  TempDir dir;
  test::write_file(dir / "c_conceptos_2025.csv", conceptos_csv({7, 8}));
  test::write_file(dir / "B_conceptos_2024.csv", conceptos_csv({1, 1, 2}));
  test::write_file(dir / "a_conceptos_2024.csv", conceptos_csv({3, 4, 5}));
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  const auto result = orchestrator.validate_files(
      {dir / "c_conceptos_2025.csv", dir / "B_conceptos_2024.csv", dir / "a_conceptos_2024.csv"});

  EXPECT_EQ(report.text(), file_heading("A_CONCEPTOS_2024.CSV") + conceptos_block() +
                               file_heading("B_CONCEPTOS_2024.CSV") + conceptos_block(1, "(33.33%)") +
                               file_heading("C_CONCEPTOS_2025.CSV") + conceptos_block());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(provincias_de(*result), (std::vector<std::string>{"cat:3", "cat:4", "cat:5", "cat:7", "cat:8"}));
  EXPECT_EQ(result->column_names(), TablaConceptos().schema().campos());
}

TEST(ValidateFiles, KeptColumnsLeaveOnlyThoseTheFramesHaveInTheGivenOrder) {
  TempDir dir;
  test::write_file(dir / "conceptos_2024.csv", conceptos_csv({3, 4}));
  test::write_file(dir / "conceptos_2025.csv", conceptos_csv({5}));
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());
  orchestrator.set_kept_columns(std::vector<std::string>{"gip", "no_existe", "provincia"});

  const auto result = orchestrator.validate_files({dir / "conceptos_2024.csv", dir / "conceptos_2025.csv"});

  EXPECT_EQ(report.text(), file_heading("CONCEPTOS_2024.CSV") + conceptos_block() +
                               file_heading("CONCEPTOS_2025.CSV") + conceptos_block())
      << "the tables still validate every column";
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->column_names(), (std::vector<std::string>{"gip", "provincia"}));
  EXPECT_EQ(provincias_de(*result), (std::vector<std::string>{"cat:3", "cat:4", "cat:5"}));
}

TEST(ValidateFiles, KeepsNoFrameWithoutRowsAndReportsFilesThatCannotBeRead) {
  TempDir dir;
  test::write_file(dir / "conceptos_2024.csv", CONCEPTOS_HEADER);
  test::write_file(dir / "conceptos_2025.csv", "");
  const std::string vacio = path_to_utf8(dir / "conceptos_2025.csv");
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  EXPECT_FALSE(orchestrator.validate_files({dir / "conceptos_2025.csv", dir / "conceptos_2024.csv"}).has_value());
  EXPECT_EQ(report.text(),
            file_heading("CONCEPTOS_2024.CSV") + "Sin datos: la hoja no contiene filas que validar.\n" +
                file_heading("CONCEPTOS_2025.CSV") + "No se pudo procesar \"conceptos_2025.csv\": Error cargando " +
                vacio + ": No se pudo detectar la codificación y el separador del fichero " + vacio + "\n");
}

TEST(ValidateFiles, TakesTheTypeFromTheNameAndSkipsTypesTheFactoryLacks) {
  TempDir dir;
  test::write_file(dir / "conceptos.csv", conceptos_csv({1}));
  test::write_file(dir / "conceptos_2024.csv", conceptos_csv({1}));
  ReportCapture report;
  ValidationOrchestrator sin_conceptos(report.logger(), TableFactory{});

  EXPECT_FALSE(sin_conceptos.validate_files({dir / "conceptos_2024.csv", dir / "conceptos.csv"}).has_value());
  // A name without a reporting year names no type either.
  EXPECT_EQ(report.text(), file_heading("CONCEPTOS.CSV") + "El tipo de fichero '' no es válido\n" +
                               file_heading("CONCEPTOS_2024.CSV") +
                               "El tipo de fichero 'conceptos' no es válido\n");
}

TEST(ValidateFiles, KeepsTheFrameUnderTheNamesTheColumnRuleGaveIt) {
  // Parquet keeps its stored kinds, so headers in capitals pass the format
  // section although the conversion found none of them by name.
  TempDir dir;
  const Frame capitals = FrameBuilder()
                             .integer("PROVINCIA", {1, 2})
                             .decimal("Gastos_Adquisicion", {1.5, 2.0})
                             .decimal("GASTOS_ADMINISTRACION", {1.0, 1.0})
                             .decimal("PROVISION_IBNR", {0.0, 0.0})
                             .decimal("GIP", {0.0, 0.0})
                             .decimal("PGILS", {0.0, 0.0})
                             .build();
  guardar_fichero(capitals, dir / "conceptos_2024.parquet", /*max_excel=*/0);
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  const auto result = orchestrator.validate_files({dir / "conceptos_2024.parquet"});

  EXPECT_EQ(report.text(), file_heading("CONCEPTOS_2024.PARQUET") + conceptos_block());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(frame_text(*result),
            "provincia:entero|gastos_adquisicion:decimal|gastos_administracion:decimal|provision_ibnr:decimal|"
            "gip:decimal|pgils:decimal\n"
            "1|1.5|1|0|0|0\n"
            "2|2|1|0|0|0\n");
}

std::vector<XlsxRow> conceptos_sheet(const std::vector<int>& provincias) {
  std::vector<XlsxRow> rows = {{std::string("provincia"), std::string("gastos_adquisicion"),
                                std::string("gastos_administracion"), std::string("provision_ibnr"),
                                std::string("gip"), std::string("pgils")}};
  for (int p : provincias) rows.push_back({static_cast<double>(p), 10.25, 1.0, 2.0, 3.0, 4.0});
  return rows;
}

TEST(ValidateExcelWorkbook, ValidatesEachTypeBySheetInYearOrderAndJoinsTheSheetsThatPassed) {
  TempDir dir;
  const fs::path libro = dir / "maestro.xlsx";
  test::write_workbook(libro, {{"Conceptos 2025", conceptos_sheet({9, 9})},
                               {"Siniestros 2024", conceptos_sheet({1})},
                               {"Conceptos 2024", conceptos_sheet({1, 2, 3})}});
  const WorkbookStructure structure = {
      {"siniestros", {{2024, "Siniestros 2024"}}},
      {"conceptos", {{2025, "Conceptos 2025"}, {2024, "Conceptos 2024"}}},
  };
  ReportCapture report;
  // A factory without claims: their sheets get their heading and a warning.
  ValidationOrchestrator orchestrator(report.logger(), TableFactory{{"conceptos", &solo_conceptos}});

  const FramesPorTipo result = orchestrator.validate_excel_workbook(libro, structure);

  EXPECT_EQ(report.text(), sheet_heading("SINIESTROS 2024") + "El tipo de fichero 'siniestros' no es válido\n" +
                               sheet_heading("CONCEPTOS 2024") + conceptos_block() +
                               sheet_heading("CONCEPTOS 2025") + conceptos_block(1, "(50.00%)"));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].first, "siniestros");
  EXPECT_FALSE(result[0].second.has_value());
  EXPECT_EQ(result[1].first, "conceptos");
  ASSERT_TRUE(result[1].second.has_value());
  EXPECT_EQ(provincias_de(*result[1].second), (std::vector<std::string>{"cat:1", "cat:2", "cat:3"}));
  EXPECT_FALSE(frame_de_tipo(result, "pólizas").has_value());
  EXPECT_TRUE(frame_de_tipo(result, "conceptos").has_value());
}

TEST(ValidateExcelWorkbook, ReportsASheetThatCannotBeReadAndGoesOn) {
  TempDir dir;
  const fs::path libro = dir / "maestro.xlsx";
  test::write_workbook(libro, {{"Conceptos 2025", conceptos_sheet({4})}});
  const WorkbookStructure structure = {{"conceptos", {{2025, "Conceptos 2025"}, {2024, "Conceptos 2024"}}}};
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  const FramesPorTipo result = orchestrator.validate_excel_workbook(libro, structure);

  const std::string text = report.text();
  const std::string expected_start = sheet_heading("CONCEPTOS 2024") + "Error en hoja \"Conceptos 2024\": ";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(text.find(sheet_heading("CONCEPTOS 2025") + conceptos_block()), std::string::npos) << text;
  ASSERT_EQ(result.size(), 1u);
  ASSERT_TRUE(result[0].second.has_value());
  EXPECT_EQ(result[0].second->num_rows(), 1);
}

// A sheet name from the workbook, with control characters and far too long:
// the heading upper-cases it and then shows it, the error prefix and the
// reader's message quote it cut to 200 characters and shown.
TEST(ValidateExcelWorkbook, SheetNamesAreShownCutAndWithTheirControlCharactersVisible) {
  TempDir dir;
  const fs::path libro = dir / "maestro.xlsx";
  test::write_workbook(libro, {{"Conceptos 2025", conceptos_sheet({4})}});
  // 21 code points before the run of x: 179 of them are kept.
  const std::string hoja = "Conceptos 2024 \x1b]0;x\x07" + std::string(300, 'x');
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string shown = "Conceptos 2024 \\x1b]0;x\\x07" + std::string(179, 'x') + ellipsis;
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  orchestrator.validate_excel_workbook(libro, {{"conceptos", {{2024, hoja}}}});

  EXPECT_EQ(report.text(), sheet_heading("CONCEPTOS 2024 \\x1b]0;X\\x07" + std::string(179, 'X') + ellipsis) +
                               "Error en hoja \"" + shown + "\": la hoja '" + shown + "' no existe en el libro\n");
}

TEST(ValidateExcelWorkbook, AWorkbookThatCannotBeOpenedLeavesTheThreeTypesAbsent) {
  TempDir dir;
  test::write_file(dir / "roto.xlsx", "esto no es un libro");
  ReportCapture report;
  ValidationOrchestrator orchestrator(report.logger());

  for (const fs::path& libro : {dir / "roto.xlsx", dir / "borrado.xlsx"}) {
    SCOPED_TRACE(path_to_utf8(libro));
    const FramesPorTipo result =
        orchestrator.validate_excel_workbook(libro, {{"conceptos", {{2024, "Conceptos 2024"}}}});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].first, "pólizas");
    EXPECT_EQ(result[1].first, "siniestros");
    EXPECT_EQ(result[2].first, "conceptos");
    for (const auto& [tipo, frame] : result) EXPECT_FALSE(frame.has_value()) << tipo;
  }
  const std::string text = report.text();
  EXPECT_EQ(text.rfind("No se pudo abrir el libro \"roto.xlsx\": ", 0), 0u) << text;
  EXPECT_NE(text.find("\nNo se pudo abrir el libro \"borrado.xlsx\": "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
}  // namespace calidad
