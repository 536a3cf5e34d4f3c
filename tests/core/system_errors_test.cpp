// The system's errors in Spanish, whatever the system: the codes each
// system gives for the same situation read alike.
#include "core/system_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/platform/platform.h"
#include "support/support.h"

namespace calidad {
namespace {

// The table pairs each code with the whole Spanish sentence, so a changed word or accent fails.
// The fallback is covered too: EDOM has no sentence of its own, and its expected text is built
// from the macro because the number belongs to the C runtime.
TEST(DescribeSystemError, SaysWhatHappenedAndWhatToDo) {
  const std::string locked = "está abierto en otro programa; ciérrelo y vuelva a ejecutar";
  const std::string no_permission = "no tiene permiso para acceder; compruebe los permisos del fichero y de la carpeta";
  const std::string missing = "no existe; compruebe que no se ha movido, borrado ni cambiado de nombre";
  const std::string disk_full = "el disco está lleno; libere espacio y vuelva a ejecutar";
  const std::string read_only =
      "la carpeta es de solo lectura; copie el programa a una carpeta en la que pueda escribir";
  const std::string synced =
      "la carpeta sincronizada (OneDrive, SharePoint) no lo permite ahora; espere a que termine la sincronización "
      "o copie el programa a una carpeta local";
  const std::string not_a_folder = "una parte de la ruta es un fichero y no una carpeta; cámbielo de nombre o muévalo";
  struct Case {
    std::error_code code;
    std::string text;
  };
  // errno values, which the C runtime gives on both systems.
  std::vector<Case> cases = {
      {std::error_code(ENOENT, std::generic_category()), missing},
      {std::error_code(EACCES, std::generic_category()), no_permission},
      {std::error_code(ENOSPC, std::generic_category()), disk_full},
      {std::error_code(EROFS, std::generic_category()), read_only},
      {std::error_code(ENOTDIR, std::generic_category()), not_a_folder},
      {std::error_code(EBUSY, std::generic_category()), locked},
      {std::error_code(EDOM, std::generic_category()), "error del sistema (código " + std::to_string(EDOM) + ")"},
  };
  // The system's own codes.
  if (test::ON_WINDOWS) {
    // The test::ON_WINDOWS check is a plain if, so both branches compile on both systems and the
    // errno names in the other one must exist on Windows as well.
    cases.push_back({platform::native_error(32), locked});         // ERROR_SHARING_VIOLATION
    cases.push_back({platform::native_error(33), locked});         // ERROR_LOCK_VIOLATION
    cases.push_back({platform::native_error(5), no_permission});   // ERROR_ACCESS_DENIED
    cases.push_back({platform::native_error(2), missing});         // ERROR_FILE_NOT_FOUND
    cases.push_back({platform::native_error(3), missing});         // ERROR_PATH_NOT_FOUND
    cases.push_back({platform::native_error(112), disk_full});     // ERROR_DISK_FULL
    cases.push_back({platform::native_error(19), read_only});      // ERROR_WRITE_PROTECT
    cases.push_back({platform::native_error(362), synced});        // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    cases.push_back({platform::native_error(395), synced});        // ERROR_CLOUD_FILE_ACCESS_DENIED
    cases.push_back({platform::native_error(267), not_a_folder});  // ERROR_DIRECTORY
  } else {
    // Two errno values may share one sentence: ETXTBSY reads like EBUSY above, and EPERM like
    // EACCES.
    cases.push_back({platform::native_error(ETXTBSY), locked});
    cases.push_back({platform::native_error(EPERM), no_permission});
  }
  for (const Case& c : cases) {
    // The trace shows the number without its category. On Windows a failing 2 may therefore be
    // ENOENT or the native code 2; both expect the same sentence.
    SCOPED_TRACE(c.code.value());
    EXPECT_EQ(describe_system_error(c.code), c.text);
  }
}

// The path has a folder and an accented name, so the message must carry the whole path as
// path_for_report writes it, not just the file name.
TEST(ThrowSystemError, NamesTheActionThePathAndTheCause) {
  const std::filesystem::path path = std::filesystem::path("datos") / "pólizas_2024.csv";
  try {
    throw_system_error("no se pudo leer", path, std::error_code(ENOENT, std::generic_category()));
  } catch (const std::filesystem::filesystem_error& e) {
    // Equality on what() demands exactly action, path, colon and cause. Standard libraries put
    // wording of their own into the what() of a filesystem_error, and that would fail here.
    // Catching by reference keeps the what() of a derived class.
    EXPECT_EQ(std::string(e.what()), "no se pudo leer " + path_for_report(path) +
                                         ": no existe; compruebe que no se ha movido, borrado ni cambiado de nombre");
    // The exception keeps the original path and code beside the Spanish text, so a handler can act
    // on them without parsing the message.
    EXPECT_EQ(e.path1(), path);
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace calidad
