// The packaged program run end to end on small data folders built here: the
// whole report is compared with the expected text, the console must show the
// same lines, and the inputs must be left exactly as they were.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "presentation/acciones.h"
#include "support/report_text.h"
#include "support/status_text.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::status_text;
using test::StandInOpener;
using test::TempDir;
using test::write_file;
using test::XlsxDate;
using test::XlsxRow;

using namespace test;  // the report pieces and inputs of support/report_text.h

// Wraps each name as a text cell in the given order. The callers pass the CAMPOS_ lists, so a
// sheet's headings come from the same constants that the CSV fixtures use.
XlsxRow header_row(const std::vector<std::string>& names) {
  XlsxRow row;
  for (const auto& n : names) row.emplace_back(n);
  return row;
}
XlsxDate d(int y, int m, int day) { return XlsxDate{y, m, day}; }

// A policy row of a workbook; the cancellation date is left empty.
XlsxRow poliza(const std::string& numero, const std::string& matricula, XlsxDate efecto, XlsxDate alta) {
  // Cover runs one year from the effect date. Day and month are copied unadjusted, so do not pass
  // 29 February: the next year has no such day.
  const XlsxDate vencimiento{efecto.year + 1, efecto.month, efecto.day};
  // 22 cells by position, the column count that format_ok(22) expects for policies. Inserting or
  // moving a value shifts every column after it. std::monostate is the empty cell, and the amounts
  // add up: 300 = 250 + 50.
  return {1.0, numero, matricula, efecto, vencimiento, std::monostate{}, alta, 300.0, 250.0, 50.0, 0.45, 1.5,
          0.0, 28.0, 1.0, 0.0, 3.0, 1.0, 2.0, 1.0, 4.0, 2.0};
}
// Nine cells in the column order of claims. The province (28) and the three amounts are fixed, so
// a caller varies just the identifiers and the two dates. A clean claim needs ocurrencia no later
// than declaracion.
XlsxRow siniestro(const std::string& numero, const std::string& matricula, const std::string& id, XlsxDate ocurrencia,
                  XlsxDate declaracion) {
  return {numero, matricula, id, 28.0, ocurrencia, declaracion, 500.0, 0.0, 120.5};
}
// The rows differ only in the province, so passing the same province twice is how to get a
// uniqueness finding, and distinct values keep the sheet clean.
std::vector<XlsxRow> conceptos_rows(const std::vector<double>& provincias) {
  std::vector<XlsxRow> rows = {header_row(CAMPOS_CONCEPTOS)};
  for (double p : provincias) rows.push_back({p, 1000.0, 800.5, 200.0, 50.0, 10.0});
  return rows;
}

// A complete and clean master workbook: two policies renewed from 2024 to
// 2025, one claim a year on them, two provinces of concepts a year.
void write_clean_master(const fs::path& path) {
  // The sheets depend on each other. Each claim repeats a number and plate found among the
  // policies, and both policies appear in both years, so the cross checks come out as matches.
  // Policy 0002 has its first contract on 2024-09-10, the same day as its 2024 effect date, which
  // still counts as correct order. Changing a number, plate or date here can break
  // clean_master_report.
  test::write_workbook(
      path, {
                {"Pólizas 2024",
                 {header_row(CAMPOS_POLIZAS), poliza("0001", "1111 BBB", d(2024, 2, 1), d(2019, 2, 1)),
                  poliza("0002", "2222 CCC", d(2024, 9, 10), d(2024, 9, 10))}},
                {"Pólizas 2025",
                 {header_row(CAMPOS_POLIZAS), poliza("0001", "1111 BBB", d(2025, 2, 1), d(2019, 2, 1)),
                  poliza("0002", "2222 CCC", d(2025, 9, 10), d(2024, 9, 10))}},
                {"Siniestros 2024",
                 {header_row(CAMPOS_SINIESTROS), siniestro("0001", "1111 BBB", "S24-1", d(2024, 5, 5), d(2024, 5, 6))}},
                {"Siniestros 2025",
                 {header_row(CAMPOS_SINIESTROS), siniestro("0002", "2222 CCC", "S25-1", d(2025, 10, 1), d(2025, 10, 3))}},
                {"Conceptos 2024", conceptos_rows({1, 2})},
                {"Conceptos 2025", conceptos_rows({1, 2})},
            });
}

// Sheets are reported by type (policies, claims, concepts) and by year within each type, and the
// two cross checks come once at the end. The caller gives the name already in capitals, so the
// program's own upper-casing, accents included, is compared with a literal and not with a second
// computation.
std::string clean_master_report(const std::string& upper_name) {
  return section("\n\nRESULTADOS DEL EXCEL: " + upper_name) + sheet("PÓLIZAS 2024") + polizas_ok(2024) +
         sheet("PÓLIZAS 2025") + polizas_ok(2025) + sheet("SINIESTROS 2024") + siniestros_ok(2024) +
         sheet("SINIESTROS 2025") + siniestros_ok(2025) + sheet("CONCEPTOS 2024") + conceptos_ok() +
         sheet("CONCEPTOS 2025") + conceptos_ok() + renewals(RENEWALS_MATCH) + claims_check(CLAIMS_MATCH);
}

// windows-1252 bytes of Latin-1 text given in UTF-8.
std::string windows_1252(const std::string& utf8) {
  // Works for ASCII and for U+00A0 to U+00FF, where windows-1252 and Latin-1 agree. Characters
  // such as the euro sign have other codes in windows-1252 and three bytes in UTF-8, so they must
  // not be passed in.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Joins the low five bits of the lead byte with the low six of the next one. "Ó" is C3 93:
      // 03 shifted left by six gives C0, and C0 | 13 gives D3. The ++i consumes the second byte,
      // so the loop goes on at the next character.
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

// ---- the program ------------------------------------------------------------------

struct FileState {
  // Size and modification time are kept beside the contents because a file rewritten with
  // identical bytes would pass a comparison of contents alone.
  std::string bytes;
  uintmax_t size;
  fs::file_time_type mtime;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own installed copy
// of the program and an empty datos folder. A test fills datos first, calls run_program() next and
// looks at stderr_text last.
class ValidationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating datos also creates its parent app_dir, which must exist before the program can be
    // copied into it.
    fs::create_directories(datos);
    fs::copy_file(CALIDAD_PACKAGED_EXE, app_dir / test::program_name("calidad"));
  }

  // Runs the program from another folder with the stand-in opener alone on
  // PATH; returns the report's lines (each ended by "\n") and checks what
  // every run must hold.
  std::string run_program() {
    // The working folder holds neither datos nor resultados, so a run passes only if the program
    // locates both from its own executable and not from the current directory.
    fs::create_directories(dir / "otra");
    const auto result = test::run_process({path_to_utf8(app_dir / test::program_name("calidad"))}, dir / "otra",
                                          {test::path_variable({opener.bin_dir()})});
    // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function returning void. After a failure the function carries on and still returns the text
    // it read.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The name holds an accent, so it goes through path_from_utf8: a plain narrow string could be
    // read in another encoding on Windows and name a different file.
    const fs::path report = app_dir / "resultados" / path_from_utf8("análisis_" + today_iso_date() + ".txt");
    const std::string text = test::report_lines(read_file(report));
    EXPECT_EQ(test::console_lines(result.out), text)
        << "the console shows the report's lines, uncoloured off a terminal";
    // Comparing the whole list means that the report must have been opened exactly once, with its
    // full path. No call, or a second one, fails here.
    EXPECT_EQ(opener.calls(1), std::vector<std::string>{path_to_utf8(report) + "|"});
    // Stored and not checked, since not every test makes a demand on it. It stays empty until
    // run_program() has run, so comparing it earlier would prove nothing.
    stderr_text = test::console_lines(result.err);
    return text;
  }

  // Goes one level deep and reads every entry as a file, so it suits a datos folder without
  // subfolders. The UTF-8 file names are the keys by which expect_unchanged pairs the two states.
  std::map<std::string, FileState> snapshot() const {
    std::map<std::string, FileState> out;
    for (const auto& entry : fs::directory_iterator(datos)) {
      out[path_to_utf8(entry.path().filename())] = {read_file(entry.path()), entry.file_size(),
                                                    fs::last_write_time(entry.path())};
    }
    return out;
  }

  // Members are initialised in the order of declaration, and each path below is built from the one
  // before: app_dir from dir, datos from app_dir, and the opener's folder from dir. Keep this
  // order, or a path would be built from a member that does not exist yet.
  TempDir dir;
  fs::path app_dir = dir / "instalado";
  fs::path datos = app_dir / "datos";
  StandInOpener opener{dir / "bin", std::string(test::OPEN_COMMAND)};
  std::string stderr_text;
};

void expect_unchanged(const std::map<std::string, FileState>& before, const std::map<std::string, FileState>& after) {
  // Equal counts, together with finding each earlier name again below, show that no file was added
  // or removed. Should this fail, only this function is left; the calling test goes on.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, state] : before) {
    SCOPED_TRACE(name);
    // at() throws if a file has vanished or been renamed, and GoogleTest turns the exception into
    // a failure. operator[] could not be used on a const map.
    const FileState& now = after.at(name);
    // EXPECT_TRUE keeps the file contents, which may be binary, out of the failure message; the
    // trace above gives the file's name.
    EXPECT_TRUE(now.bytes == state.bytes);
    EXPECT_EQ(now.size, state.size);
    EXPECT_TRUE(now.mtime == state.mtime);
  }
}

// Having nothing to validate is a normal outcome: run_program() still demands exit code 0, a
// written report and one call to the opener.
TEST_F(ValidationRunTest, AnEmptyDataFolderHasNothingToValidate) {
  EXPECT_EQ(run_program(), summary_head() + "\n" + NOTHING_TO_VALIDATE);
}

TEST_F(ValidationRunTest, FilesWhoseNamesSayNothingAreOnlyListedAsIssues) {
  // These three are turned down by name alone: a year outside 2024 and 2025, two years at once,
  // which counts as no valid year, and no recognised type. Their contents are never mentioned in
  // the report.
  write_file(datos / "polizas_2023.csv", "x\n");
  write_file(datos / "siniestros_2024_2025.csv", "x\n");
  write_file(datos / "Datos_2024.csv", "x\n");
  // This file, the Office lock file and the folder below leave no trace in the report, not even as
  // issues. The lock file and the folder carry otherwise valid type and year names, so a filter on
  // names alone would let them through.
  write_file(datos / "notas.txt", "no cuenta\n");
  write_file(datos / "~$polizas_2024.xlsx", "bloqueo de Office\n");
  fs::create_directories(datos / "polizas_2024.csv");

  // Issues come out in name order, not in the order in which the files were created above.
  EXPECT_EQ(run_program(),
            summary_head() + subsection("INCIDENCIAS AL REVISAR LA CARPETA", 60) +
                "- \"Datos_2024.csv\": no se procesará porque el nombre no identifica el tipo de fichero.\n"
                "- \"polizas_2023.csv\": no se procesará porque año 2023 fuera del rango esperado (2024, 2025).\n"
                "- \"siniestros_2024_2025.csv\": no se procesará porque no se detectó un año válido en el nombre.\n" +
                NOTHING_TO_VALIDATE);
}

TEST_F(ValidationRunTest, AMasterWorkbookWithADuplicateSheetIsNotProcessed) {
  // "Pólizas 2024" and "polizas_2024" differ in accent, capital and separator but stand for the
  // same type and year. The sheets have no rows, so names alone must reveal the clash. The
  // workbook is dropped whole, "Conceptos 2025" included, and its missing sheets are not reported
  // as well.
  test::write_workbook(datos / "Entrega.xlsx", {{"Pólizas 2024", {}}, {"Conceptos 2025", {}}, {"polizas_2024", {}}});

  EXPECT_EQ(run_program(), summary_head() + subsection("INCIDENCIAS AL REVISAR LA CARPETA", 60) +
                               "- El fichero 'Entrega.xlsx' tiene hojas duplicadas para pólizas 2024: 'Pólizas 2024' "
                               "y 'polizas_2024'. Elimine o renombre la hoja sobrante y vuelva a ejecutar.\n" +
                               NOTHING_TO_VALIDATE);
}

TEST_F(ValidationRunTest, ACleanMasterWorkbookPassesEveryCheck) {
  // The accented name also tests that the workbook is found by a non-ASCII name and that "í"
  // becomes "Í" in the heading.
  write_clean_master(datos / path_from_utf8("Envío_maestro.xlsx"));

  EXPECT_EQ(run_program(), summary_head() + valid_files({"Envío_maestro.xlsx"}) +
                               clean_master_report("ENVÍO_MAESTRO.XLSX"));
  EXPECT_EQ(stderr_text, "");
}

TEST_F(ValidationRunTest, LooseFilesOfEveryTypeWithFaults) {
  // The policy files use semicolons and the other CSV files commas, so the separator has to be
  // detected file by file.
  const char sc = ';';
  // 2024: clean quality; an effect date of 2023, a first contract after the
  // effect date and a placeholder date of 1900, which only the date section reports.
  write_file(datos / "polizas_2024.csv",
             csv(CAMPOS_POLIZAS,
                 {"1;LEÓN/24/001;1234 BCD;2024-03-01;2025-03-01;;1900-01-01;400.50;334.00;66.50;0.60;2.00;0.00;24;1;0;3;1;2;1;4;2",
                  "2;LEÓN/24/002;2345 CDF;2023-12-31;2024-12-31;;2023-12-31;300.00;300.00;0.00;0.45;1.50;0.00;24;2;1;0;2;1;2;1;3",
                  "1;JAÉN/24/003;3456 DFG;2024-06-15;2025-06-15;2024-10-01;2024-07-30;500.00;270.00;230.00;0.75;2.50;5.00;23;3;0;5;3;4;3;8;5"},
                 sc));
  // 2025: a null, a negative, two codes out of range, one plate on two rows
  // with two policy numbers.
  write_file(datos / "polizas_2025.csv",
             csv(CAMPOS_POLIZAS,
                 {"1;LEÓN/24/001;1234 BCD;2025-03-01;2026-03-01;;2020-03-01;;350.00;70.00;0.60;2.00;0.00;24;1;0;3;1;2;1;4;2",
                  "2;JAÉN/24/003;3456 DFG;2025-06-15;2026-06-15;;2024-07-30;500.00;270.00;230.00;0.75;-2.50;5.00;53;3;0;5;3;4;3;9;5",
                  "1;LEÓN/25/004;1234 BCD;2025-05-01;2026-05-01;;2025-05-01;100.00;60.00;40.00;0.10;0.50;0.00;24;1;0;1;1;1;1;1;1"},
                 sc));
  // Claims of 2024 in windows-1252 with day-first dates: one declared before
  // it happened, one on a policy that is not among the policies.
  write_file(datos / "siniestros_2024.csv",
             windows_1252(csv(CAMPOS_SINIESTROS, {"LEÓN/24/001,1234 BCD,S-1,24,10/04/2024,12/04/2024,1500.00,0.00,200.00",
                                                  "JAÉN/24/003,3456 DFG,S-2,23,01/08/2024,20/07/2024,800.00,100.00,0.00",
                                                  "CÁDIZ/24/999,9999 XYZ,S-3,11,05/05/2024,06/05/2024,300.00,0.00,0.00"})));
  // Claims of 2025 with the first two columns swapped.
  write_file(datos / "siniestros_2025.csv",
             csv({"matricula", "numero_poliza", "numero_siniestro", "provincia", "fecha_ocurrencia",
                  "fecha_declaracion", "pagos", "recobros", "provision"},
                 {"1234 BCD,LEÓN/24/001,S-9,24,2025-04-10,2025-04-12,10.00,0.00,0.00"}));
  // Province 1 appears twice in three rows. The repeat counts as one case, not two: 1 of 3 is the
  // 33.33% expected below.
  write_file(datos / "conceptos_2024.csv",
             csv(CAMPOS_CONCEPTOS, {"1,10.5,2,3,4,5", "1,11.5,2,3,4,5", "2,12.5,2,3,4,5"}));
  // Must come after the last input is written and before the run, or the comparison at the end
  // would blame the program for the test's own writes.
  const auto before = snapshot();

  // Columns are compared by position: the first two are swapped and get the warning sign, while
  // the other seven match. Names are padded with underscores to 19 characters, and the space after
  // each warning sign is part of the compared text.
  const std::string name_table =
      "  \n"
      "  #   CAMPO ESPERADO      CAMPO ENCONTRADO    ESTADO\n"
      "  " + dashes(50) + "\n"
      "  0   numero_poliza______ matricula__________ ⚠️ \n"
      "  1   matricula__________ numero_poliza______ ⚠️ \n"
      "  2   numero_siniestro___ numero_siniestro___ ✅\n"
      "  3   provincia__________ provincia__________ ✅\n"
      "  4   fecha_ocurrencia___ fecha_ocurrencia___ ✅\n"
      "  5   fecha_declaracion__ fecha_declaracion__ ✅\n"
      "  6   pagos______________ pagos______________ ✅\n"
      "  7   recobros___________ recobros___________ ✅\n"
      "  8   provision__________ provision__________ ✅\n"
      "  " + std::string(50, '=') + "\n";
  // ATENCION lets the later sections of a file run, while the structure ERROR of the 2025 claims
  // skips both quality and dates. With three rows a file, each single finding is 33.33%. In the
  // last line it is one pair of three: S-3 has no policy, whereas S-1 and S-2 match only if their
  // windows-1252 accents are decoded to the same text as in the UTF-8 policy files.
  const std::string expected =
      summary_head() +
      valid_files({"polizas_2024.csv", "polizas_2025.csv", "siniestros_2024.csv", "siniestros_2025.csv",
                   "conceptos_2024.csv"}) +
      section("\n\nRESULTADOS DE LOS FICHEROS SUELTOS") +
      file("POLIZAS_2024.CSV") + format_ok(22) + CALIDAD + status_text("Integridad de valores nulos", "Ok") +
      status_text("Integridad de valores negativos", "Ok") + status_text("Validación de rangos permitidos", "Ok") +
      status_text("Unicidad de la matrícula", "Ok") + status_text("Consistencia de datos por identificador", "Ok") +
      FECHAS + status_text("Fecha de efecto en rango (2024)", "ATENCION") +
      "    - 2023: 1 caso(s) detectado(s) (33.33%)\n" + status_text("Coherencia de orden entre fechas", "ATENCION") +
      "    - Fecha de efecto anterior a fecha de primera contratación: 1 casos\n" +
      status_text("Validación de fechas muy antiguas", "ATENCION") + "    - Fecha de primera contratación:\n" +
      "    - 1900: 1 caso(s) detectado(s) (33.33%)\n" +
      file("POLIZAS_2025.CSV") + format_ok(22) + CALIDAD + status_text("Integridad de valores nulos", "ATENCION") +
      "    - Prima devengada: 1 caso(s) detectado(s) (33.33%)\n" +
      status_text("Integridad de valores negativos", "ATENCION") + "    - Recargo gge: 1 caso(s) detectado(s) (33.33%)\n" +
      status_text("Validación de rangos permitidos", "ATENCION") + "    - Provincia: 1 caso(s) detectado(s) (33.33%)\n" +
      "    - Canal: 1 caso(s) detectado(s) (33.33%)\n" + status_text("Unicidad de la matrícula", "ATENCION") +
      "    - 1 caso(s) detectado(s) (33.33%)\n" + status_text("Consistencia de datos por identificador", "ATENCION") +
      "    - 1 Matrícula(s) con varios número de póliza detectados\n" + FECHAS +
      status_text("Fecha de efecto en rango (2025)", "Ok") + status_text("Coherencia de orden entre fechas", "Ok") +
      status_text("Validación de fechas muy antiguas", "Ok") +
      file("SINIESTROS_2024.CSV") + format_ok(9) + siniestros_quality_ok() + FECHAS +
      status_text("Coherencia de orden entre fechas", "ATENCION") +
      "    - Fecha de declaración anterior a fecha de ocurrencia: 1 casos\n" +
      status_text("Fechas posteriores a 2024", "Ok") + status_text("Validación de fechas muy antiguas", "Ok") +
      file("SINIESTROS_2025.CSV") + FORMATO + status_text("Validación de estructura (9 columnas)", "ERROR") +
      name_table + status_text("Validación de tipos de datos", "Ok") +
      "No se puede continuar con la validación de calidad por errores críticos de formato.\n" + FECHAS +
      "Omitido por errores críticos de formato.\n" +
      file("CONCEPTOS_2024.CSV") + format_ok(6) + conceptos_quality("ATENCION") +
      "    - 1 caso(s) detectado(s) (33.33%)\n" +
      renewals("No hay pares 'póliza/matrícula' del fichero de 2025 contratados en 2024") +
      claims_check("Hay 1 par \"póliza/matrícula\" en siniestros pero no en pólizas (33.33%)");
  EXPECT_EQ(run_program(), expected);
  // Covers the failing file too: neither validating nor rejecting an input may touch it.
  expect_unchanged(before, snapshot());
}

TEST_F(ValidationRunTest, AFileThatCannotBeReadIsReportedAndTheOthersAreValidated) {
  write_file(datos / "conceptos_2024.csv", csv(CAMPOS_CONCEPTOS, {"1,10.5,2,3,4,5", "2,12.5,2,3,4,5"}));
  // Empty but well named. Validity is judged by name, so this file and the broken Parquet file are
  // still listed as valid and fail only when loaded.
  write_file(datos / "conceptos_2025.csv", "");
  write_file(datos / "polizas_2024.parquet", "esto no es parquet");
  // The error messages show the resolved path. canonical() gives the same form when the temporary
  // folder is reached through a symbolic link, and it needs datos to exist already.
  const std::string vacio = path_to_utf8(fs::canonical(datos) / "conceptos_2025.csv");
  const std::string roto = path_to_utf8(fs::canonical(datos) / "polizas_2024.parquet");

  // Each failed file keeps its heading and gets one message in place of its sections, and the run
  // still ends with code 0. The English part comes from the Parquet library, so an upgrade that
  // rewords it breaks this test. The empty file's path appears twice because the inner message
  // repeats it.
  EXPECT_EQ(run_program(),
            summary_head() + valid_files({"polizas_2024.parquet", "conceptos_2024.csv", "conceptos_2025.csv"}) +
                section("\n\nRESULTADOS DE LOS FICHEROS SUELTOS") + file("POLIZAS_2024.PARQUET") +
                "No se pudo procesar \"polizas_2024.parquet\": Error cargando " + roto +
                ": no es un fichero Parquet válido: Parquet magic bytes not found in footer. Either the file is "
                "corrupted or this is not a parquet file.\n" +
                file("CONCEPTOS_2024.CSV") + conceptos_ok() + file("CONCEPTOS_2025.CSV") +
                "No se pudo procesar \"conceptos_2025.csv\": Error cargando " + vacio +
                ": No se pudo detectar la codificación y el separador del fichero " + vacio + "\n");
}

// Names beyond Latin-1, a character outside the BMP among them (a surrogate
// pair in a Windows name): the file is found and read by its name, and the
// report shows the name as it is.
TEST_F(ValidationRunTest, FileNamesBeyondAsciiAreFoundReadAndShown) {
  write_file(datos / path_from_utf8("conceptos_2024_año_📄.csv"),
             csv(CAMPOS_CONCEPTOS, {"1,10.5,2,3,4,5", "2,12.5,2,3,4,5"}));
  // The sheet name "Hoja1" says nothing about type or year, so both must come from the file name.
  test::write_workbook(datos / path_from_utf8("Σ_conceptos_2025.xlsx"), {{"Hoja1", conceptos_rows({1, 2})}});

  // Upper-casing turns "ñ" into "Ñ" and must leave the emoji and the "Σ", already a capital,
  // intact.
  EXPECT_EQ(run_program(), summary_head() + valid_files({"conceptos_2024_año_📄.csv", "Σ_conceptos_2025.xlsx"}) +
                               section("\n\nRESULTADOS DE LOS FICHEROS SUELTOS") + file("CONCEPTOS_2024_AÑO_📄.CSV") +
                               conceptos_ok() + file("Σ_CONCEPTOS_2025.XLSX") + conceptos_ok());
  EXPECT_EQ(stderr_text, "");
}

TEST_F(ValidationRunTest, AWorkbookAndLooseFilesAreCheckedEachOnTheirOwn) {
  write_clean_master(datos / "maestro.xlsx");
  // Loose claims on a policy of the workbook: the loose group has no
  // policies, so no cross check runs for it.
  write_file(datos / "siniestros_2025.csv",
             csv(CAMPOS_SINIESTROS, {"0002,2222 CCC,S25-7,28,2025-11-02,2025-11-02,10.00,0.00,0.00"}));
  write_file(datos / "conceptos_2025.csv", csv(CAMPOS_CONCEPTOS, {"7,1,1,1,1,1"}));
  const auto before = snapshot();

  // The workbook's cross checks stand inside clean_master_report, and the loose part ends with the
  // concepts. If the two groups were mixed, the loose claim on 0002 would find its policy and
  // extra lines would appear here.
  EXPECT_EQ(run_program(), summary_head() + valid_files({"maestro.xlsx", "siniestros_2025.csv", "conceptos_2025.csv"}) +
                               clean_master_report("MAESTRO.XLSX") + section("\n\nRESULTADOS DE LOS FICHEROS SUELTOS") +
                               file("SINIESTROS_2025.CSV") + siniestros_ok(2025) + file("CONCEPTOS_2025.CSV") +
                               conceptos_ok());
  expect_unchanged(before, snapshot());
}

TEST_F(ValidationRunTest, TheBundledSampleDataShowsEveryKindOfFinding) {
  // The sample tool gets datos as its argument and writes the inputs there, so it has to finish
  // before run_program().
  const auto made = test::run_process({CALIDAD_SAMPLE_TOOL, path_to_utf8(datos)}, dir.path(), {});
  // Fatal, because without the sample files the rest would only report misleading missing
  // fragments.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string text = run_program();
  EXPECT_EQ(stderr_text, "");

  // In report order: each planted fault, and no file or sheet that failed to load.
  const std::vector<std::string> in_order = {
      "Se han encontrado 7 ficheros válidos:\n",
      "- El fichero 'Borrador_2025.xlsx' está incompleto. Faltan las hojas de: pólizas 2024, siniestros 2024, "
      "conceptos 2024, conceptos 2025.",
      "- \"polizas_2023.csv\": no se procesará porque año 2023 fuera del rango esperado (2024, 2025).\n",
      "- \"resumen_2024.csv\": no se procesará porque el nombre no identifica el tipo de fichero.\n",
      "RESULTADOS DEL EXCEL: ENVÍO_MAESTRO.XLSX\n",
      "    - Fecha de vencimiento anterior a fecha de efecto: 1 casos\n",
      "Hay 1 par 'póliza/matrícula' de 2025 con alta en 2024 que no aparecen en el fichero de 2024 (7.14%)\n",
      CLAIMS_MATCH + "\n",
      "RESULTADOS DE LOS FICHEROS SUELTOS\n",
      "ANALISIS DE POLIZAS_2024.CSV\n",
      "    - 2023: 1 caso(s) detectado(s)",
      "    - Fecha de efecto anterior a fecha de primera contratación: 1 casos\n",
      "    - 1900: 1 caso(s) detectado(s)",
      "ANALISIS DE POLIZAS_2025.PARQUET\n",
      "    - Prima devengada: 1 caso(s) detectado(s)",
      "    - Recargo gge: 1 caso(s) detectado(s)",
      "    - Provincia: 1 caso(s) detectado(s)",
      "    - Canal: 1 caso(s) detectado(s)",
      "    - 2 caso(s) detectado(s)",
      "    - 1 Matrícula(s) con varios número de póliza detectados\n",
      "ANALISIS DE SINIESTROS_2024.CSV\n",
      "    - Fecha de declaración anterior a fecha de ocurrencia: 1 casos\n",
      "ANALISIS DE SINIESTROS_2025.CSV\n",
      status_text("Validación de estructura (9 columnas)", "ERROR"),
      "Omitido por errores críticos de formato.\n",
      "ANALISIS DE CONCEPTOS_2024.CSV\n",
      status_text("Unicidad de la provincia", "Ok"),
      "ANALISIS DE CONCEPTOS_2025.XLSX\n",
      status_text("Unicidad de la provincia", "ATENCION"),
      "No hay pares 'póliza/matrícula' del fichero de 2025 contratados en 2024\n",
      "Hay 1 par \"póliza/matrícula\" en siniestros pero no en pólizas (9.09%)\n",
  };
  // The position only moves forward, so a finding must appear after the heading listed before it.
  // Most counts leave out their percentage, but two pairs fix theirs: 7.14% is 1 of 14 and 9.09%
  // is 1 of 11, so changing the sample's number of pairs can break them.
  size_t at = 0;
  for (const std::string& fragment : in_order) {
    const size_t found = text.find(fragment, at);
    // Must stop the test: npos plus the fragment's length would wrap round to a small offset, and
    // later searches would start from the wrong place.
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << fragment << "\n" << text;
    // Skipping the whole match keeps one piece of text from satisfying two entries of the list.
    at = found + fragment.size();
  }
  // The ordered search ignores whatever lies between its fragments, so load failures need their
  // own check. "No se pudo" opens the line printed for a file that cannot be read.
  EXPECT_EQ(text.find("No se pudo"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error en hoja"), std::string::npos) << text;
}

}  // namespace
}  // namespace calidad
