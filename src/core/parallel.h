#ifndef CALIDAD_CORE_PARALLEL_H_
#define CALIDAD_CORE_PARALLEL_H_

// Splitting a loop over rows between the machine's cores, for the Frame's
// kernels and the readers. The work of each part must touch nothing another
// part writes; results are combined by the caller after the call returns.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace calidad {

// Worker threads a loop may use: the hardware's threads, at least 1, at most 8.
inline int worker_count() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Calls fn(part, begin, end) once for each of `parts` consecutive ranges that
// cover [0, n) (parts >= 1; a range may be empty), part 0 on the calling
// thread and each other part on a thread of its own (on the calling thread
// too when no thread can be started). Returns once every part
// is done; the first part's exception, in part order, is rethrown then.
template <typename Fn>
void for_each_part(int64_t n, int parts, Fn&& fn) {
  parts = std::max(parts, 1);
  std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
  auto run = [&](int p) {
    const int64_t begin = n * p / parts;
    const int64_t end = n * (p + 1) / parts;
    try {
      fn(p, begin, end);
    } catch (...) {
      failures[static_cast<size_t>(p)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parts - 1));
  int started = 1;
  try {
    for (; started < parts; ++started) threads.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the parts left run here.
  }
  run(0);
  for (int p = started; p < parts; ++p) run(p);
  for (auto& t : threads) t.join();
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

// The parts for a loop of n light steps: one per worker, but one alone below
// `min_per_part` steps a part (starting a thread costs more than that).
inline int parts_for(int64_t n, int64_t min_per_part = 200'000) {
  return static_cast<int>(std::clamp<int64_t>(n / std::max<int64_t>(min_per_part, 1), 1, worker_count()));
}

}  // namespace calidad

#endif  // CALIDAD_CORE_PARALLEL_H_
