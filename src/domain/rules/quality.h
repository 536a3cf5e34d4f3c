#ifndef CALIDAD_DOMAIN_RULES_QUALITY_H_
#define CALIDAD_DOMAIN_RULES_QUALITY_H_

// Quality rules (run by every table after its format section) and date rules
// (run by the policies and claims tables in their date section). None is
// critical, none changes the frame (each reads it as const), and none
// throws for a finding: each writes one status line ("Ok" or "ATENCION")
// and the lines that detail what it found, and answers true when it found
// nothing.
//
// Preconditions: the frame has passed the format section of its schema, so
// every field the schema names is a column of the right kind. The rules that
// look columns up by name skip absent ones, except RangeValidationRule,
// which lets the column checks' "La columna \"...\" no existe" ValueError
// through for a rangos field that the frame lacks.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/rules/base.h"

namespace calidad {

// Column name -> the words that the report uses for it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> HUMAN_FIELDS{{
    {"numero_poliza", "número de póliza"},
    {"matricula", "matrícula"},
    {"numero_siniestro", "número de siniestro"},
    {"provincia", "provincia"},
    {"fecha_efecto", "fecha de efecto"},
    {"fecha_vencimiento", "fecha de vencimiento"},
    {"fecha_1a_contratacion", "fecha de primera contratación"},
    {"fecha_ocurrencia", "fecha de ocurrencia"},
    {"fecha_declaracion", "fecha de declaración"},
}};

// The HUMAN_FIELDS words of `field` (looked up lower-cased), or `field`
// itself, letter case kept, with every "_" turned into a blank.
std::string humanize(std::string_view field);

// humanize(field) with its first character upper case and the rest lower
// case: "Fecha de efecto", "Matrícula", "Fecha anulacion".
std::string humanize_capitalizado(std::string_view field);

// ---- Quality rules --------------------------------------------------------------

// "Integridad de valores nulos": nulls in every column not in admite_nulos.
class NullValuesRule final : public ValidationRule {
 public:
  NullValuesRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

// "Integridad de valores negativos": cells below zero in every numeric column
// not in admite_negativos.
class NegativeValuesRule final : public ValidationRule {
 public:
  NegativeValuesRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

// "Validación de rangos permitidos": non-null cells outside the allowed
// values of each rangos field, reported in rangos order.
class RangeValidationRule final : public ValidationRule {
 public:
  RangeValidationRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

// Repeated combinations of the key columns (nulls equal each other). Writes
// nothing when no key is given or none is a column of the frame.
class UniquenessRule final : public ValidationRule {
 public:
  explicit UniquenessRule(std::optional<std::vector<std::string>> claves = std::nullopt);
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
  // The keys present in the frame.
  std::vector<std::vector<int>> agrupaciones(const Frame& df, const DataSchema& schema) const override;

  const std::optional<std::vector<std::string>>& claves() const { return claves_; }
  // The status-line label for the requested keys (present in the frame or not).
  static std::string etiqueta(const std::vector<std::string>& claves);

 private:
  const std::optional<std::vector<std::string>> claves_;
};

// "Consistencia de datos por identificador": identifiers of each unicidad
// pair that carry several distinct values. Writes nothing for an empty
// unicidad.
class UniquenessByIdRule final : public ValidationRule {
 public:
  UniquenessByIdRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
  // The identifier of each unicidad pair whose two columns the frame holds.
  std::vector<std::vector<int>> agrupaciones(const Frame& df, const DataSchema& schema) const override;
};

// ---- Date rules -------------------------------------------------------------------
// Per-year lists are written newest year first, each count with its share of
// all the frame's rows. Bounds built from the year stand for midnight.

// "Coherencia de orden entre fechas": rows whose fecha_menor_mayor pair is in
// the wrong order. Writes nothing for an empty fecha_menor_mayor.
class DateCoherenceRule final : public ValidationRule {
 public:
  DateCoherenceRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

// "{Field} en rango ({year})": dates of `campo` before {year}-01-01 or after
// {year}-12-31 (midnight). Writes nothing and answers false when the year is
// absent or the frame lacks the field.
class DateRangeRule final : public ValidationRule {
 public:
  explicit DateRangeRule(std::string campo);
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;

  const std::string& campo() const { return campo_; }

 private:
  const std::string campo_;
};

// "Validación de fechas muy antiguas": dates of any date column on or before
// schema.fecha_corte(); throws the date parser's ValueError when the cut-off
// is not a date.
class OldDatesRule final : public ValidationRule {
 public:
  OldDatesRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

// "Fechas posteriores a {year}": dates of any date column after
// {year}-12-31 (midnight). Writes nothing and answers false when the year is
// absent.
class FutureDatesRule final : public ValidationRule {
 public:
  FutureDatesRule();
  bool validate(const Frame& df, const DataSchema& schema, ImprovedLogger& logger,
                std::optional<int> year) const override;
};

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_RULES_QUALITY_H_
