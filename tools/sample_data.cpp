// calidad_sample_data DEST: writes the bundled sample data folder into DEST.
//
// A small, plausible delivery for the reporting years 2024 and 2025:
//   Envío_maestro.xlsx      master workbook, six sheets (policies, claims and
//                           concepts for both years); clean tables, a date
//                           fault, and a 2025 renewal whose 2024 policy is
//                           missing from the 2024 sheet
//   polizas_2024.csv        UTF-8, ";" separated; dates out of order, an
//                           effect date outside 2024, a placeholder 1900 date
//   polizas_2025.parquet    typed columns; a null, a negative, codes out of
//                           range, a repeated plate, a plate with two policies
//   siniestros_2024.csv     windows-1252, "," separated, day-first dates,
//                           accented policy numbers; a claim without a policy
//                           and a claim declared before it happened
//   siniestros_2025.csv     header in the wrong column order
//   conceptos_2024.csv      clean
//   conceptos_2025.xlsx     one-sheet workbook with a repeated province
//   polizas_2023.csv        year outside the reporting years (not processed)
//   resumen_2024.csv        name without a data type (not processed)
//   Borrador_2025.xlsx      master workbook with the 2024 sheets missing
//
// Every value comes from a fixed-seed generator and the workbooks carry a
// fixed creation time, so two runs write the same data.

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <parquet/arrow/writer.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/text.h"
#include "domain/schemas/tabla_conceptos.h"
#include "domain/schemas/tabla_polizas.h"

namespace calidad::sample {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// ---- values ---------------------------------------------------------------

enum class ColKind { kText, kInteger, kDecimal, kDate };

struct Columna {
  const char* nombre;
  ColKind kind;
};

using Valor = std::variant<std::monostate, std::string, int64_t, double, sys_days>;
using Fila = std::vector<Valor>;

struct Tabla {
  std::vector<Columna> columnas;
  std::vector<Fila> filas;
};

const std::vector<Columna> COLUMNAS_POLIZAS = {
    {"tipo_poliza", ColKind::kInteger},
    {"numero_poliza", ColKind::kText},
    {"matricula", ColKind::kText},
    {"fecha_efecto", ColKind::kDate},
    {"fecha_vencimiento", ColKind::kDate},
    {"fecha_anulacion", ColKind::kDate},
    {"fecha_1a_contratacion", ColKind::kDate},
    {"prima_devengada", ColKind::kDecimal},
    {"prima_imputada_ejercicio_actual", ColKind::kDecimal},
    {"prima_imputada_ejercicio_siguiente", ColKind::kDecimal},
    {"recargo_ggi", ColKind::kDecimal},
    {"recargo_gge", ColKind::kDecimal},
    {"otros_recargos", ColKind::kDecimal},
    {"provincia", ColKind::kInteger},
    {"tipo_vehiculo", ColKind::kInteger},
    {"numero_siniestros_periodo_anterior", ColKind::kInteger},
    {"antiguedad_vehiculo", ColKind::kInteger},
    {"numero_conductores", ColKind::kInteger},
    {"modalidad_seguro", ColKind::kInteger},
    {"vinculacion_tomador", ColKind::kInteger},
    {"canal", ColKind::kInteger},
    {"potencia", ColKind::kInteger},
};

const std::vector<Columna> COLUMNAS_SINIESTROS = {
    {"numero_poliza", ColKind::kText},    {"matricula", ColKind::kText},
    {"numero_siniestro", ColKind::kText}, {"provincia", ColKind::kInteger},
    {"fecha_ocurrencia", ColKind::kDate}, {"fecha_declaracion", ColKind::kDate},
    {"pagos", ColKind::kDecimal},         {"recobros", ColKind::kDecimal},
    {"provision", ColKind::kDecimal},
};

const std::vector<Columna> COLUMNAS_CONCEPTOS = {
    {"provincia", ColKind::kInteger},         {"gastos_adquisicion", ColKind::kDecimal},
    {"gastos_administracion", ColKind::kDecimal}, {"provision_ibnr", ColKind::kDecimal},
    {"gip", ColKind::kDecimal},               {"pgils", ColKind::kDecimal},
};

// Column positions used when faults are planted.
enum PosPoliza {
  P_TIPO, P_NUMERO, P_MATRICULA, P_EFECTO, P_VENCIMIENTO, P_ANULACION, P_1A_CONTRATACION,
  P_PRIMA, P_PRIMA_ACTUAL, P_PRIMA_SIGUIENTE, P_GGI, P_GGE, P_OTROS, P_PROVINCIA,
  P_TIPO_VEHICULO, P_SINIESTROS_ANT, P_ANTIGUEDAD, P_CONDUCTORES, P_MODALIDAD,
  P_VINCULACION, P_CANAL, P_POTENCIA
};
enum PosSiniestro {
  S_POLIZA, S_MATRICULA, S_NUMERO, S_PROVINCIA, S_OCURRENCIA, S_DECLARACION, S_PAGOS,
  S_RECOBROS, S_PROVISION
};

sys_days fecha(int y, unsigned m, unsigned d) {
  return sys_days{year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}};
}
int anio(sys_days d) { return static_cast<int>(year_month_day{d}.year()); }

// ---- deterministic generator ------------------------------------------------

// splitmix64: the same sequence on every platform and standard library,
// unlike the distributions of <random>.
class Azar {
 public:
  explicit Azar(uint64_t semilla) : s_(semilla) {}
  uint64_t siguiente() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Whole number in [lo, hi].
  int64_t entre(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(siguiente() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Amount in [lo, hi] with two decimals.
  double importe(double lo, double hi) {
    return static_cast<double>(entre(static_cast<int64_t>(lo * 100), static_cast<int64_t>(hi * 100))) /
           100.0;
  }

 private:
  uint64_t s_;
};

// ---- allowed codes ------------------------------------------------------------

// The allowed codes of coded field `campo` of the policies or concepts table,
// as the table's schema declares them, so that the sample's clean rows are
// clean and its faulty codes faulty by the validator's own definition.
const std::vector<int64_t>& codigos(const ::calidad::Tabla& tabla, const std::string& campo) {
  for (const auto& [nombre, valores] : tabla.schema().rangos()) {
    if (nombre == campo && !valores.empty()) return valores;
  }
  throw std::runtime_error("sin códigos permitidos: " + tabla.schema().name() + "." + campo);
}
const ::calidad::Tabla& tabla_polizas() {
  static const ::calidad::TablaPolizas tabla;
  return tabla;
}
const ::calidad::Tabla& tabla_conceptos() {
  static const ::calidad::TablaConceptos tabla;
  return tabla;
}
// One of the allowed codes of a policy field, drawn evenly.
int64_t codigo(Azar& azar, const std::string& campo) {
  const std::vector<int64_t>& c = codigos(tabla_polizas(), campo);
  return c[static_cast<size_t>(azar.entre(0, static_cast<int64_t>(c.size()) - 1))];
}
// A code of a policy field just above the allowed ones.
int64_t codigo_fuera(const std::string& campo) {
  const std::vector<int64_t>& c = codigos(tabla_polizas(), campo);
  return *std::max_element(c.begin(), c.end()) + 1;
}

double centimos(double v) { return static_cast<double>(static_cast<int64_t>(v * 100.0 + 0.5)) / 100.0; }

// Spanish plate of the current system: four digits and three consonants.
std::string matricula(Azar& azar) {
  static const char* const LETRAS = "BCDFGHJKLMNPRSTVWXYZ";
  char buf[9];
  std::snprintf(buf, sizeof buf, "%04d %c%c%c", static_cast<int>(azar.entre(0, 9999)),
                LETRAS[azar.entre(0, 19)], LETRAS[azar.entre(0, 19)], LETRAS[azar.entre(0, 19)]);
  return buf;
}

// One policy's lasting traits; a renewal keeps them and moves the dates on.
struct Contrato {
  std::string numero;
  std::string matricula;
  sys_days alta;  // first contract
  int64_t tipo_poliza, provincia, tipo_vehiculo, antiguedad, conductores, modalidad, vinculacion,
      canal, potencia;
  double prima_anual;
};

Contrato nuevo_contrato(Azar& azar, std::string numero, sys_days alta, int64_t provincia) {
  Contrato c;
  c.numero = std::move(numero);
  c.matricula = matricula(azar);
  c.alta = alta;
  c.tipo_poliza = codigo(azar, "tipo_poliza");
  c.provincia = provincia;
  c.tipo_vehiculo = codigo(azar, "tipo_vehiculo");
  c.antiguedad = codigo(azar, "antiguedad_vehiculo");
  c.conductores = codigo(azar, "numero_conductores");
  c.modalidad = codigo(azar, "modalidad_seguro");
  c.vinculacion = codigo(azar, "vinculacion_tomador");
  c.canal = codigo(azar, "canal");
  c.potencia = codigo(azar, "potencia");
  c.prima_anual = azar.importe(180.0, 1450.0);
  return c;
}

// The policy row of a contract for the annual period that starts in `anio_efecto`.
Fila fila_poliza(Azar& azar, const Contrato& c, int anio_efecto, bool anulada) {
  const year_month_day alta{c.alta};
  const sys_days efecto = fecha(anio_efecto, static_cast<unsigned>(alta.month()),
                                std::min(static_cast<unsigned>(alta.day()), 28U));
  const sys_days vencimiento = fecha(anio_efecto + 1, static_cast<unsigned>(alta.month()),
                                     std::min(static_cast<unsigned>(alta.day()), 28U));
  const sys_days fin_ejercicio = fecha(anio_efecto, 12, 31);
  Valor anulacion;
  sys_days fin_cobertura = vencimiento;
  if (anulada) {
    fin_cobertura = efecto + days{azar.entre(20, 300)};
    anulacion = fin_cobertura;
  }
  const double dias_periodo = static_cast<double>((vencimiento - efecto).count());
  const double dias_cubiertos = static_cast<double>((fin_cobertura - efecto).count());
  const double dias_actual =
      static_cast<double>((std::min(fin_cobertura, fin_ejercicio + days{1}) - efecto).count());
  const double devengada = centimos(c.prima_anual * dias_cubiertos / dias_periodo);
  const double actual = centimos(c.prima_anual * dias_actual / dias_periodo);
  const double siguiente = centimos(devengada - actual);
  return Fila{c.tipo_poliza,
              c.numero,
              c.matricula,
              efecto,
              vencimiento,
              anulacion,
              c.alta,
              devengada,
              actual,
              siguiente,
              centimos(devengada * 0.0015),
              centimos(devengada * 0.005),
              azar.entre(0, 3) == 0 ? azar.importe(1.0, 25.0) : 0.0,
              c.provincia,
              c.tipo_vehiculo,
              azar.entre(0, 9) < 7 ? int64_t{0} : azar.entre(1, 3),
              c.antiguedad,
              c.conductores,
              c.modalidad,
              c.vinculacion,
              c.canal,
              c.potencia};
}

Fila fila_siniestro(Azar& azar, const Fila& poliza, const std::string& numero) {
  // The claim happens while the policy covers it, within the policy's year.
  const sys_days efecto = std::get<sys_days>(poliza[P_EFECTO]);
  sys_days limite = std::min(std::get<sys_days>(poliza[P_VENCIMIENTO]), fecha(anio(efecto), 12, 31));
  if (std::holds_alternative<sys_days>(poliza[P_ANULACION])) {
    limite = std::min(limite, std::get<sys_days>(poliza[P_ANULACION]));
  }
  limite = std::max(limite, efecto);
  const sys_days ocurrencia = efecto + days{azar.entre(0, (limite - efecto).count())};
  const sys_days declaracion = std::min(ocurrencia + days{azar.entre(0, 20)}, limite);
  const double pagos = azar.entre(0, 3) == 0 ? 0.0 : azar.importe(150.0, 6500.0);
  const double recobros = azar.entre(0, 4) == 0 ? centimos(pagos * 0.3) : 0.0;
  const double provision = azar.entre(0, 2) == 0 ? azar.importe(300.0, 9000.0) : 0.0;
  return Fila{poliza[P_NUMERO], poliza[P_MATRICULA], numero,  poliza[P_PROVINCIA], ocurrencia,
              declaracion,      pagos,               recobros, provision};
}

Tabla conceptos(Azar& azar, double factor) {
  Tabla t{COLUMNAS_CONCEPTOS, {}};
  for (const int64_t p : codigos(tabla_conceptos(), "provincia")) {
    t.filas.push_back(Fila{p, centimos(azar.importe(900.0, 40000.0) * factor),
                           centimos(azar.importe(600.0, 25000.0) * factor),
                           centimos(azar.importe(0.0, 12000.0) * factor),
                           centimos(azar.importe(0.0, 3000.0) * factor),
                           centimos(azar.importe(0.0, 1500.0) * factor)});
  }
  return t;
}

// ---- writers ----------------------------------------------------------------

// UTF-8 to windows-1252 for the Latin-1 letters that Spanish text uses.
std::string a_windows_1252(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1FU) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3FU);
      if (cp < 0xA0 || cp > 0xFF) throw std::runtime_error("sin equivalente en windows-1252: " + utf8);
      out.push_back(static_cast<char>(cp));
      ++i;
    } else {
      throw std::runtime_error("sin equivalente en windows-1252: " + utf8);
    }
  }
  return out;
}

struct FormatoCsv {
  char separador = ',';
  const char* formato_fecha = "%Y-%m-%d";  // strftime notation
  bool windows_1252 = false;
  const char* fin_linea = "\n";
};

std::string texto_fecha(sys_days d, const char* formato) {
  const year_month_day f{d};
  char buf[16];
  const int y = static_cast<int>(f.year());
  const unsigned m = static_cast<unsigned>(f.month()), dd = static_cast<unsigned>(f.day());
  if (std::string_view(formato) == "%d/%m/%Y") {
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", dd, m, y);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, dd);
  }
  return buf;
}

std::string texto(const Valor& v, const FormatoCsv& f) {
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  if (std::holds_alternative<int64_t>(v)) return std::to_string(std::get<int64_t>(v));
  if (std::holds_alternative<double>(v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::get<double>(v));
    return buf;
  }
  if (std::holds_alternative<sys_days>(v)) return texto_fecha(std::get<sys_days>(v), f.formato_fecha);
  return "";
}

void escribir_csv(const fs::path& ruta, const std::vector<std::string>& cabecera,
                  const std::vector<Fila>& filas, const FormatoCsv& f) {
  std::string out;
  auto linea = [&](const std::vector<std::string>& campos) {
    std::string l;
    for (size_t i = 0; i < campos.size(); ++i) {
      if (i > 0) l.push_back(f.separador);
      l += campos[i];
    }
    out += f.windows_1252 ? a_windows_1252(l) : l;
    out += f.fin_linea;
  };
  linea(cabecera);
  for (const Fila& fila : filas) {
    std::vector<std::string> campos;
    for (const Valor& v : fila) campos.push_back(texto(v, f));
    linea(campos);
  }
  std::ofstream os(ruta, std::ios::binary);
  os << out;
  if (!os) throw std::runtime_error("no se pudo escribir " + calidad::path_to_utf8(ruta));
}

std::vector<std::string> nombres(const std::vector<Columna>& columnas) {
  std::vector<std::string> out;
  for (const Columna& c : columnas) out.emplace_back(c.nombre);
  return out;
}

void escribir_csv(const fs::path& ruta, const Tabla& t, const FormatoCsv& f) {
  escribir_csv(ruta, nombres(t.columnas), t.filas, f);
}

void comprobar(lxw_error e, const std::string& que) {
  if (e != LXW_NO_ERROR) throw std::runtime_error(que + ": " + lxw_strerror(e));
}

// A workbook under construction; the creation time is fixed so that the
// package's bytes do not depend on the day it was written.
class Libro {
 public:
  explicit Libro(const fs::path& ruta) {
    libro_ = workbook_new(calidad::path_to_utf8(ruta).c_str());
    if (libro_ == nullptr) throw std::runtime_error("no se pudo crear " + calidad::path_to_utf8(ruta));
    props_.author = const_cast<char*>("calidad");
    props_.created = 1735689600;  // 2025-01-01T00:00:00Z
    workbook_set_properties(libro_, &props_);
    fmt_fecha_ = workbook_add_format(libro_);
    format_set_num_format(fmt_fecha_, "dd/mm/yyyy");
    fmt_cabecera_ = workbook_add_format(libro_);
    format_set_bold(fmt_cabecera_);
  }
  ~Libro() {
    if (libro_ != nullptr) workbook_close(libro_);
  }
  Libro(const Libro&) = delete;
  Libro& operator=(const Libro&) = delete;

  void hoja(const std::string& nombre, const Tabla& t) {
    lxw_worksheet* h = workbook_add_worksheet(libro_, nombre.c_str());
    if (h == nullptr) throw std::runtime_error("no se pudo crear la hoja " + nombre);
    for (size_t c = 0; c < t.columnas.size(); ++c) {
      comprobar(worksheet_write_string(h, 0, static_cast<lxw_col_t>(c), t.columnas[c].nombre,
                                       fmt_cabecera_),
                nombre);
    }
    for (size_t r = 0; r < t.filas.size(); ++r) {
      const auto fila = static_cast<lxw_row_t>(r + 1);
      for (size_t c = 0; c < t.filas[r].size(); ++c) {
        const Valor& v = t.filas[r][c];
        const auto col = static_cast<lxw_col_t>(c);
        lxw_error e = LXW_NO_ERROR;
        if (std::holds_alternative<std::string>(v)) {
          e = worksheet_write_string(h, fila, col, std::get<std::string>(v).c_str(), nullptr);
        } else if (std::holds_alternative<int64_t>(v)) {
          e = worksheet_write_number(h, fila, col, static_cast<double>(std::get<int64_t>(v)), nullptr);
        } else if (std::holds_alternative<double>(v)) {
          e = worksheet_write_number(h, fila, col, std::get<double>(v), nullptr);
        } else if (std::holds_alternative<sys_days>(v)) {
          const year_month_day f{std::get<sys_days>(v)};
          lxw_datetime dt{static_cast<int>(f.year()), static_cast<int>(static_cast<unsigned>(f.month())),
                          static_cast<int>(static_cast<unsigned>(f.day())), 0, 0, 0.0};
          e = worksheet_write_datetime(h, fila, col, &dt, fmt_fecha_);
        }
        comprobar(e, nombre);
      }
    }
  }

  void cerrar() {
    lxw_workbook* l = libro_;
    libro_ = nullptr;
    comprobar(workbook_close(l), "cierre del libro");
  }

 private:
  lxw_workbook* libro_ = nullptr;
  lxw_doc_properties props_{};
  lxw_format* fmt_fecha_ = nullptr;
  lxw_format* fmt_cabecera_ = nullptr;
};

void ok(const arrow::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.ToString());
}

// Column c of the table as an Arrow array of T values; other cells are null.
template <typename T, typename Builder>
std::shared_ptr<arrow::Array> columna(const Tabla& t, size_t c, Builder b) {
  for (const Fila& f : t.filas) {
    ok(std::holds_alternative<T>(f[c]) ? b.Append(std::get<T>(f[c])) : b.AppendNull());
  }
  std::shared_ptr<arrow::Array> arr;
  ok(b.Finish(&arr));
  return arr;
}

// Typed Parquet columns: text, int64, double and timestamp[us].
void escribir_parquet(const fs::path& ruta, const Tabla& t) {
  std::vector<std::shared_ptr<arrow::Field>> campos;
  std::vector<std::shared_ptr<arrow::Array>> columnas;
  for (size_t c = 0; c < t.columnas.size(); ++c) {
    std::shared_ptr<arrow::Array> arr;
    switch (t.columnas[c].kind) {
      case ColKind::kText:
        arr = columna<std::string>(t, c, arrow::StringBuilder());
        break;
      case ColKind::kInteger:
        arr = columna<int64_t>(t, c, arrow::Int64Builder());
        break;
      case ColKind::kDecimal:
        arr = columna<double>(t, c, arrow::DoubleBuilder());
        break;
      case ColKind::kDate: {
        arrow::TimestampBuilder b(arrow::timestamp(arrow::TimeUnit::MICRO), arrow::default_memory_pool());
        for (const Fila& f : t.filas) {
          if (std::holds_alternative<sys_days>(f[c])) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::get<sys_days>(f[c]).time_since_epoch());
            ok(b.Append(us.count()));
          } else {
            ok(b.AppendNull());
          }
        }
        ok(b.Finish(&arr));
        break;
      }
    }
    campos.push_back(arrow::field(t.columnas[c].nombre, arr->type()));
    columnas.push_back(arr);
  }
  auto tabla = arrow::Table::Make(arrow::schema(campos), columnas);
  auto salida = arrow::io::FileOutputStream::Open(calidad::path_to_utf8(ruta));
  ok(salida.status());
  ok(parquet::arrow::WriteTable(*tabla, arrow::default_memory_pool(), *salida, 1024));
  ok((*salida)->Close());
}

// ---- the sample ---------------------------------------------------------------

struct Oficina {
  const char* nombre;
  int64_t provincia;
};
// Loose-file policy numbers carry the issuing office, accents included.
const Oficina OFICINAS[] = {{"LEÓN", 24},    {"MÁLAGA", 29},  {"CÓRDOBA", 14}, {"ÁVILA", 5},
                            {"CÁDIZ", 11},   {"JAÉN", 23},    {"A CORUÑA", 15}, {"LOGROÑO", 26}};

// Contracts in force during 2024: older ones first contracted 2016-2023,
// and new business of 2024. `prefijo` builds each policy number.
template <typename Numero>
std::vector<Contrato> cartera(Azar& azar, int antiguos, int nuevos, int anio_nuevos, Numero numero) {
  std::vector<Contrato> out;
  for (int i = 0; i < antiguos + nuevos; ++i) {
    const bool nuevo = i >= antiguos;
    const int y = nuevo ? anio_nuevos : static_cast<int>(azar.entre(2016, anio_nuevos - 1));
    const sys_days alta =
        fecha(y, static_cast<unsigned>(azar.entre(1, 12)), static_cast<unsigned>(azar.entre(1, 28)));
    const auto [num, provincia] = numero(azar, i);
    out.push_back(nuevo_contrato(azar, num, alta, provincia));
  }
  return out;
}

Tabla polizas_de(Azar& azar, const std::vector<Contrato>& contratos, int anio_efecto,
                 const std::vector<int>& anuladas) {
  Tabla t{COLUMNAS_POLIZAS, {}};
  for (size_t i = 0; i < contratos.size(); ++i) {
    const bool anulada = std::find(anuladas.begin(), anuladas.end(), static_cast<int>(i)) != anuladas.end();
    t.filas.push_back(fila_poliza(azar, contratos[i], anio_efecto, anulada));
  }
  return t;
}

Tabla siniestros_de(Azar& azar, const Tabla& polizas, int cuantos, const std::string& prefijo) {
  Tabla t{COLUMNAS_SINIESTROS, {}};
  for (int i = 0; i < cuantos; ++i) {
    const Fila& p = polizas.filas[static_cast<size_t>(azar.entre(0, static_cast<int64_t>(polizas.filas.size()) - 1))];
    char num[24];
    std::snprintf(num, sizeof num, "%s%05d", prefijo.c_str(), i + 1);
    t.filas.push_back(fila_siniestro(azar, p, num));
  }
  return t;
}

void generar(const fs::path& destino) {
  fs::create_directories(destino);

  // ---- master workbook: clean tables ----
  {
    Azar azar(20250131);
    auto numero = [](Azar&, int i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0%07d", 4100100 + i * 37);
      return std::pair<std::string, int64_t>{buf, 0};
    };
    std::vector<Contrato> cont = cartera(azar, 26, 14, 2024, numero);
    for (Contrato& c : cont) c.provincia = codigo(azar, "provincia");
    Tabla pol24 = polizas_de(azar, cont, 2024, {3, 17});
    // One policy taken out in 2024 never made it into the 2024 sheet; its
    // 2025 renewal is what the renewal check finds.
    const size_t omitida = 31;
    pol24.filas.erase(pol24.filas.begin() + static_cast<std::ptrdiff_t>(omitida));
    // A mistyped expiry year: the expiry falls before the effect date.
    std::get<sys_days>(pol24.filas[8][P_VENCIMIENTO]) -= days{365 * 2};

    std::vector<Contrato> cont25;
    for (size_t i = 0; i < cont.size(); ++i) {
      if (i != 3 && i != 17) cont25.push_back(cont[i]);  // the cancelled ones do not renew
    }
    std::vector<Contrato> nuevos25 = cartera(azar, 0, 9, 2025, [](Azar& a, int i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0%07d", 4300200 + i * 41);
      return std::pair<std::string, int64_t>{buf, codigo(a, "provincia")};
    });
    cont25.insert(cont25.end(), nuevos25.begin(), nuevos25.end());
    Tabla pol25 = polizas_de(azar, cont25, 2025, {5});

    Tabla sin24 = siniestros_de(azar, pol24, 12, "2024-");
    Tabla sin25 = siniestros_de(azar, pol25, 14, "2025-");

    Libro libro(destino / calidad::path_from_utf8("Envío_maestro.xlsx"));
    libro.hoja("Pólizas 2024", pol24);
    libro.hoja("Pólizas 2025", pol25);
    libro.hoja("Siniestros 2024", sin24);
    libro.hoja("Siniestros 2025", sin25);
    libro.hoja("Conceptos 2024", conceptos(azar, 1.0));
    libro.hoja("Conceptos 2025", conceptos(azar, 1.04));
    libro.cerrar();
  }

  // ---- loose files ----
  Azar azar(20250214);
  int serie = 0;
  auto numero_oficina = [&serie](Azar& a, int, int anio_corto) {
    const Oficina& o = OFICINAS[a.entre(0, 7)];
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s/%02d/%05d", o.nombre, anio_corto, 100 + 7 * serie++);
    return std::pair<std::string, int64_t>{buf, o.provincia};
  };
  std::vector<Contrato> cont = cartera(azar, 18, 10, 2024, [&](Azar& a, int i) {
    return numero_oficina(a, i, 24);
  });
  Tabla pol24 = polizas_de(azar, cont, 2024, {6});
  // Date faults that the date section reports without failing the table.
  pol24.filas[2][P_EFECTO] = fecha(2023, 12, 31);               // effect date outside 2024
  pol24.filas[11][P_1A_CONTRATACION] =                            // first contract after the effect date
      std::get<sys_days>(pol24.filas[11][P_EFECTO]) + days{45};
  pol24.filas[19][P_1A_CONTRATACION] = fecha(1900, 1, 1);        // placeholder date
  escribir_csv(destino / "polizas_2024.csv", pol24, FormatoCsv{.separador = ';'});

  // 2025, exported from another system as Parquet, with quality faults.
  std::vector<Contrato> cont25(cont.begin(), cont.end());
  cont25.erase(cont25.begin() + 6);
  Tabla pol25 = polizas_de(azar, cont25, 2025, {});
  pol25.filas[4][P_PRIMA] = std::monostate{};                   // a null premium
  pol25.filas[9][P_GGE] = -3.75;                                // a negative surcharge
  pol25.filas[13][P_PROVINCIA] = codigo_fuera("provincia");     // no such province
  pol25.filas[15][P_CANAL] = codigo_fuera("canal");             // no such channel
  pol25.filas.push_back(pol25.filas[20]);                       // a row sent twice
  Fila otra = pol25.filas[22];                                  // one plate, two policy numbers
  otra[P_NUMERO] = std::string("LEÓN/25/09999");
  pol25.filas.push_back(otra);
  escribir_parquet(destino / "polizas_2025.parquet", pol25);

  // Claims of 2024 as a Spanish spreadsheet exports them: windows-1252, day-first dates.
  Tabla sin24 = siniestros_de(azar, pol24, 10, "S24-");
  Fila sin_poliza = sin24.filas[1];                             // a claim on a policy not in the file
  sin_poliza[S_POLIZA] = std::string("CÁDIZ/24/88888");
  sin_poliza[S_MATRICULA] = std::string("5821 LKD");
  sin_poliza[S_NUMERO] = std::string("S24-00011");
  sin24.filas.push_back(sin_poliza);
  std::get<sys_days>(sin24.filas[4][S_DECLARACION]) =           // declared before it happened
      std::get<sys_days>(sin24.filas[4][S_OCURRENCIA]) - days{3};
  escribir_csv(destino / "siniestros_2024.csv", sin24,
               FormatoCsv{.separador = ',', .formato_fecha = "%d/%m/%Y", .windows_1252 = true,
                          .fin_linea = "\r\n"});

  // Claims of 2025 with the first two columns swapped.
  Tabla sin25 = siniestros_de(azar, pol25, 9, "S25-");
  for (Fila& f : sin25.filas) std::swap(f[S_POLIZA], f[S_MATRICULA]);
  std::vector<std::string> cab = nombres(COLUMNAS_SINIESTROS);
  std::swap(cab[S_POLIZA], cab[S_MATRICULA]);
  escribir_csv(destino / "siniestros_2025.csv", cab, sin25.filas, FormatoCsv{});

  escribir_csv(destino / "conceptos_2024.csv", conceptos(azar, 1.0), FormatoCsv{});
  {
    Tabla c25 = conceptos(azar, 1.03);
    c25.filas.insert(c25.filas.begin() + 28, c25.filas[27]);  // province 28 twice
    Libro libro(destino / "conceptos_2025.xlsx");
    libro.hoja("Hoja1", c25);
    libro.cerrar();
  }

  // Files the validator leaves out, with the reason in its summary.
  {
    std::vector<Contrato> viejos = cartera(azar, 6, 0, 2023, [&](Azar& a, int i) {
      return numero_oficina(a, i, 23);
    });
    escribir_csv(destino / "polizas_2023.csv", polizas_de(azar, viejos, 2023, {}),
                 FormatoCsv{.separador = ';'});
  }
  {
    std::ofstream os(destino / "resumen_2024.csv", std::ios::binary);
    os << "concepto;importe\nprimas;18234.55\nsiniestros;9120.40\n";
  }
  {
    Libro libro(destino / "Borrador_2025.xlsx");
    libro.hoja("Pólizas 2025", pol25);
    libro.hoja("Siniestros 2025", sin25);
    libro.cerrar();
  }
}

}  // namespace
}  // namespace calidad::sample

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: calidad_sample_data CARPETA_DESTINO\n";
    return 2;
  }
  try {
    calidad::sample::generar(calidad::path_from_utf8(argv[1]));
  } catch (const std::exception& e) {
    std::cerr << "calidad_sample_data: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
