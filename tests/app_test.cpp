// The run driver's steps: execution context, report set-up, closing and
// opening the report, and the guarded block.
#include "app.h"
#include "core/calendar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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
      {false, "", "datos", fs::path("resultados") / name},
      {true, "Requerimiento", "_datos/original/Requerimiento",
       fs::path("_datos/resultados") / ("Requerimiento_" + name)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aseguradora);
    TempDir root;
    test::write_file(root / c.report, "informe de una ejecución anterior\n");
    OutputCapture out(STDOUT_FILENO);
    auto [data_folder, logger] = initialize_paths_logfile(root.path(), c.uso_en_quelde, c.aseguradora);
    EXPECT_EQ(data_folder, root / c.data_folder);
    EXPECT_EQ(logger->log_file(), root / c.report);
    EXPECT_EQ(fs::file_size(root / c.report), 0u);
    // The insurer's folder is left to input discovery to report.
    EXPECT_EQ(fs::exists(data_folder), !c.uso_en_quelde);
    logger->info("nueva");
    EXPECT_EQ(read_file(root / c.report), "nueva\n");
  }
}

class CloseAndOpenLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path report = dir / "resultados" / "análisis_2025-03-01.txt";
  OutputCapture out{STDOUT_FILENO};

  std::unique_ptr<ImprovedLogger> logger_with_a_line() {
    auto logger = std::make_unique<ImprovedLogger>(report);
    logger->info("línea del informe");
    return logger;
  }
  std::string fallback_for(const std::string& detail_start) const {
    return "línea del informe\n\n" + FALLBACK_TEXT + "\nRuta del informe: " + report.string() +
           "\nDetalle tecnico: " + detail_start;
  }
};

TEST_F(CloseAndOpenLogTest, OpensTheReportAfterClosingTheLogger) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", opener.bin_dir().string());
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  logger->info("después de cerrar");
  EXPECT_EQ(opener.calls(), std::vector<std::string>{report.string() + "|"});
  EXPECT_EQ(read_file(report), "línea del informe\n");
  EXPECT_EQ(out.text(), "línea del informe\n");
}

TEST_F(CloseAndOpenLogTest, AnOpenerThatFailsAfterStartingAddsNoFallbackLines) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND), /*exit_status=*/1);
  ScopedEnv path("PATH", opener.bin_dir().string());
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  EXPECT_EQ(opener.calls().size(), 1u);
  EXPECT_EQ(read_file(report), "línea del informe\n");
}

TEST_F(CloseAndOpenLogTest, WhenNoOpenerStartsTheFileAloneGetsFourFallbackLines) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  auto logger = logger_with_a_line();
  close_and_open_log(*logger);
  const std::string text = read_file(report);
  const std::string expected_start = fallback_for("No se pudo iniciar " + std::string(OPEN_COMMAND) + ": ");
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(text.substr(expected_start.size()), std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(out.text(), "línea del informe\n");  // nothing of it on the console
}

TEST_F(CloseAndOpenLogTest, ALoggerWithoutReportOpensAndWritesNothing) {
  TempDir empty_bin;  // even with no opener at all there is nothing to report
  ScopedEnv path("PATH", empty_bin.path().string());
  ImprovedLogger logger;
  logger.info("solo consola");
  EXPECT_NO_THROW(close_and_open_log(logger));
  logger.info("cerrado");
  EXPECT_EQ(out.text(), "solo consola\n");
}

TEST_F(CloseAndOpenLogTest, AFailureToAppendTheFallbackPassesOn) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  auto logger = logger_with_a_line();
  fs::remove_all(report.parent_path());
  EXPECT_THROW(close_and_open_log(*logger), fs::filesystem_error);
}

TEST_F(CloseAndOpenLogTest, AFailureInTheGuardedBlockComesAfterTheReportIsOpened) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", opener.bin_dir().string());
  auto logger = logger_with_a_line();
  bool opened_before_failure_arrived = false;
  try {
    run_guarded(dir / "datos", *logger, [](const fs::path& data_folder, ImprovedLogger& l) {
      l.info("validando " + data_folder.filename().string());
      throw std::logic_error("fallo inesperado");
    });
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "fallo inesperado");
    opened_before_failure_arrived = opener.calls().size() == 1;
  }
  EXPECT_TRUE(opened_before_failure_arrived);
  // Every line written before the failure, and not the failure itself.
  EXPECT_EQ(read_file(report), "línea del informe\nvalidando datos\n");
}

TEST_F(CloseAndOpenLogTest, AFailureToAppendTheFallbackReplacesTheGuardedBlocksFailure) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  auto logger = logger_with_a_line();
  EXPECT_THROW(run_guarded(dir.path(), *logger,
                           [&](const fs::path&, ImprovedLogger&) {
                             fs::remove_all(report.parent_path());
                             throw std::logic_error("fallo inesperado");
                           }),
               fs::filesystem_error);
}

TEST_F(CloseAndOpenLogTest, AGuardedBlockThatEndsNormallyClosesAndOpensOnce) {
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", opener.bin_dir().string());
  auto logger = logger_with_a_line();
  run_guarded(dir.path(), *logger, [](const fs::path&, ImprovedLogger& l) { l.info("fin"); });
  EXPECT_EQ(opener.calls().size(), 1u);
  EXPECT_EQ(read_file(report), "línea del informe\nfin\n");
}

}  // namespace
}  // namespace calidad
