#include "app.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <vector>

#include "core/calendar.h"
#include "core/errors.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"
#include "domain/config.h"
#include "presentation/acciones.h"
#include "validation_run.h"

namespace calidad {

namespace fs = std::filesystem;

namespace {

// Appends `lines`, each with the report's line ending, and closes the file,
// throwing when any of that fails.
void append_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::error_code open_error;
  const int fd = platform::open_for_append(path, open_error);
  if (fd < 0) throw_system_error("no se pudo abrir el informe para añadir texto", path, open_error);
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += REPORT_LINE_ENDING;
  }
  int error = 0;
  for (size_t done = 0; done < text.size();) {
    const std::ptrdiff_t n = platform::write_some(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (platform::close_file(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    throw_system_error("no se pudo añadir texto al informe", path, std::error_code(error, std::generic_category()));
  }
}

std::string full_path(const fs::path& path) {
  std::error_code ignored;
  fs::path full = fs::absolute(path, ignored);
  if (full.empty()) full = path;
  return path_for_report(full.make_preferred());
}

}  // namespace

ContextoEjecucion resolver_contexto_ejecucion(BuildFlavour flavour) {
  if (flavour == BuildFlavour::kPackaged) return {false, ""};
  return {true, std::string(ASEGURADORA_INTERNA)};
}

std::pair<fs::path, std::unique_ptr<ImprovedLogger>> initialize_paths_logfile(BuildFlavour flavour,
                                                                             bool uso_en_quelde,
                                                                             const std::string& aseguradora) {
  return initialize_paths_logfile(PathManager::_find_project_root(flavour), uso_en_quelde, aseguradora);
}

std::pair<fs::path, std::unique_ptr<ImprovedLogger>> initialize_paths_logfile(const fs::path& project_root,
                                                                             bool uso_en_quelde,
                                                                             const std::string& aseguradora) {
  const PathManager paths = uso_en_quelde ? PathManager("completa", project_root, "_datos")
                                          : PathManager("sencilla", project_root);
  fs::path data_folder = uso_en_quelde ? paths.raw_dir() / path_from_utf8(aseguradora) : paths.raw_dir();
  const std::string prefix = uso_en_quelde ? aseguradora + "_" : "";
  const std::string report_name = prefix + "análisis_" + today_iso_date() + ".txt";

  auto logger = std::make_unique<ImprovedLogger>(paths.get_results_path(path_from_utf8(report_name)));
  // The logger appends; emptying the file makes a second run on the same day
  // replace the earlier report.
  logger->clear_log_file();
  return {std::move(data_folder), std::move(logger)};
}

void close_and_open_log(ImprovedLogger& logger) {
  const std::optional<fs::path> ruta = logger.log_file();
  logger.close();
  std::string detalle;
  try {
    abrir_con_programa_por_defecto(ruta);
    return;
  } catch (const std::exception& failure) {
    detalle = failure.what();
  } catch (...) {
    detalle = "error desconocido";
  }
  if (!ruta) return;
  append_lines(*ruta, {"",
                       "No se pudo abrir automaticamente este informe. Abra manualmente este fichero "
                       "desde su ubicacion.",
                       "Ruta del informe: " + full_path(*ruta), "Detalle tecnico: " + detalle});
}

void run_guarded(const fs::path& data_folder, ImprovedLogger& logger, const GuardedBody& body) {
  try {
    body(data_folder, logger);
  } catch (...) {
    // The user gets the report of everything written before the failure;
    // a failure here replaces the one under way.
    close_and_open_log(logger);
    throw;
  }
  close_and_open_log(logger);
}

ExitConsole system_console() { return {platform::console_is_own, platform::wait_for_enter}; }

std::string describe_failure(const std::exception& failure) {
  if (dynamic_cast<const SystemError*>(&failure) != nullptr || dynamic_cast<const ValueError*>(&failure) != nullptr ||
      dynamic_cast<const FileNotFoundError*>(&failure) != nullptr) {
    return failure.what();
  }
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&failure)) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on " " + text.
    std::string text = "error en el sistema de ficheros";
    if (!fs_error->path1().empty()) {
      text += ' ';
      text += path_for_report(fs_error->path1());
    }
    text += ": ";
    text += describe_system_error(fs_error->code());
    return text;
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    return describe_system_error(system->code());
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return "no hay memoria suficiente; cierre otros programas y vuelva a ejecutar";
  }
  return failure.what();
}

namespace {

// A failure ended the run: its reason on standard error, and with a console
// of the program's own, the request to press Enter, waited for.
int end_abnormally(const std::string& reason, const ExitConsole& console) {
  std::fflush(stdout);
  // The description may name a path of the user's: shown, never written raw.
  std::fprintf(stderr, "calidad: %s\n", visible_text(reason).c_str());
  std::fflush(stderr);
  if (console.is_own && console.is_own()) {
    std::fprintf(stderr, "\n%s\n", std::string(PULSE_INTRO).c_str());
    std::fflush(stderr);
    if (console.wait_for_enter) console.wait_for_enter();
  }
  return EXIT_ABNORMAL;
}

}  // namespace

int run(BuildFlavour flavour, const ExitConsole& console) {
  fs::path root;
  try {
    root = PathManager::_find_project_root(flavour);
  } catch (const std::exception& failure) {
    return end_abnormally(describe_failure(failure), console);
  }
  return run(root, flavour, console);
}

int run(const fs::path& project_root, BuildFlavour flavour, const ExitConsole& console) {
  try {
    const ContextoEjecucion contexto = resolver_contexto_ejecucion(flavour);
    auto [data_folder, logger] =
        initialize_paths_logfile(project_root, contexto.uso_en_quelde, contexto.aseguradora);

    const std::vector<std::string> errores = validar_years_to_process();
    if (!errores.empty()) {
      for (const auto& mensaje : errores) logger->error("Error de configuración: " + mensaje);
      close_and_open_log(*logger);
      return EXIT_NORMAL;
    }

    run_guarded(data_folder, *logger, ejecutar_validacion);
    return EXIT_NORMAL;
  } catch (const std::exception& failure) {
    return end_abnormally(describe_failure(failure), console);
  } catch (...) {
    return end_abnormally("error desconocido", console);
  }
}

}  // namespace calidad
