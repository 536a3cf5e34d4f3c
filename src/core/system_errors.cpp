#include "core/system_errors.h"

#include "core/platform/platform.h"
#include "core/text.h"

namespace calidad {

std::string describe_system_error(const std::error_code& error) {
  using platform::ErrorKind;
  switch (platform::classify_error(error)) {
    case ErrorKind::kNotFound:
      return "no existe; compruebe que no se ha movido, borrado ni cambiado de nombre";
    case ErrorKind::kNoPermission:
      return "no tiene permiso para acceder; compruebe los permisos del fichero y de la carpeta";
    case ErrorKind::kLocked:
      return "está abierto en otro programa; ciérrelo y vuelva a ejecutar";
    case ErrorKind::kDiskFull:
      return "el disco está lleno; libere espacio y vuelva a ejecutar";
    case ErrorKind::kReadOnly:
      return "la carpeta es de solo lectura; copie el programa a una carpeta en la que pueda escribir";
    case ErrorKind::kSyncedFolder:
      return "la carpeta sincronizada (OneDrive, SharePoint) no lo permite ahora; espere a que termine "
             "la sincronización o copie el programa a una carpeta local";
    case ErrorKind::kNotAFolder:
      return "una parte de la ruta es un fichero y no una carpeta; cámbielo de nombre o muévalo";
    case ErrorKind::kIsAFolder:
      return "es una carpeta, no un fichero";
    case ErrorKind::kNameTooLong:
      return "la ruta es demasiado larga; copie el programa a una carpeta con una ruta más corta";
    case ErrorKind::kExists:
      return "ya existe";
    case ErrorKind::kNoMemory:
      return "no hay memoria suficiente; cierre otros programas y vuelva a ejecutar";
    case ErrorKind::kIo:
      return "error de lectura o escritura en el disco; compruebe el disco o la conexión de red";
    case ErrorKind::kOther:
      break;
  }
  return "error del sistema (código " + std::to_string(error.value()) + ")";
}

void throw_system_error(const std::string& action, const std::filesystem::path& path,
                        const std::error_code& error) {
  throw SystemError(action + " " + path_for_report(path) + ": " + describe_system_error(error), path, error);
}

}  // namespace calidad
