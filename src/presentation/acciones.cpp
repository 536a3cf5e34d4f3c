#include "presentation/acciones.h"

#include "core/platform/platform.h"

namespace calidad {

void abrir_con_programa_por_defecto(const std::optional<std::filesystem::path>& ruta) {
  if (ruta) platform::open_with_default_program(*ruta);
}

}  // namespace calidad
