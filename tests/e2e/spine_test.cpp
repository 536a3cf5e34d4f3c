// The packaged program, copied into a folder of its own and run there: the
// folders and the report it leaves beside itself, and how it opens the report.
// A stand-in opener (or none at all) is the only opener on PATH, so the
// machine's real one is never started.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app.h"
#include "core/calendar.h"
#include "presentation/acciones.h"
#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

// A run under faketime that has not ended by then never will.
constexpr double FAKETIME_RUN_SECONDS = 60;
using test::OPEN_COMMAND;
using test::read_file;
using test::run_process;
using test::StandInOpener;
using test::TempDir;

const std::string FALLBACK_TEXT =
    "No se pudo abrir automaticamente este informe. Abra manualmente este fichero desde su ubicacion.";
const std::string YEAR_ERROR =
    "Error de configuración: El segundo año de YEARS_TO_PROCESS (2025) no puede ser posterior al año "
    "actual (2024)\n";

class PackagedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir);
    fs::copy_file(CALIDAD_PACKAGED_EXE, program);
    fs::create_directories(elsewhere);
  }

  // Runs the program from another working folder, with PATH = `bin` only.
  test::ProcessResult run(const fs::path& bin) const {
    return run_process({path_to_utf8(program)}, elsewhere, {test::path_variable({bin})});
  }
  // The same under faketime, which needs `date` on PATH to read the time:
  // it gets a folder holding `date` alone.
  test::ProcessResult run_in_2024(const fs::path& bin) const {
    const auto faketime = test::find_on_path("faketime");
    const auto date = test::find_on_path("date");
    if (!faketime || !date) throw std::runtime_error("faketime (scripts/bootstrap.sh installs it) or date is missing");
    const fs::path date_bin = dir / "bin_date";
    fs::create_directories(date_bin);
    if (!fs::exists(date_bin / "date")) fs::create_symlink(*date, date_bin / "date");
    std::vector<std::string> argv = {path_to_utf8(*faketime), "2024-06-01 12:00:00", path_to_utf8(program)};
    return test::ChildProcess(argv, elsewhere, {test::path_variable({bin, date_bin})}).wait(FAKETIME_RUN_SECONDS);
  }
  fs::path report_for(const std::string& date) const {
    return app_dir / "resultados" / path_from_utf8("análisis_" + date + ".txt");
  }

  TempDir dir;
  fs::path app_dir = dir / "instalado";
  fs::path program = app_dir / test::program_name("calidad");
  fs::path elsewhere = dir / "otra_carpeta";
  fs::path empty_bin = dir / "bin_vacio";
};

// What a run over the empty data folder writes.
std::string empty_folder_report(const std::string& date) {
  return "\nINFORME DE VALIDACION DE FICHEROS\nFecha: " + date +
         "\n\nNo se ha encontrado ningún fichero de datos para validar.\n"
         "Revise que los ficheros estén en la carpeta de datos.\n";
}

TEST_F(PackagedProgramTest, LeavesAnEmptiedReportBesideItselfAndOpensIt) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  const std::string date = today_iso_date();
  test::write_file(report_for(date), "informe anterior del mismo día\n");

  const auto result = run(opener.bin_dir());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(test::console_lines(result.out), empty_folder_report(date));
  EXPECT_TRUE(fs::is_directory(app_dir / "datos"));
  // The earlier run's lines are gone.
  EXPECT_EQ(test::report_lines(read_file(report_for(date))), empty_folder_report(date));
  EXPECT_EQ(opener.calls(1), std::vector<std::string>{path_to_utf8(report_for(date)) + "|"});
  // On disk the report's name is the one asked for, accent included.
  std::vector<std::string> results;
  for (const auto& entry : fs::directory_iterator(app_dir / "resultados")) {
    results.push_back(path_to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(results, std::vector<std::string>{"análisis_" + date + ".txt"});
  EXPECT_FALSE(fs::exists(elsewhere / "resultados"));
  EXPECT_FALSE(fs::exists(app_dir / "_datos"));
}

TEST_F(PackagedProgramTest, WithoutAnOpenerTheFallbackLinesGoToTheFileOnlyAndASecondRunReplacesThem) {
  fs::create_directories(empty_bin);
  test::keep_the_real_opener_away();
  const std::string date = today_iso_date();
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    const auto result = run(empty_bin);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::console_lines(result.out), empty_folder_report(date));
    EXPECT_EQ(test::report_lines(read_file(report_for(date))),
              empty_folder_report(date) + "\n" + FALLBACK_TEXT + "\nRuta del informe: " +
                  path_to_utf8(report_for(date)) + "\nDetalle tecnico: " + test::open_failure_detail() + "\n");
  }
}

TEST_F(PackagedProgramTest, AClockBeforeTheSecondYearReportsOnlyTheConfigurationError) {
  SKIP_ON_WINDOWS("faketime sets a program's clock through LD_PRELOAD, which a Windows program never reads");
#ifdef CALIDAD_SANITIZED
  GTEST_SKIP() << "faketime can deadlock a sanitized program: AddressSanitizer's allocator reads the clock while "
                  "it holds its lock, and faketime's first clock call looks up symbols, which allocates";
#endif
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    const auto result = run_in_2024(opener.bin_dir());
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::report_lines(read_file(report_for("2024-06-01"))), YEAR_ERROR);
    EXPECT_EQ(test::console_lines(result.out), YEAR_ERROR);  // the console shows the same line, without colour
  }
  EXPECT_EQ(opener.calls(2).size(), 2u);
  EXPECT_EQ(opener.calls().back(), path_to_utf8(report_for("2024-06-01")) + "|");
}

TEST_F(PackagedProgramTest, AFailureBeforeTheReportExistsEndsAbnormallyOnStderr) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  test::write_file(app_dir / "resultados", "un fichero donde iría la carpeta");
  const auto result = run(opener.bin_dir());
  EXPECT_EQ(result.exit_code, EXIT_ABNORMAL);
  // In Spanish, with what to do; the run never waits for Enter (its console
  // is not its own).
  EXPECT_EQ(test::console_lines(result.err),
            "calidad: no se pudo crear la carpeta " + path_for_report(app_dir / "resultados") +
                ": una parte de la ruta es un fichero y no una carpeta; cámbielo de nombre o muévalo\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(opener.calls().empty());
}

}  // namespace
}  // namespace calidad
