// What the process's allocator does with the large blocks a run frees
// (prepare_process, give_back_freed_memory): on Windows they stay committed
// at first, so the next large buffer reuses their pages instead of faulting
// fresh zeroed ones in, and go back to the system once asked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/platform/platform.h"
#include "support/support.h"

namespace calidad {
namespace {

TEST(LargeBlocks, AFreedLargeBlockStaysCommittedUntilFreedMemoryIsGivenBack) {
  if constexpr (!test::ON_WINDOWS) {
    GTEST_SKIP() << "only Windows commits and decommits memory";
  } else {
    platform::prepare_process();
    for (const bool kept : {true, false}) {
      if (!kept) platform::give_back_freed_memory();
      // Sizes of a column of a large table: past the allocator's largest
      // ordinary size (16 MiB), each in a block of its own.
      for (const size_t size : {size_t{24} << 20, size_t{64} << 20, size_t{100} << 20}) {
        SCOPED_TRACE(std::to_string(size) + (kept ? " kept" : " given back"));
        const char* first = nullptr;
        {
          auto block = std::make_unique<char[]>(size);
          std::memset(block.get(), 0x5A, size);
          first = block.get();
        }
        EXPECT_EQ(test::is_committed(first, size), kept);
      }
    }
  }
}

}  // namespace
}  // namespace calidad
