// Rule lists run one by one or side by side: the report must read the same.
#include "domain/rules/base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#include "domain/rules/quality.h"
#include "support/report_capture.h"

namespace calidad {
namespace {

using test::ReportCapture;

constexpr int64_t UNO_A_UNO = std::numeric_limits<int64_t>::max();
constexpr int64_t EN_PARALELO = 0;

// Writes a few lines at several levels and indentations, after a pause, so
// that on threads the rules finish in another order than they started.
class ReglaDePrueba final : public ValidationRule {
 public:
  ReglaDePrueba(std::string nombre, bool pasa, int pausa_ms, bool lanza = false)
      : ValidationRule(std::move(nombre)), pasa_(pasa), pausa_ms_(pausa_ms), lanza_(lanza) {}
  bool validate(const Frame& df, const DataSchema&, ImprovedLogger& logger, std::optional<int> year) const override {
    logger.status_line(name(), pasa_ ? "Ok" : "ERROR");
    std::this_thread::sleep_for(std::chrono::milliseconds(pausa_ms_));
    auto scope = logger.indent();
    logger.info(name() + ": " + std::to_string(df.num_rows()) + " filas, año " + std::to_string(year.value_or(0)));
    if (lanza_) throw std::runtime_error("fallo en " + name());
    if (!pasa_) logger.warning(name() + " falla");
    return pasa_;
  }

 private:
  bool pasa_;
  int pausa_ms_;
  bool lanza_;
};

struct Ejecucion {
  std::vector<bool> veredictos;
  std::string texto;
  std::string error;
};

Ejecucion ejecutar(const std::vector<const Reglas*>& listas, int64_t min_rows) {
  Frame df = FrameBuilder().integer("x", {1, 2, 3}).build();
  const DataSchema schema({.name = "prueba", .campos = {"x"}});
  ReportCapture report;
  Ejecucion out;
  auto scope = report.logger().indent();
  try {
    out.veredictos = ejecutar_listas_de_reglas(
        listas, df, schema, report.logger(), 2024,
        [](size_t i, ImprovedLogger& destino) { destino.info("LISTA " + std::to_string(i)); }, min_rows);
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  out.texto = report.text();
  return out;
}

TEST(EjecutarListasDeReglas, SideBySideTheReportAndVerdictsAreThoseOfAOneByOneRun) {
  Reglas primera = hacer_reglas(std::make_unique<ReglaDePrueba>("a", true, 30),
                                std::make_unique<ReglaDePrueba>("b", false, 0),
                                std::make_unique<ReglaDePrueba>("c", true, 10));
  Reglas segunda = hacer_reglas(std::make_unique<ReglaDePrueba>("d", true, 0));
  Reglas vacia;
  struct Caso {
    const char* nombre;
    std::vector<const Reglas*> listas;
    std::vector<bool> veredictos;
  };
  const std::vector<Caso> casos = {
      {"dos listas", {&primera, &segunda}, {false, true}},
      {"una lista vacía entre ellas", {&segunda, &vacia, &primera}, {true, true, false}},
      {"sin reglas", {&vacia}, {true}},
      {"ninguna lista", {}, {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Ejecucion una_a_una = ejecutar(caso.listas, UNO_A_UNO);
    const Ejecucion en_paralelo = ejecutar(caso.listas, EN_PARALELO);
    EXPECT_EQ(una_a_una.veredictos, caso.veredictos);
    EXPECT_EQ(en_paralelo.veredictos, caso.veredictos);
    EXPECT_EQ(en_paralelo.texto, una_a_una.texto);
  }
  EXPECT_EQ(ejecutar({&primera, &segunda}, EN_PARALELO).texto,
            "  LISTA 0\n"
            "  a ........................................................... Ok\n"
            "    a: 3 filas, año 2024\n"
            "  b ........................................................... ERROR\n"
            "    b: 3 filas, año 2024\n"
            "    b falla\n"
            "  c ........................................................... Ok\n"
            "    c: 3 filas, año 2024\n"
            "  LISTA 1\n"
            "  d ........................................................... Ok\n"
            "    d: 3 filas, año 2024\n");
}

TEST(EjecutarListasDeReglas, ARuleThatThrowsEndsTheReportAfterItsOwnLinesEitherWay) {
  Reglas primera = hacer_reglas(std::make_unique<ReglaDePrueba>("a", true, 20),
                                std::make_unique<ReglaDePrueba>("b", true, 0, /*lanza=*/true),
                                std::make_unique<ReglaDePrueba>("c", false, 0));
  Reglas segunda = hacer_reglas(std::make_unique<ReglaDePrueba>("d", true, 0));
  for (const int64_t min_rows : {UNO_A_UNO, EN_PARALELO}) {
    SCOPED_TRACE(min_rows);
    const Ejecucion e = ejecutar({&primera, &segunda}, min_rows);
    EXPECT_EQ(e.error, "fallo en b");
    EXPECT_EQ(e.texto,
              "  LISTA 0\n"
              "  a ........................................................... Ok\n"
              "    a: 3 filas, año 2024\n"
              "  b ........................................................... Ok\n"
              "    b: 3 filas, año 2024\n");
  }
}

// The real quality rules on one frame, side by side (the two key rules
// reading one grouping of the plates made ahead) and one by one (each
// grouping on its own).
TEST(EjecutarListasDeReglas, TheQualityRulesReadTheSameSideBySide) {
  std::vector<std::optional<std::string>> matriculas, polizas;
  std::vector<std::optional<int64_t>> importes;
  std::vector<std::optional<int32_t>> codigos;
  for (int i = 0; i < 5000; ++i) {
    matriculas.emplace_back(i % 97 == 0 ? std::nullopt : std::optional<std::string>("M" + std::to_string(i % 4000)));
    polizas.emplace_back("P" + std::to_string(i % 4500));
    importes.emplace_back(i % 13 == 0 ? -i : i);
    codigos.emplace_back(i % 11);
  }
  Frame df = FrameBuilder()
                 .text("matricula", matriculas)
                 .text("numero_poliza", polizas)
                 .integer("importe", importes)
                 .category("codigo", codigos)
                 .build();
  const DataSchema schema({.name = "prueba",
                           .campos = df.column_names(),
                           .campos_category = {"codigo"},
                           .campos_int = {"importe"},
                           .rangos = {{"codigo", {1, 2, 3, 4, 5}}},
                           .unicidad = {{"matricula", "numero_poliza"}}});
  const Reglas calidad = hacer_reglas(std::make_unique<NullValuesRule>(), std::make_unique<NegativeValuesRule>(),
                                      std::make_unique<RangeValidationRule>(),
                                      std::make_unique<UniquenessRule>(std::vector<std::string>{"matricula"}),
                                      std::make_unique<UniquenessByIdRule>());
  std::string textos[2];
  std::vector<bool> veredictos[2];
  for (const int64_t min_rows : {UNO_A_UNO, EN_PARALELO}) {
    const int k = min_rows == EN_PARALELO;
    ReportCapture report;
    veredictos[k] =
        ejecutar_listas_de_reglas({&calidad}, df, schema, report.logger(), 2024, [](size_t, ImprovedLogger&) {}, min_rows);
    textos[k] = report.text();
  }
  EXPECT_EQ(veredictos[1], veredictos[0]);
  EXPECT_EQ(veredictos[0], std::vector<bool>{false});
  EXPECT_EQ(textos[1], textos[0]);
  // Every rule finds something here, so every one has lines to keep in order.
  size_t avisos = 0;
  for (size_t at = 0; (at = textos[0].find("ATENCION\n", at)) != std::string::npos; ++at) ++avisos;
  EXPECT_EQ(avisos, calidad.size());
}

}  // namespace
}  // namespace calidad
