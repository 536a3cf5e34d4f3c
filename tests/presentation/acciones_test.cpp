// Opening a file with the default program, through a stand-in opener.
#include "presentation/acciones.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::OPEN_COMMAND;
using test::ScopedEnv;
using test::StandInOpener;
using test::TempDir;

// The opener gets the path as one argument, whatever characters the name
// holds: blanks, quotes and the characters a POSIX shell or cmd.exe would
// act on, accented letters and a character beyond the BMP. On POSIX systems
// the call returns once the opener has finished; on Windows once the shell
// has started it.
TEST(AbrirConProgramaPorDefecto, PassesThePathAsOneLiteralArgument) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  // (No "%NAME%" on Windows: wine's shell expands it in the file it is given.)
  std::vector<std::string> names = {"mi informe 'final' ; $HOME & 100% ^ (x) !y!.txt",
                                    "análisis_2025-03-01.txt", "informe_\xf0\x9f\x93\x84.txt"};
  if (!test::ON_WINDOWS) names.push_back("mi informe \"$HOME\" `x`.txt");  // no '"' in a Windows name
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path report = dir / path_from_utf8(name);
    test::write_file(report, "informe\n");
    const size_t before = opener.calls().size();
    abrir_con_programa_por_defecto(report);
    const std::vector<std::string> calls = opener.calls(before + 1);
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), path_to_utf8(report) + "|");
  }
}

TEST(AbrirConProgramaPorDefecto, IgnoresTheOpenersExitStatus) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND), /*exit_status=*/4);
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  test::write_file(dir / "informe.txt", "informe\n");
  EXPECT_NO_THROW(abrir_con_programa_por_defecto(dir / "informe.txt"));
  EXPECT_EQ(opener.calls(1).size(), 1u);
}

TEST(AbrirConProgramaPorDefecto, AnAbsentPathOpensNothing) {
  TempDir dir;
  StandInOpener opener(dir / "bin", std::string(OPEN_COMMAND));
  ScopedEnv path("PATH", path_to_utf8(opener.bin_dir()));
  abrir_con_programa_por_defecto(std::nullopt);
  EXPECT_TRUE(opener.calls().empty());
}

TEST(AbrirConProgramaPorDefecto, AnOpenerThatCannotStartFailsWithTheSystemsDescription) {
  TempDir empty_bin;
  test::keep_the_real_opener_away();
  ScopedEnv path("PATH", path_to_utf8(empty_bin.path()));
  test::write_file(empty_bin / "informe.txt", "informe\n");
  try {
    abrir_con_programa_por_defecto(empty_bin / "informe.txt");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), test::open_failure_value());
    EXPECT_EQ(std::string(error.what()), test::open_failure_detail());
  }
}

}  // namespace
}  // namespace calidad
