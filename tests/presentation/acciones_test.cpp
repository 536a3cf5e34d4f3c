// Opening a file with the default program, through a stand-in opener.
#include "presentation/acciones.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::OPEN_COMMAND;
using test::ScopedEnv;
using test::StandInOpener;
using test::TempDir;

TEST(AbrirConProgramaPorDefecto, PassesThePathAsOneLiteralArgumentAndWaits) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", opener.bin_dir().string());
  // Blanks, quotes and shell characters must reach the opener untouched.
  const fs::path report = dir / "mi informe 'final' \"$HOME\" ; rm -rf x.txt";
  abrir_con_programa_por_defecto(report);
  // The command has finished when the call returns: its record is complete.
  EXPECT_EQ(opener.calls(), std::vector<std::string>{report.string() + "|"});
}

TEST(AbrirConProgramaPorDefecto, IgnoresTheOpenersExitStatus) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND), /*exit_status=*/4);
  ScopedEnv path("PATH", opener.bin_dir().string());
  EXPECT_NO_THROW(abrir_con_programa_por_defecto(dir / "informe.txt"));
  EXPECT_EQ(opener.calls().size(), 1u);
}

TEST(AbrirConProgramaPorDefecto, AnAbsentPathOpensNothing) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", opener.bin_dir().string());
  abrir_con_programa_por_defecto(std::nullopt);
  EXPECT_TRUE(opener.calls().empty());
}

TEST(AbrirConProgramaPorDefecto, ACommandThatCannotStartFailsWithTheSystemsDescription) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  try {
    abrir_con_programa_por_defecto(empty_bin / "informe.txt");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find(std::strerror(ENOENT)), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace calidad
