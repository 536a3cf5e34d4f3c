#include "domain/rules/base.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/parallel.h"

namespace calidad {

ValidationRule::ValidationRule(std::string name, bool is_critical)
    : name_(std::move(name)), is_critical_(is_critical) {}

// Defined here so that the vtable has one home.
ValidationRule::~ValidationRule() = default;

namespace {

// One rule's run on a helper: its lines, verdict and exception.
struct Tarea {
  size_t lista;
  const ValidationRule* regla;
  std::unique_ptr<ImprovedLogger> lineas;
  bool ok = true;
  std::exception_ptr error;
};

}  // namespace

std::vector<bool> ejecutar_listas_de_reglas(const std::vector<const Reglas*>& listas, Frame& df,
                                            const DataSchema& schema, ImprovedLogger& logger,
                                            std::optional<int> year,
                                            const std::function<void(size_t)>& antes_de, int64_t min_rows) {
  std::vector<bool> veredictos(listas.size(), true);
  if (df.num_rows() < min_rows || worker_count() < 2) {
    for (size_t i = 0; i < listas.size(); ++i) {
      antes_de(i);
      for (const auto& regla : *listas[i]) veredictos[i] = regla->validate(df, schema, logger, year) && veredictos[i];
    }
    return veredictos;
  }

  // Every deferred logger is made here, before any rule runs, so each one
  // starts from the logger's state at this point, as a one-by-one run would.
  std::vector<Tarea> tareas;
  for (size_t i = 0; i < listas.size(); ++i) {
    for (const auto& regla : *listas[i]) tareas.push_back({i, regla.get(), logger.deferred(), true, nullptr});
  }
  std::atomic<size_t> siguiente{0};
  // The first task that failed: the ones after it are not worth running.
  std::atomic<size_t> primer_fallo{tareas.size()};
  auto trabajar = [&] {
    for (size_t t = siguiente++; t < tareas.size() && t < primer_fallo.load(); t = siguiente++) {
      Tarea& tarea = tareas[t];
      try {
        tarea.ok = tarea.regla->validate(df, schema, *tarea.lineas, year);
      } catch (...) {
        tarea.error = std::current_exception();
        size_t antes = primer_fallo.load();
        while (t < antes && !primer_fallo.compare_exchange_weak(antes, t)) {
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  const size_t quieren =
      tareas.empty() ? 0 : std::min<size_t>(static_cast<size_t>(worker_count() - 1), tareas.size() - 1);
  try {
    while (helpers.size() < quieren) helpers.emplace_back(trabajar);
  } catch (const std::system_error&) {
    // No thread to be had: the calling thread does the rest.
  }
  trabajar();
  for (auto& h : helpers) h.join();

  size_t t = 0;
  for (size_t i = 0; i < listas.size(); ++i) {
    antes_de(i);
    for (; t < tareas.size() && tareas[t].lista == i; ++t) {
      tareas[t].lineas->replay_into(logger);
      if (tareas[t].error) std::rethrow_exception(tareas[t].error);
      veredictos[i] = tareas[t].ok && veredictos[i];
    }
  }
  return veredictos;
}

}  // namespace calidad
