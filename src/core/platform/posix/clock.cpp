#include "core/platform/platform.h"

namespace calidad::platform {

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace calidad::platform
