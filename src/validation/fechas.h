#ifndef CALIDAD_VALIDATION_FECHAS_H_
#define CALIDAD_VALIDATION_FECHAS_H_

// Date analysis for the date rules: which values of the date columns fall
// before or after a cut-off, inside or outside a range, and which rows hold
// two dates in the wrong order. Nothing here writes to the report.
//
// Dates are timestamps without time zone (Micros). A cut-off or bound given
// as a date text stands for midnight at the start of that day, and every
// comparison uses the whole timestamp: 2024-12-31 10:00 is after "2024-12-31".
//
// Every failure is a ValueError carrying its Spanish message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/frame.h"

namespace calidad {

// "YYYY-MM-DD" (midnight) or "YYYY-MM-DD HH:MM:SS", digits exactly as shown
// and a real calendar date and time; nothing else. Throws
// ValueError "Fecha inválida '{fecha}'".
Micros parsear_fecha(std::string_view fecha);

// Two timestamps, inicio <= fin (equal bounds allowed), fixed at construction.
class RangoFechas {
 public:
  // Parses inicio, then fin (each may throw the parser's error); throws
  // ValueError "Rango inválido: {inicio} > {fin}" (both as
  // "YYYY-MM-DD HH:MM:SS") when inicio is later than fin.
  RangoFechas(std::string_view inicio, std::string_view fin);

  Micros inicio() const { return inicio_; }
  Micros fin() const { return fin_; }

 private:
  Micros inicio_;
  Micros fin_;
};

// Detailed summary: Frame with columns "campo" (text), "año" (integer) and
// "cantidad" (integer > 0); one row per column and year with hits, columns
// in the analyser's order, years ascending. No hits: the three columns, no rows.
//
// Simple summary: for each column with hits, in the analyser's order, its
// distinct hit years ascending.
using ResumenSencillo = std::vector<std::pair<std::string, std::vector<int>>>;

class AnalizadorFechas {
 public:
  // `df` is held by reference: it must outlive the analyser and must not
  // change while the analyser refers to it. Without `columnas_fecha` the
  // analyser takes every date column of the frame, in frame order; a given
  // list is taken unchanged (an empty one finds nothing), and its names must
  // all be columns of the frame, otherwise ValueError
  // "Columnas de fecha inexistentes: {'a', 'b'}" (missing names in list order).
  explicit AnalizadorFechas(const Frame& df,
                            std::optional<std::vector<std::string>> columnas_fecha = std::nullopt);
  // A temporary frame would leave the reference dangling.
  explicit AnalizadorFechas(Frame&&, std::optional<std::vector<std::string>> = std::nullopt) = delete;

  const Frame& df() const { return df_; }
  const std::vector<std::string>& columnas_fecha() const { return columnas_fecha_; }

  // Hits, strict / not strict:
  //   anteriores: value < corte        / value <= corte
  //   posteriores: value > corte       / value >= corte
  //   en_rango:   inicio < value < fin / inicio <= value <= fin
  //   fuera_rango: value < inicio or value > fin / value <= inicio or value >= fin
  // Nulls are never hits. Cut-offs and ranges are parsed before any column
  // is examined, so a bad text fails even with no columns. A listed column
  // that is not of date kind throws ValueError
  // "La columna \"{name}\" no es de tipo fecha".
  Frame anteriores_detallado(std::string_view fecha_corte, bool estricto) const;
  Frame posteriores_detallado(std::string_view fecha_corte, bool estricto) const;
  Frame en_rango_detallado(std::string_view inicio, std::string_view fin, bool estricto) const;
  Frame fuera_rango_detallado(std::string_view inicio, std::string_view fin, bool estricto) const;
  ResumenSencillo anteriores_sencillo(std::string_view fecha_corte, bool estricto) const;
  ResumenSencillo posteriores_sencillo(std::string_view fecha_corte, bool estricto) const;
  ResumenSencillo en_rango_sencillo(std::string_view inicio, std::string_view fin, bool estricto) const;
  ResumenSencillo fuera_rango_sencillo(std::string_view inicio, std::string_view fin, bool estricto) const;

  // Rows (all columns, frame order) where both dates are present and the
  // later column's date is <= the earlier one's (estricto) or < it (not
  // estricto); second, those of them whose dates lie more than
  // dias_tolerancia days apart. Works on the two named columns whatever
  // columnas_fecha holds. Throws the column-missing ValueError
  // "La columna \"{name}\" no existe" for fecha_menor_col first, then
  // fecha_mayor_col.
  std::pair<Frame, Frame> comparar_fechas(std::string_view fecha_menor_col, std::string_view fecha_mayor_col,
                                          bool estricto, int64_t dias_tolerancia = 30) const;
  // The number of rows comparar_fechas returns first, with the same checks
  // and errors, without building any frame.
  int64_t contar_desordenadas(std::string_view fecha_menor_col, std::string_view fecha_mayor_col,
                              bool estricto) const;

 private:
  // Hit counts per year of each listed column with hits, in list order.
  using Conteos = std::vector<std::pair<std::string, std::map<int, int64_t>>>;
  template <typename Pred>
  Conteos conteos(Pred pred) const;
  template <typename Strict, typename Loose>
  Conteos conteos(bool estricto, Strict strict, Loose loose) const;
  Conteos conteos_anteriores(std::string_view fecha_corte, bool estricto) const;
  Conteos conteos_posteriores(std::string_view fecha_corte, bool estricto) const;
  Conteos conteos_en_rango(std::string_view inicio, std::string_view fin, bool estricto) const;
  Conteos conteos_fuera_rango(std::string_view inicio, std::string_view fin, bool estricto) const;

  // The two columns comparar_fechas compares, checked as it documents.
  std::pair<DateView, DateView> fechas_comparadas(std::string_view fecha_menor_col,
                                                  std::string_view fecha_mayor_col) const;

  const Frame& df_;
  std::vector<std::string> columnas_fecha_;
};

}  // namespace calidad

#endif  // CALIDAD_VALIDATION_FECHAS_H_
