// The reporting years and their check.
#include "domain/config.h"

#include <gtest/gtest.h>

namespace calidad {
namespace {

// The shipped years are spelled out, so changing them means changing this test too. The years just
// before and just after check that both ends of the list are exact.
TEST(YearsToProcess, ShipsTwoThousandTwentyFourAndFive) {
  EXPECT_EQ(YEARS_TO_PROCESS, (std::array<int, 2>{2024, 2025}));
  EXPECT_EQ(years_to_process_text(), "2024, 2025");
  // The first element names std::pair and so gives the list its type; the rest can then be bare
  // braces.
  for (const auto& [year, reporting] : {std::pair{2023, false}, {2024, true}, {2025, true}, {2026, false}}) {
    SCOPED_TRACE(year);
    EXPECT_EQ(is_year_to_process(year), reporting);
  }
}

TEST(ValidarYearsToProcess, MessagesForEachKindOfBadList) {
  struct Case {
    std::string name;
    std::vector<int> years;
    // Passed in rather than read from the clock, so the rows give the same result in whatever year
    // the tests run.
    int current_year;
    std::vector<std::string> messages;
  };
  // The order and the future check are independent and reported in that order: {2024, 2026} in
  // 2025 is not consecutive and 2026 > 2025, so it gives both messages. A second year equal to the
  // current one is accepted.
  const std::vector<Case> cases = {
      {"shipped years in 2025", {2024, 2025}, 2025, {}},
      {"shipped years later on", {2024, 2025}, 2031, {}},
      {"shipped years in 2024",
       {2024, 2025},
       2024,
       {"El segundo año de YEARS_TO_PROCESS (2025) no puede ser posterior al año actual (2024)"}},
      {"descending", {2025, 2024}, 2025, {"YEARS_TO_PROCESS debe contener dos años consecutivos; se recibió [2025, 2024]"}},
      {"the same year twice", {2025, 2025}, 2025, {"YEARS_TO_PROCESS debe contener dos años consecutivos; se recibió [2025, 2025]"}},
      {"two apart and in the future",
       {2024, 2026},
       2025,
       {"YEARS_TO_PROCESS debe contener dos años consecutivos; se recibió [2024, 2026]",
        "El segundo año de YEARS_TO_PROCESS (2026) no puede ser posterior al año actual (2025)"}},
      // A wrong count is the only message, however wrong the years are.
      {"one year", {2030}, 2025, {"YEARS_TO_PROCESS debe contener exactamente 2 años; tiene 1: [2030]"}},
      {"no year", {}, 2025, {"YEARS_TO_PROCESS debe contener exactamente 2 años; tiene 0: []"}},
      {"three years",
       {2024, 2025, 2026},
       2020,
       {"YEARS_TO_PROCESS debe contener exactamente 2 años; tiene 3: [2024, 2025, 2026]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so the number and order of the messages matter as much as their
    // text.
    EXPECT_EQ(validar_years_to_process(c.years, c.current_year), c.messages);
  }
}

TEST(ValidarYearsToProcess, DefaultsToTheShippedYearsAndTheClock) {
  // Comparing with the explicit call avoids fixing a result that depends on today's year.
  EXPECT_EQ(validar_years_to_process(), validar_years_to_process(YEARS_TO_PROCESS, current_local_year()));
  // In 2024 the second shipped year, 2025, is still ahead, which gives one message.
  EXPECT_EQ(validar_years_to_process(YEARS_TO_PROCESS, 2024).size(), 1u);
}

}  // namespace
}  // namespace calidad
