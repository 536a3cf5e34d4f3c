#ifndef CALIDAD_PRESENTATION_ACCIONES_H_
#define CALIDAD_PRESENTATION_ACCIONES_H_

// Actions on the user's desktop.

#include <filesystem>
#include <optional>

namespace calidad {

// Opens `ruta` with the system's default program, as a double click would:
// the shell's open action on Windows, "open" on macOS, "xdg-open" elsewhere
// (a command looked up on PATH, given the path as its only argument, without
// a shell, and waited for; its exit status is not examined). Does nothing
// when `ruta` is absent. Throws SystemError (core/errors.h), whose what()
// says in Spanish what failed and why, when the request cannot be handed
// over.
void abrir_con_programa_por_defecto(const std::optional<std::filesystem::path>& ruta);

}  // namespace calidad

#endif  // CALIDAD_PRESENTATION_ACCIONES_H_
