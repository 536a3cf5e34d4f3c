#ifndef CALIDAD_APP_H_
#define CALIDAD_APP_H_

// The run driver: what main does, kept in the library so each step can be
// exercised on its own. A run resolves the execution context, lays out the
// folders, empties the day's report and creates the logger on it, checks the
// reporting years, and performs the validation run (ejecutar_validacion,
// validation_run.h) in a guarded block that, however it is left, closes the
// report and opens it for the user.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/logger.h"
#include "core/paths.h"

namespace calidad {

// The insurer of internal (development) runs.
inline constexpr std::string_view ASEGURADORA_INTERNA = "Requerimiento";

struct ContextoEjecucion {
  bool uso_en_quelde = false;  // true in internal mode
  std::string aseguradora;     // empty in external mode
};

// Packaged build: external mode (false, ""). Development build: internal
// mode (true, ASEGURADORA_INTERNA).
ContextoEjecucion resolver_contexto_ejecucion(BuildFlavour flavour);

// Builds the folder layout ("completa" under "_datos" in internal mode,
// "sencilla" under "datos" otherwise; folders created), creates the logger
// on results/"{prefix}análisis_{today}.txt" (prefix "{aseguradora}_" in
// internal mode) and empties that file. Returns the folder to search for
// inputs (raw folder, joined with the insurer in internal mode; not created)
// and the logger. Every failure passes to the caller.
std::pair<std::filesystem::path, std::unique_ptr<ImprovedLogger>> initialize_paths_logfile(
    BuildFlavour flavour, bool uso_en_quelde, const std::string& aseguradora);
// The same under a project root the caller already knows.
std::pair<std::filesystem::path, std::unique_ptr<ImprovedLogger>> initialize_paths_logfile(
    const std::filesystem::path& project_root, bool uso_en_quelde, const std::string& aseguradora);

// Closes the logger, then opens its report with the default program. When
// that fails and the logger has a report path, appends an empty line and
// three lines saying so (file only: the console is already closed); a
// failure while appending passes to the caller.
void close_and_open_log(ImprovedLogger& logger);

using GuardedBody = std::function<void(const std::filesystem::path&, ImprovedLogger&)>;

// Runs `body` and then close_and_open_log, also when `body` throws; the
// body's failure then continues to the caller, unless close_and_open_log
// fails too, whose failure takes its place.
void run_guarded(const std::filesystem::path& data_folder, ImprovedLogger& logger, const GuardedBody& body);

// Exit statuses of a run.
inline constexpr int EXIT_NORMAL = 0;    // report written, including a configuration error
inline constexpr int EXIT_ABNORMAL = 1;  // a failure ended the run; described on stderr

// What a run that ends abnormally does with the console: when the console
// is the program's own (a double click in the file explorer opened it, and
// it closes with the program), the reason would vanish with the window, so
// the run asks the user to press Enter and waits. The platform's answers by
// default; tests stand in for them.
struct ExitConsole {
  std::function<bool()> is_own;
  std::function<void()> wait_for_enter;
};
ExitConsole system_console();

// The line that asks for Enter.
inline constexpr std::string_view PULSE_INTRO = "Pulse Intro para cerrar esta ventana.";

// The Spanish description of a failure that ends a run: a SystemError's or
// ValueError's own text, a system error code described in Spanish
// (core/system_errors.h), "no hay memoria suficiente..." for an allocation
// that failed, else the failure's text.
std::string describe_failure(const std::exception& failure);

// The whole of main. A failure that ends the run is written on standard
// error as "calidad: {description}" and gives EXIT_ABNORMAL; with a console
// of its own the run then writes PULSE_INTRO and waits for Enter. A run that
// ends normally never waits.
int run(BuildFlavour flavour, const ExitConsole& console = system_console());
// The same under a project root the caller already knows.
int run(const std::filesystem::path& project_root, BuildFlavour flavour,
        const ExitConsole& console = system_console());

}  // namespace calidad

#endif  // CALIDAD_APP_H_
