// Opening input files: read-only, regular files only, and a pipe is refused
// at once rather than waited on.
#include "core/input_file.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/support.h"

namespace calidad {
namespace {

using test::TempDir;

TEST(OpenInputFile, GivesAReadOnlyDescriptorOfARegularFile) {
  TempDir dir;
  test::write_file(dir / "polizas_2024.csv", "a;b\n");
  const int fd = open_input_file(dir / "polizas_2024.csv");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(test::is_read_only(fd));
  EXPECT_FALSE(test::is_inherited_by_children(fd));
  char text[8] = {};
  EXPECT_EQ(test::read_fd(fd, text, sizeof text), 4);
  EXPECT_EQ(test::write_fd(fd, "x", 1), -1) << "the descriptor cannot write";
  test::close_fd(fd);
}

TEST(OpenInputFile, RefusesWhatIsNoReadableRegularFile) {
  TempDir dir;
  const test::NoRegularFile pipe(dir.path(), "tuberia.csv");
  const std::filesystem::path& special = pipe.path();
  std::filesystem::create_directories(dir / "carpeta.csv");
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "no_existe.csv", "no se pudo abrir el fichero: no existe; compruebe que no se ha movido, borrado ni cambiado de nombre"},
      {dir / "no_existe" / "polizas_2024.csv", "no se pudo abrir el fichero: no existe; compruebe que no se ha movido, borrado ni cambiado de nombre"},
      {special, "no se pudo abrir el fichero: no es un fichero normal"},
      // Windows refuses to open a folder as a file, for want of permission:
      // what the user hears is what it is, on both systems.
      {dir / "carpeta.csv", "no se pudo abrir el fichero: no es un fichero normal"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path_to_utf8(path));
    try {
      test::close_fd(open_input_file(path));
      ADD_FAILURE() << "opened";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace calidad
