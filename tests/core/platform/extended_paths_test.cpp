// The extended-length form of Windows paths, which lets the program reach
// folders deeper than 260 characters whatever the machine's policy.
#include "core/platform/extended_paths.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/support.h"

namespace calidad::platform {
namespace {

TEST(ExtendedLengthPath, DrivesSharesAndPathsAlreadyExtended) {
  const struct {
    const char* path;
    const char* extended;
  } cases[] = {
      {"C:\\Users\\ana\\OneDrive\\datos\\polizas_2024.csv", "\\\\?\\C:\\Users\\ana\\OneDrive\\datos\\polizas_2024.csv"},
      {"c:/Users/ana/datos", "\\\\?\\c:\\Users\\ana\\datos"},
      {"C:\\", "\\\\?\\C:\\"},
      {"D:\\a\\.\\b\\..\\c\\\\d\\", "\\\\?\\D:\\a\\c\\d"},
      {"C:\\..\\..\\x", "\\\\?\\C:\\x"},
      {"\\\\servidor\\compartida\\Requerimiento\\datos", "\\\\?\\UNC\\servidor\\compartida\\Requerimiento\\datos"},
      {"//servidor/compartida/a/../b", "\\\\?\\UNC\\servidor\\compartida\\b"},
      {"\\\\servidor\\compartida", "\\\\?\\UNC\\servidor\\compartida\\"},
      {"\\\\servidor\\compartida\\..\\..\\x", "\\\\?\\UNC\\servidor\\compartida\\x"},
      // Already extended, or a device: as they are.
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\?\\UNC\\s\\c\\a", "\\\\?\\UNC\\s\\c\\a"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      // Not absolute: for the caller to make absolute first.
      {"datos\\polizas_2024.csv", "datos\\polizas_2024.csv"},
      {"C:datos", "C:datos"},
      {"\\\\servidor", "\\\\servidor"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extended_length_path(c.path), c.extended);
  }
}

TEST(ExtendedLengthPath, TheOrdinaryFormComesBack) {
  EXPECT_EQ(ordinary_path("\\\\?\\C:\\a\\b"), "C:\\a\\b");
  EXPECT_EQ(ordinary_path("\\\\?\\UNC\\servidor\\compartida\\a"), "\\\\servidor\\compartida\\a");
  EXPECT_EQ(ordinary_path("C:\\a"), "C:\\a");
  EXPECT_EQ(ordinary_path("/home/ana/datos"), "/home/ana/datos");
  // A path long enough to need the extended form goes there and back.
  std::string deep = "C:\\Users\\ana\\OneDrive - Aseguradora\\Requerimiento";
  while (deep.size() < 400) deep += "\\carpeta con un nombre largo";
  EXPECT_EQ(ordinary_path(extended_length_path(deep)), deep);
}

// What the system is given: a relative path is made absolute first, and on
// Windows it goes in extended form; elsewhere the path is untouched.
TEST(ToSystemPath, RelativePathsAreMadeAbsoluteOnWindows) {
  const std::filesystem::path relative = std::filesystem::path("datos") / "polizas_2024.csv";
  const std::filesystem::path system = to_system_path(relative);
  if (test::ON_WINDOWS) {
    const std::string text = path_to_utf8(system);
    EXPECT_EQ(text.rfind("\\\\?\\", 0), 0u) << text;
    EXPECT_EQ(ordinary_path(text), path_to_utf8(std::filesystem::absolute(relative)));
  } else {
    EXPECT_EQ(system, relative);
  }
}

}  // namespace
}  // namespace calidad::platform
