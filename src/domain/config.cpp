#include "domain/config.h"

#include <algorithm>
#include <ctime>

#include "core/platform/platform.h"

namespace calidad {

namespace {

// "[2024, 2025]", "[2024]", "[]".
std::string format_year_list(std::span<const int> years) {
  std::string text = "[";
  for (size_t i = 0; i < years.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(years[i]);
  }
  return text + "]";
}

}  // namespace

bool is_year_to_process(int year) {
  return std::find(YEARS_TO_PROCESS.begin(), YEARS_TO_PROCESS.end(), year) != YEARS_TO_PROCESS.end();
}

std::string years_to_process_text() {
  const std::string list = format_year_list(YEARS_TO_PROCESS);
  return list.substr(1, list.size() - 2);
}

int current_local_year() {
  const std::time_t now = std::time(nullptr);
  return platform::local_time(now).tm_year + 1900;
}

std::vector<std::string> validar_years_to_process(std::span<const int> years, std::optional<int> current_year) {
  if (years.size() != 2) {
    return {"YEARS_TO_PROCESS debe contener exactamente 2 años; tiene " + std::to_string(years.size()) +
            ": " + format_year_list(years)};
  }
  std::vector<std::string> errors;
  // Widened so that extreme values cannot overflow the difference.
  if (static_cast<long long>(years[1]) - years[0] != 1) {
    errors.push_back("YEARS_TO_PROCESS debe contener dos años consecutivos; se recibió " +
                     format_year_list(years));
  }
  const int year_now = current_year ? *current_year : current_local_year();
  if (years[1] > year_now) {
    errors.push_back("El segundo año de YEARS_TO_PROCESS (" + std::to_string(years[1]) +
                     ") no puede ser posterior al año actual (" + std::to_string(year_now) + ")");
  }
  return errors;
}

}  // namespace calidad
