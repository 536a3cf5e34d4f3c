#ifndef CALIDAD_DOMAIN_CONFIG_H_
#define CALIDAD_DOMAIN_CONFIG_H_

// The two consecutive reporting years the program validates, and their check.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calidad {

// 2024 then 2025. The first is the base year of the renewal check; both are
// the only years accepted in input file and sheet names.
inline constexpr std::array<int, 2> YEARS_TO_PROCESS = {2024, 2025};

// Whether `year` is one of YEARS_TO_PROCESS.
bool is_year_to_process(int year);
// YEARS_TO_PROCESS as the messages name them: "2024, 2025".
std::string years_to_process_text();

// The current year of the local calendar (follows the process clock).
int current_local_year();

// Error messages for `years`, empty when valid: exactly two years, the
// second one the year after the first and not later than `current_year`
// (the local calendar's year when absent). With a count other than two only
// that message is returned. Never throws.
std::vector<std::string> validar_years_to_process(std::span<const int> years = YEARS_TO_PROCESS,
                                                  std::optional<int> current_year = std::nullopt);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_CONFIG_H_
