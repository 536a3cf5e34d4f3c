// The C library's block functions as the program links them (on Windows
// its own, platform/windows/memory_functions.cpp), against byte-by-byte
// references: every size around the word and string-instruction
// thresholds, every alignment, overlaps both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace calidad {
namespace {

// Sizes around the thresholds of the implementations (8, 16, 256 bytes).
std::vector<size_t> sizes() {
  std::vector<size_t> out;
  for (size_t n = 0; n <= 40; ++n) out.push_back(n);
  for (size_t n : {63, 64, 65, 127, 128, 129, 250, 255, 256, 257, 300, 511, 512, 1000, 4096, 4099, 70000}) {
    out.push_back(n);
  }
  return out;
}

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

TEST(MemoryFunctions, CopyAndMoveEverySizeAlignmentAndOverlap) {
  const size_t pad = 80;
  for (const size_t n : sizes()) {
    SCOPED_TRACE(n);
    for (size_t from = 0; from < 8; ++from) {
      for (size_t to = 0; to < 8; to += 3) {
        const auto src = random_bytes(n + 2 * pad, static_cast<uint32_t>(n * 131 + from));
        std::vector<unsigned char> dst(n + 2 * pad, 0xEE);
        std::memcpy(dst.data() + pad + to, src.data() + pad + from, n);
        for (size_t i = 0; i < dst.size(); ++i) {
          const bool inside = i >= pad + to && i < pad + to + n;
          ASSERT_EQ(dst[i], inside ? src[i - to + from] : 0xEE) << "memcpy at " << i;
        }
        // memmove within one buffer, the destination before and after the source.
        for (const long shift : {-37L, -9L, -1L, 1L, 7L, 33L}) {
          std::vector<unsigned char> buf = src;
          const std::vector<unsigned char> before = buf;
          const size_t s = pad + from;
          const size_t d = static_cast<size_t>(static_cast<long>(s) + shift);
          std::memmove(buf.data() + d, buf.data() + s, n);
          for (size_t i = 0; i < buf.size(); ++i) {
            const bool inside = i >= d && i < d + n;
            ASSERT_EQ(buf[i], inside ? before[i - d + s] : before[i]) << "memmove shift " << shift << " at " << i;
          }
        }
      }
    }
  }
}

TEST(MemoryFunctions, SetEverySizeAndAlignment) {
  for (const size_t n : sizes()) {
    for (size_t at = 0; at < 8; ++at) {
      std::vector<unsigned char> buf(n + 32, 0x11);
      std::memset(buf.data() + 8 + at, 0xA5 + static_cast<int>(at) * 256, n);  // only the low byte counts
      for (size_t i = 0; i < buf.size(); ++i) {
        const bool inside = i >= 8 + at && i < 8 + at + n;
        ASSERT_EQ(buf[i], inside ? 0xA5 : 0x11) << "size " << n << " at " << i;
      }
    }
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(MemoryFunctions, CompareOrdersByTheFirstDifferingByteUnsigned) {
  for (const size_t n : sizes()) {
    // One byte past the compared range, so that even an empty range has a
    // valid pointer (memcmp of a null pointer is undefined, whatever the size).
    const auto a = random_bytes(n + 1, static_cast<uint32_t>(n));
    EXPECT_EQ(std::memcmp(a.data(), a.data(), n), 0);
    for (size_t at = 0; at < n; at += (n > 64 ? n / 7 + 1 : 1)) {
      for (const int delta : {1, -1, 128}) {
        auto b = a;
        b[at] = static_cast<unsigned char>(b[at] + delta);
        // And a later byte that differs the other way, which must not count.
        if (at + 1 < n) b[at + 1] = static_cast<unsigned char>(b[at + 1] - delta);
        const int expected = a[at] < b[at] ? -1 : 1;
        ASSERT_EQ(sign(std::memcmp(a.data(), b.data(), n)), expected) << "size " << n << " at " << at;
        ASSERT_EQ(sign(std::memcmp(b.data(), a.data(), n)), -expected);
      }
    }
  }
}

TEST(MemoryFunctions, SearchFindsTheFirstByteAndStopsAtTheEnd) {
  for (const size_t n : sizes()) {
    for (size_t start = 0; start < 8; start += 3) {
      std::vector<unsigned char> buf(n + 16, 'x');
      // The byte just past the range must not be found.
      buf[start + n] = 'k';
      EXPECT_EQ(std::memchr(buf.data() + start, 'k', n), nullptr) << n;
      for (size_t at = 0; at < n; at += (n > 64 ? n / 5 + 1 : 1)) {
        buf[start + at] = 'k';
        if (at + 3 < n) buf[start + at + 3] = 'k';
        EXPECT_EQ(std::memchr(buf.data() + start, 'k', n), buf.data() + start + at) << n << " " << at;
        EXPECT_EQ(std::memchr(buf.data() + start, 'k' + 256, n), buf.data() + start + at);
        buf[start + at] = 'x';
        if (at + 3 < n) buf[start + at + 3] = 'x';
      }
      // 0x80 and 0x01 bytes next to a match must not confuse a word search.
      if (n >= 3) {
        std::fill(buf.begin(), buf.end(), 0x80);
        buf[start + n - 1] = 0x01;
        EXPECT_EQ(std::memchr(buf.data() + start, 0x01, n), buf.data() + start + n - 1);
        EXPECT_EQ(std::memchr(buf.data() + start, 0x00, n), nullptr);
      }
    }
  }
}

TEST(MemoryFunctions, LengthOfTextAtEveryAlignment) {
  for (size_t len = 0; len < 80; ++len) {
    for (size_t at = 0; at < 8; ++at) {
      std::vector<char> buf(len + 32, '\x81');
      for (size_t i = 0; i < len; ++i) buf[at + i] = static_cast<char>('a' + i % 26);
      buf[at + len] = '\0';
      ASSERT_EQ(std::strlen(buf.data() + at), len) << "at " << at;
    }
  }
}

}  // namespace
}  // namespace calidad
