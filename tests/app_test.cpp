// The run driver's steps: execution context, report set-up, closing and
// opening the report, and the guarded block.
#include "app.h"
#include "core/calendar.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "presentation/acciones.h"
#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::OPEN_COMMAND;
using test::OutputCapture;
using test::read_file;
using test::ScopedEnv;
using test::StandInOpener;
using test::TempDir;

const std::string FALLBACK_TEXT =
    "No se pudo abrir automaticamente este informe. Abra manualmente este fichero desde su ubicacion.";

TEST(ResolverContextoEjecucion, FollowsTheBuild) {
  const auto packaged = resolver_contexto_ejecucion(BuildFlavour::kPackaged);
  EXPECT_FALSE(packaged.uso_en_quelde);
  EXPECT_EQ(packaged.aseguradora, "");
  const auto development = resolver_contexto_ejecucion(BuildFlavour::kDevelopment);
  EXPECT_TRUE(development.uso_en_quelde);
  EXPECT_EQ(development.aseguradora, "Requerimiento");
}

TEST(InitializePathsLogfile, ExternalAndInternalLayoutsAndAnEmptiedReport) {
  struct Case {
    bool uso_en_quelde;
    std::string aseguradora;
    fs::path data_folder;  // relative to the project root
    fs::path report;
  };
  const std::string name = "análisis_" + today_iso_date() + ".txt";
  const std::vector<Case> cases = {
      {false, "", "datos", fs::path("resultados") / path_from_utf8(name)},
      {true, "Requerimiento", "_datos/original/Requerimiento",
       fs::path("_datos/resultados") / path_from_utf8("Requerimiento_" + name)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aseguradora);
    TempDir root;
    test::write_file(root / c.report, test::with_line_ending("informe de una ejecución anterior\n",
                                                             test::REPORT_FILE_LINE_ENDING));
    OutputCapture out(test::STDOUT_FD);
    auto [data_folder, logger] = initialize_paths_logfile(root.path(), c.uso_en_quelde, c.aseguradora);
    EXPECT_EQ(data_folder, root / c.data_folder);
    EXPECT_EQ(logger->log_file(), root / c.report);
    EXPECT_EQ(fs::file_size(root / c.report), 0u);
    // The insurer's folder is left to input discovery to report.
    EXPECT_EQ(fs::exists(data_folder), !c.uso_en_quelde);
    logger->info("nueva");
    EXPECT_EQ(test::report_lines(read_file(root / c.report)), "nueva\n");
  }
}

class CloseAndOpenLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path report = dir / "resultados" / path_from_utf8("análisis_2025-03-01.txt");
  OutputCapture out{test::STDOUT_FD};

  // The report's lines, each ended by "\n" (the platform's line ending is
  // checked and replaced).
  std::string report_text() const { return test::report_lines(read_file(report)); }

  std::unique_ptr<ImprovedLogger> logger_with_a_line() {
    auto logger = std::make_unique<ImprovedLogger>(report);
    logger->info("línea del informe");
    return logger;
  }
  // The report when no opener can be started.
  std::string with_fallback() const {
    return "línea del informe\n\n" + FALLBACK_TEXT + "\nRuta del informe: " + path_to_utf8(report) +
           "\nDetalle tecnico: " + test::open_failure_detail() + "\n";
  }
};

TEST_F(CloseAndOpenLogTest, OpensTheReportAfterClosingTheLogger) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  logger->info("después de cerrar");
  EXPECT_EQ(opener.calls(1), std::vector<std::string>{path_to_utf8(report) + "|"});
  EXPECT_EQ(report_text(), "línea del informe\n");
  EXPECT_EQ(out.text(), "línea del informe\n");
}

TEST_F(CloseAndOpenLogTest, AnOpenerThatFailsAfterStartingAddsNoFallbackLines) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND), /*exit_status=*/1);
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  EXPECT_EQ(opener.calls(1).size(), 1u);
  EXPECT_EQ(report_text(), "línea del informe\n");
}

TEST_F(CloseAndOpenLogTest, WhenNoOpenerStartsTheFileAloneGetsFourFallbackLines) {
  TempDir empty_bin;
  test::keep_the_real_opener_away();
  ScopedEnv path("PATH", path_to_utf8(empty_bin.path()));
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  EXPECT_EQ(report_text(), with_fallback());
  EXPECT_EQ(out.text(), "línea del informe\n");  // nothing of it on the console
}

TEST_F(CloseAndOpenLogTest, ALoggerWithoutReportOpensAndWritesNothing) {
  TempDir empty_bin;  // even with no opener at all there is nothing to report
  test::keep_the_real_opener_away();
  ScopedEnv path("PATH", path_to_utf8(empty_bin.path()));
  ImprovedLogger logger;
  logger.info("solo consola");
  EXPECT_NO_THROW(close_and_open_log(logger));
  logger.info("cerrado");
  EXPECT_EQ(out.text(), "solo consola\n");
}

TEST_F(CloseAndOpenLogTest, AFailureToAppendTheFallbackPassesOn) {
  TempDir empty_bin;
  test::keep_the_real_opener_away();
  ScopedEnv path("PATH", path_to_utf8(empty_bin.path()));
  auto logger = logger_with_a_line();
  logger->close();  // Windows removes no folder that holds an open file
  fs::remove_all(report.parent_path());
  EXPECT_THROW(close_and_open_log(*logger), fs::filesystem_error);
}

TEST_F(CloseAndOpenLogTest, AFailureInTheGuardedBlockComesAfterTheReportIsOpened) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  auto logger = logger_with_a_line();
  bool opened_before_failure_arrived = false;
  try {
    run_guarded(dir / "datos", *logger, [](const fs::path& data_folder, ImprovedLogger& l) {
      l.info("validando " + path_to_utf8(data_folder.filename()));
      throw std::logic_error("fallo inesperado");
    });
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "fallo inesperado");
    opened_before_failure_arrived = opener.calls(1).size() == 1;
  }
  EXPECT_TRUE(opened_before_failure_arrived);
  // Every line written before the failure, and not the failure itself.
  EXPECT_EQ(report_text(), "línea del informe\nvalidando datos\n");
}

TEST_F(CloseAndOpenLogTest, AFailureToAppendTheFallbackReplacesTheGuardedBlocksFailure) {
  TempDir empty_bin;
  test::keep_the_real_opener_away();
  ScopedEnv path("PATH", path_to_utf8(empty_bin.path()));
  auto logger = logger_with_a_line();
  EXPECT_THROW(run_guarded(dir.path(), *logger,
                           [&](const fs::path&, ImprovedLogger& l) {
                             l.close();  // Windows removes no folder that holds an open file
                             fs::remove_all(report.parent_path());
                             throw std::logic_error("fallo inesperado");
                           }),
               fs::filesystem_error);
}

TEST_F(CloseAndOpenLogTest, AGuardedBlockThatEndsNormallyClosesAndOpensOnce) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  auto logger = logger_with_a_line();
  run_guarded(dir.path(), *logger, [](const fs::path&, ImprovedLogger& l) { l.info("fin"); });
  EXPECT_EQ(opener.calls(1).size(), 1u);
  EXPECT_EQ(report_text(), "línea del informe\nfin\n");
}

// A failure that ends the run says why on standard error, in Spanish; a
// console of the program's own then asks for Enter and waits, so the reason
// stays on screen. Any other run never waits.
TEST(Run, AFailureThatEndsTheRunWaitsForEnterOnlyOnAConsoleOfItsOwn) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own console" : "shared console");
    TempDir root;
    test::write_file(root / "resultados", "un fichero donde iría la carpeta");
    int asked = 0, waited = 0;
    const ExitConsole console{[&] {
                                ++asked;
                                return own;
                              },
                              [&] { ++waited; }};
    OutputCapture err(test::STDERR_FD);
    EXPECT_EQ(run(root.path(), BuildFlavour::kPackaged, console), EXIT_ABNORMAL);
    const std::string reason = "calidad: no se pudo crear la carpeta " + path_for_report(root / "resultados") +
                               ": una parte de la ruta es un fichero y no una carpeta; cámbielo de nombre o muévalo\n";
    EXPECT_EQ(err.text(), own ? reason + "\nPulse Intro para cerrar esta ventana.\n" : reason);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(waited, own ? 1 : 0);
  }
}

TEST(Run, ARunThatEndsNormallyNeverWaits) {
  TempDir root;
  StandInOpener opener(root / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  int asked = 0, waited = 0;
  const ExitConsole console{[&] {
                              ++asked;
                              return true;
                            },
                            [&] { ++waited; }};
  OutputCapture out(test::STDOUT_FD);
  EXPECT_EQ(run(root.path(), BuildFlavour::kPackaged, console), EXIT_NORMAL);
  EXPECT_EQ(asked + waited, 0);
  EXPECT_EQ(opener.calls(1).size(), 1u);
}

TEST(DescribeFailure, EveryFailureInSpanish) {
  const std::filesystem::path where = std::filesystem::path("resultados");
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string text;
  } cases[] = {
      {"a library's file-system error",
       [&] {
         throw fs::filesystem_error("cannot create directories", where,
                                    std::error_code(ENOSPC, std::generic_category()));
       },
       "error en el sistema de ficheros " + path_for_report(where) +
           ": el disco está lleno; libere espacio y vuelva a ejecutar"},
      {"a system error", [] { throw std::system_error(EACCES, std::generic_category(), "open"); },
       "no tiene permiso para acceder; compruebe los permisos del fichero y de la carpeta"},
      {"memory", [] { throw std::bad_alloc(); },
       "no hay memoria suficiente; cierre otros programas y vuelva a ejecutar"},
      {"the program's own", [] { throw ValueError("texto propio"); }, "texto propio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail();
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_EQ(describe_failure(e), c.text);
    }
  }
}

}  // namespace
}  // namespace calidad
