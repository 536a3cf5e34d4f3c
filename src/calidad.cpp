// Entry point of the validator. The run itself lives in the library (app.h);
// this file only tells it how the program was built and picks Arrow's pool.
#include <arrow/util/config.h>

#include <cstdlib>

#include "app.h"
#include "core/platform/platform.h"

#ifndef CALIDAD_PACKAGED_BUILD
#error "CALIDAD_PACKAGED_BUILD must be 0 or 1"
#endif

int main() {
#if defined(ARROW_JEMALLOC) && !CALIDAD_SANITIZED
  // Arrow's default pool (mimalloc) hands freed pages back to the system and
  // the kernel zeroes every fresh page again: a quarter of a run's CPU time
  // on a policies CSV went to that. jemalloc keeps freed pages for reuse. The
  // choice must come before Arrow's first allocation; a pool named in the
  // environment still wins. Sanitizer builds keep the default pool, which
  // their runs point at malloc so that AddressSanitizer sees the buffers.
  ::setenv("ARROW_DEFAULT_MEMORY_POOL", "jemalloc", /*overwrite=*/0);
#endif
  calidad::platform::prepare_process();
  return calidad::run(CALIDAD_PACKAGED_BUILD ? calidad::BuildFlavour::kPackaged
                                             : calidad::BuildFlavour::kDevelopment);
}
