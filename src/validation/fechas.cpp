#include "validation/fechas.h"

#include "core/calendar.h"
#include "core/errors.h"
#include "core/frame_kernels.h"
#include "core/quoted_names.h"
#include "core/text.h"

namespace calidad {

namespace {

// Value of a run of ASCII digits, or -1 when any character is not a digit.
int digitos(std::string_view texto, size_t pos, size_t n) {
  int valor = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    const char c = texto[i];
    if (c < '0' || c > '9') return -1;
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

using Conteos = std::vector<std::pair<std::string, std::map<int, int64_t>>>;

Frame resumen_detallado(const Conteos& conteos) {
  std::vector<std::optional<std::string>> campos;
  std::vector<std::optional<int64_t>> years;
  std::vector<std::optional<int64_t>> cantidades;
  for (const auto& [campo, por_year] : conteos) {
    for (const auto& [year, cantidad] : por_year) {
      campos.emplace_back(campo);
      years.emplace_back(year);
      cantidades.emplace_back(cantidad);
    }
  }
  return FrameBuilder().text("campo", campos).integer("año", years).integer("cantidad", cantidades).build();
}

ResumenSencillo resumen_sencillo(const Conteos& conteos) {
  ResumenSencillo out;
  for (const auto& [campo, por_year] : conteos) {
    std::vector<int> years;
    for (const auto& entry : por_year) years.push_back(entry.first);
    out.emplace_back(campo, std::move(years));
  }
  return out;
}

}  // namespace

Micros parsear_fecha(std::string_view fecha) {
  const auto invalida = [&] { return ValueError("Fecha inválida '" + visible_fragment(fecha) + "'"); };
  if (fecha.size() != 10 && fecha.size() != 19) throw invalida();
  if (fecha[4] != '-' || fecha[7] != '-') throw invalida();
  const int year = digitos(fecha, 0, 4);
  const int month = digitos(fecha, 5, 2);
  const int day = digitos(fecha, 8, 2);
  if (year < 0 || month < 0 || day < 0 ||
      !is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) {
    throw invalida();
  }
  if (fecha.size() == 10) return micros_from_civil(year, month, day);
  if (fecha[10] != ' ' || fecha[13] != ':' || fecha[16] != ':') throw invalida();
  const int hour = digitos(fecha, 11, 2);
  const int minute = digitos(fecha, 14, 2);
  const int second = digitos(fecha, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) throw invalida();
  return micros_from_civil(year, month, day, hour, minute, second);
}

RangoFechas::RangoFechas(std::string_view inicio, std::string_view fin)
    : inicio_(parsear_fecha(inicio)), fin_(parsear_fecha(fin)) {
  if (inicio_ > fin_) {
    throw ValueError("Rango inválido: " + format_timestamp(inicio_) + " > " + format_timestamp(fin_));
  }
}

AnalizadorFechas::AnalizadorFechas(const Frame& df, std::optional<std::vector<std::string>> columnas_fecha)
    : df_(df) {
  if (!columnas_fecha) {
    for (int c = 0; c < df_.num_columns(); ++c) {
      if (df_.kind(c) == Kind::kDate) columnas_fecha_.push_back(df_.column_name(c));
    }
    return;
  }
  columnas_fecha_ = std::move(*columnas_fecha);
  std::vector<std::string> inexistentes;
  for (const auto& name : columnas_fecha_) {
    if (!df_.has_column(name)) inexistentes.push_back(name);
  }
  if (!inexistentes.empty()) {
    throw ValueError("Columnas de fecha inexistentes: " + quoted_name_set(inexistentes));
  }
}

template <typename Pred>
AnalizadorFechas::Conteos AnalizadorFechas::conteos(Pred pred) const {
  Conteos out;
  for (const auto& name : columnas_fecha_) {
    const int col = df_.column_index(name);
    if (df_.kind(col) != Kind::kDate) {
      throw ValueError("La columna \"" + visible_fragment(name) + "\" no es de tipo fecha");
    }
    auto por_year = count_dates_by_year(df_, col, pred);
    if (!por_year.empty()) out.emplace_back(name, std::move(por_year));
  }
  return out;
}

template <typename Strict, typename Loose>
AnalizadorFechas::Conteos AnalizadorFechas::conteos(bool estricto, Strict strict, Loose loose) const {
  // Choosing the predicate once per call keeps the flag out of the value loop.
  return estricto ? conteos(strict) : conteos(loose);
}

AnalizadorFechas::Conteos AnalizadorFechas::conteos_anteriores(std::string_view fecha_corte,
                                                               bool estricto) const {
  const Micros corte = parsear_fecha(fecha_corte);
  return conteos(estricto, [corte](Micros v) { return v < corte; }, [corte](Micros v) { return v <= corte; });
}

AnalizadorFechas::Conteos AnalizadorFechas::conteos_posteriores(std::string_view fecha_corte,
                                                                bool estricto) const {
  const Micros corte = parsear_fecha(fecha_corte);
  return conteos(estricto, [corte](Micros v) { return v > corte; }, [corte](Micros v) { return v >= corte; });
}

AnalizadorFechas::Conteos AnalizadorFechas::conteos_en_rango(std::string_view inicio, std::string_view fin,
                                                             bool estricto) const {
  const RangoFechas r(inicio, fin);
  const Micros a = r.inicio(), b = r.fin();
  return conteos(
      estricto, [a, b](Micros v) { return a < v && v < b; }, [a, b](Micros v) { return a <= v && v <= b; });
}

AnalizadorFechas::Conteos AnalizadorFechas::conteos_fuera_rango(std::string_view inicio, std::string_view fin,
                                                                bool estricto) const {
  const RangoFechas r(inicio, fin);
  const Micros a = r.inicio(), b = r.fin();
  return conteos(
      estricto, [a, b](Micros v) { return v < a || v > b; }, [a, b](Micros v) { return v <= a || v >= b; });
}

Frame AnalizadorFechas::anteriores_detallado(std::string_view fecha_corte, bool estricto) const {
  return resumen_detallado(conteos_anteriores(fecha_corte, estricto));
}
Frame AnalizadorFechas::posteriores_detallado(std::string_view fecha_corte, bool estricto) const {
  return resumen_detallado(conteos_posteriores(fecha_corte, estricto));
}
Frame AnalizadorFechas::en_rango_detallado(std::string_view inicio, std::string_view fin, bool estricto) const {
  return resumen_detallado(conteos_en_rango(inicio, fin, estricto));
}
Frame AnalizadorFechas::fuera_rango_detallado(std::string_view inicio, std::string_view fin,
                                              bool estricto) const {
  return resumen_detallado(conteos_fuera_rango(inicio, fin, estricto));
}
ResumenSencillo AnalizadorFechas::anteriores_sencillo(std::string_view fecha_corte, bool estricto) const {
  return resumen_sencillo(conteos_anteriores(fecha_corte, estricto));
}
ResumenSencillo AnalizadorFechas::posteriores_sencillo(std::string_view fecha_corte, bool estricto) const {
  return resumen_sencillo(conteos_posteriores(fecha_corte, estricto));
}
ResumenSencillo AnalizadorFechas::en_rango_sencillo(std::string_view inicio, std::string_view fin,
                                                    bool estricto) const {
  return resumen_sencillo(conteos_en_rango(inicio, fin, estricto));
}
ResumenSencillo AnalizadorFechas::fuera_rango_sencillo(std::string_view inicio, std::string_view fin,
                                                       bool estricto) const {
  return resumen_sencillo(conteos_fuera_rango(inicio, fin, estricto));
}

std::pair<DateView, DateView> AnalizadorFechas::fechas_comparadas(std::string_view fecha_menor_col,
                                                                  std::string_view fecha_mayor_col) const {
  const int menor_col = df_.require_column(fecha_menor_col);
  const int mayor_col = df_.require_column(fecha_mayor_col);
  for (const int col : {menor_col, mayor_col}) {
    if (df_.kind(col) != Kind::kDate) {
      throw ValueError("La columna \"" + visible_fragment(df_.column_name(col)) + "\" no es de tipo fecha");
    }
  }
  return {df_.dates(menor_col), df_.dates(mayor_col)};
}

int64_t AnalizadorFechas::contar_desordenadas(std::string_view fecha_menor_col, std::string_view fecha_mayor_col,
                                              bool estricto) const {
  const auto [menor, mayor] = fechas_comparadas(fecha_menor_col, fecha_mayor_col);
  int64_t n = 0;
  for (int64_t i = 0; i < menor.length; ++i) {
    const Micros a = menor[i];
    const Micros b = mayor[i];
    n += (estricto ? b <= a : b < a) && menor.validity.is_valid(i) && mayor.validity.is_valid(i);
  }
  return n;
}

std::pair<Frame, Frame> AnalizadorFechas::comparar_fechas(std::string_view fecha_menor_col,
                                                          std::string_view fecha_mayor_col, bool estricto,
                                                          int64_t dias_tolerancia) const {
  const auto [menor, mayor] = fechas_comparadas(fecha_menor_col, fecha_mayor_col);
  const Micros tolerancia = dias_tolerancia * MICROS_PER_DAY;
  RowMask desordenadas(static_cast<size_t>(df_.num_rows()), 0);
  RowMask lejanas(static_cast<size_t>(df_.num_rows()), 0);
  for (int64_t i = 0; i < menor.length; ++i) {
    if (menor.is_null(i) || mayor.is_null(i)) continue;
    const Micros a = menor[i];
    const Micros b = mayor[i];
    if (estricto ? b <= a : b < a) {
      desordenadas[static_cast<size_t>(i)] = 1;
      // b <= a here, so a - b is the absolute difference; taken unsigned it
      // cannot overflow even for timestamps centuries apart.
      const uint64_t distancia = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
      lejanas[static_cast<size_t>(i)] = tolerancia < 0 || distancia > static_cast<uint64_t>(tolerancia);
    }
  }
  return {df_.filter(desordenadas), df_.filter(lejanas)};
}

}  // namespace calidad
