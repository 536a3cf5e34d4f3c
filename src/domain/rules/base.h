#ifndef CALIDAD_DOMAIN_RULES_BASE_H_
#define CALIDAD_DOMAIN_RULES_BASE_H_

// ValidationRule: one check of a table. A rule examines a Frame against the
// table's DataSchema, writes its own lines (a status line and its details)
// through the report logger, and answers pass (true) or fail (false).
//
// Contract for every rule:
//   - a failed check is never an exception: it is reported and answered false;
//   - a rule holds only what its constructor gave it, so validate() is const
//     and one rule object may validate any number of frames;
//   - a rule only reads the frame, which it gets as const, so rules may run
//     side by side on one frame. Renaming the columns is the one change
//     made to a frame during validation, and it is not a ValidationRule:
//     ColumnNamesRule (format.h) takes the frame mutable and the table flow
//     runs it before any rule.
//
// `name` and `is_critical` describe the rule; nothing in the report shows
// them. The table flow decides what a failed format rule stops.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/logger.h"
#include "domain/schemas/data_schema.h"

namespace calidad {

class ValidationRule {
 public:
  explicit ValidationRule(std::string name, bool is_critical = false);
  virtual ~ValidationRule();
  ValidationRule(const ValidationRule&) = delete;
  ValidationRule& operator=(const ValidationRule&) = delete;

  const std::string& name() const { return name_; }
  bool is_critical() const { return is_critical_; }

  // `year`: the reporting year of the data, or absent; rules that do not
  // depend on a year ignore it.
  virtual bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                        std::optional<int> year) const = 0;

  // The keys (column indices of `df`) by which validate() will group the
  // rows of `df` (count_distinct and the per-identifier counts of
  // core/frame_kernels.h), so that rules grouping by the same key share one
  // grouping made ahead; none by default.
  virtual std::vector<std::vector<int>> agrupaciones(const Frame& df, const DataSchema& schema) const;

 private:
  const std::string name_;
  const bool is_critical_;
};

// An ordered list of rules, owned by the table that runs them.
using Reglas = std::vector<std::unique_ptr<ValidationRule>>;

// Builds a rule list from rule objects, in the order given:
//   hacer_reglas(std::make_unique<A>(), std::make_unique<B>())
template <typename... R>
Reglas hacer_reglas(std::unique_ptr<R>... reglas) {
  Reglas out;
  out.reserve(sizeof...(R));
  (out.push_back(std::move(reglas)), ...);
  return out;
}

// Frames of fewer rows than this run their rules one by one: a thread costs
// more than it saves there.
inline constexpr int64_t FILAS_PARA_REGLAS_EN_PARALELO = 200'000;

// What comes before the lines of list i (a section title), written to the
// logger it is given.
using AntesDeLista = std::function<void(size_t lista, ImprovedLogger& logger)>;

// Runs the rules of each list on `df`, lists in order and each list's rules
// in order, after `antes_de(i, ...)` for list i, and returns each list's
// verdict (true when all its rules passed).
//
// The report reads exactly as if the rules ran one by one on the calling
// thread. On a frame of at least `min_rows` rows they run side by side
// instead (run_in_report_order, core/logger.h), sharing `df`, which none
// of them can change, and the groupings the rules declare (agrupaciones)
// are made once, on all the cores, before the rules run.
//
// A rule that throws: the lines before it, and its own lines up to the
// throw, are written, then its exception is rethrown; nothing of the rules
// after it is written and antes_de writes nothing for the lists after it.
std::vector<bool> ejecutar_listas_de_reglas(const std::vector<const Reglas*>& listas, const Frame& df,
                                            const DataSchema& schema, ImprovedLogger& logger,
                                            std::optional<int> year, const AntesDeLista& antes_de,
                                            int64_t min_rows = FILAS_PARA_REGLAS_EN_PARALELO);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_RULES_BASE_H_
