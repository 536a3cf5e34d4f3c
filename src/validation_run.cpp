#include "validation_run.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/calendar.h"
#include "core/frame_kernels.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/text.h"
#include "domain/config.h"
#include "domain/orchestrator.h"
#include "domain/rules/base.h"
#include "domain/validaciones_cruzadas.h"

namespace calidad {

namespace fs = std::filesystem;

namespace {

const std::vector<fs::path>& ficheros_de(const LooseFiles& loose_files, std::string_view tipo) {
  static const std::vector<fs::path> NINGUNO;
  for (const auto& [clave, ficheros] : loose_files) {
    if (clave == tipo) return ficheros;
  }
  return NINGUNO;
}

// Below this many bytes of input files, the memory the run frees goes back
// to the system (platform::give_back_freed_memory); from it on, it is kept
// for the next buffers.
constexpr std::uintmax_t LARGE_INPUTS_BYTES = std::uintmax_t{64} << 20;

std::uintmax_t input_bytes(const InputDiscovery& discovery) {
  std::uintmax_t total = 0;
  auto add = [&](const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = platform::file_size(path, error);
    if (!error) total += size;
  };
  for (const auto& [path, structure] : discovery.master_workbooks) add(path);
  for (const auto& [tipo, ficheros] : discovery.loose_files) {
    for (const auto& path : ficheros) add(path);
  }
  return total;
}

}  // namespace

void ejecutar_validacion(const fs::path& data_folder, ImprovedLogger& logger) {
  ValidationOrchestrator orchestrator(logger);
  orchestrator.set_kept_columns(COLUMNAS_DE_CRUCES());
  const InputDiscovery discovery = discover_input_files(data_folder, logger);
  log_discovery_summary(logger, discovery);
  if (!discovery.has_processable_inputs()) {
    logger.error("No se ha encontrado ningún fichero de datos para validar.");
    logger.info("Revise que los ficheros estén en la carpeta de datos.");
    return;
  }
  if (input_bytes(discovery) < LARGE_INPUTS_BYTES) platform::give_back_freed_memory();
  for (const auto& [maestro_path, structure] : discovery.master_workbooks) {
    process_master_workbook(orchestrator, logger, maestro_path, structure);
  }
  process_loose_files(orchestrator, logger, discovery.loose_files);
}

void log_discovery_summary(ImprovedLogger& logger, const InputDiscovery& discovery) {
  logger.section_header("INFORME DE VALIDACION DE FICHEROS");
  logger.info("Fecha: " + today_iso_date());
  if (discovery.total_files == 0) {
    logger.raw_message();
    return;
  }

  std::vector<fs::path> validos;
  for (const auto& [path, structure] : discovery.master_workbooks) validos.push_back(path);
  for (const auto& [tipo, ficheros] : discovery.loose_files) {
    validos.insert(validos.end(), ficheros.begin(), ficheros.end());
  }
  if (!validos.empty()) {
    logger.subsection_header("Resumen inicial", 60);
    logger.info(validos.size() == 1 ? std::string("Se ha encontrado un fichero válido:")
                                    : "Se han encontrado " + std::to_string(validos.size()) +
                                          " ficheros válidos:");
    for (const fs::path& f : validos) logger.info("- " + path_for_report(f.filename()));
  }
  if (!discovery.issues.empty()) {
    logger.subsection_header("Incidencias al revisar la carpeta", 60);
    for (const std::string& issue : discovery.issues) logger.warning("- " + issue);
  }
}

void process_master_workbook(ValidationOrchestrator& orchestrator, ImprovedLogger& logger,
                             const fs::path& maestro_path, const WorkbookStructure& structure) {
  logger.section_header("\n\nRESULTADOS DEL EXCEL: ", path_to_utf8(maestro_path.filename()));
  const FramesPorTipo frames = orchestrator.validate_excel_workbook(maestro_path, structure);
  _run_cross_validations(logger, frame_de_tipo(frames, "pólizas"), frame_de_tipo(frames, "siniestros"));
}

bool process_loose_files(ValidationOrchestrator& orchestrator, ImprovedLogger& logger,
                         const LooseFiles& loose_files) {
  bool alguno = false;
  for (const auto& [tipo, ficheros] : loose_files) alguno = alguno || !ficheros.empty();
  if (!alguno) return false;

  logger.section_header("\n\nRESULTADOS DE LOS FICHEROS SUELTOS");
  const std::optional<Frame> polizas = orchestrator.validate_files(ficheros_de(loose_files, "pólizas"));
  const std::optional<Frame> siniestros = orchestrator.validate_files(ficheros_de(loose_files, "siniestros"));
  const std::vector<fs::path>& conceptos = ficheros_de(loose_files, "conceptos");
  // Concepts take part in no cross check: their frame is dropped at once.
  if (!conceptos.empty()) orchestrator.validate_files(conceptos);
  _run_cross_validations(logger, polizas, siniestros);
  return true;
}

void _run_cross_validations(ImprovedLogger& logger, const std::optional<Frame>& df_all_pol,
                            const std::optional<Frame>& df_all_sin) {
  if (!df_all_pol) return;
  // Both checks look the policies' (policy, plate) pairs up: on a large
  // group they share one index of them instead of hashing the policies twice.
  std::optional<KeyIndex> indice;
  const bool grande = df_all_pol->num_rows() >= FILAS_PARA_REGLAS_EN_PARALELO;
  if (grande && df_all_sin && !df_all_sin->empty() &&
      std::all_of(PAR_POLIZA_MATRICULA().begin(), PAR_POLIZA_MATRICULA().end(),
                  [&](const std::string& c) { return df_all_pol->has_column(c); })) {
    indice.emplace(*df_all_pol, PAR_POLIZA_MATRICULA());
  }
  const KeyIndex* compartido = indice ? &*indice : nullptr;
  const auto renovaciones = [&](ImprovedLogger& destino) {
    validate_policy_renewals(destino, df_all_pol, YEARS_TO_PROCESS.front(), compartido);
  };
  const auto siniestros = [&](ImprovedLogger& destino) {
    validate_claims_against_policies(destino, df_all_pol, df_all_sin, compartido);
  };
  std::vector<ReportTask> cruces = {renovaciones};
  if (df_all_sin) cruces.push_back(siniestros);
  // Large groups: the claims check runs beside the renewal check; the report
  // still reads as one after the other.
  run_in_report_order(cruces, logger, grande);
}

}  // namespace calidad
