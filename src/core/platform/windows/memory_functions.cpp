// memcpy, memmove, memset, memcmp, memchr and strlen of the Windows program:
// its own, in place of the C runtime's (msvcrt.dll). The program and its
// libraries copy, compare and search a great deal (column buffers, text
// keys, XML and CSV text); the system's msvcrt serves them well enough, but
// wine's, where the program is built and tested, copies through a generic
// SSE2 loop and compares and searches byte by byte, which made a sixth of a
// Parquet read and a seventh of a workbook's. These use the processor's string
// instructions for large blocks (rep movsb and rep stosb, the fastest copy
// on every x86-64 processor since 2013, which real Windows runtimes also
// use) and word-sized steps for the rest. Linked statically, they are the
// definitions every object of the program resolves to.
//
// The file is compiled without the loop-to-library-call transformation
// (CMake: -fno-tree-loop-distribute-patterns), or the compiler would turn
// the loops below into calls to themselves.
#include <cstddef>
#include <cstdint>

namespace {

// Blocks from this size are copied or set by the string instructions; below
// it their start-up cost is not worth paying.
constexpr size_t STRING_INSTRUCTIONS_FROM = 256;

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);  // a fixed size: one move, never a call
  return v;
}
inline void store64(unsigned char* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }
inline uint32_t load32(const unsigned char* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void store32(unsigned char* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// Copies n < 16 bytes (the ranges may overlap: everything is loaded first).
inline void copy_small(unsigned char* d, const unsigned char* s, size_t n) {
  if (n >= 8) {
    const uint64_t a = load64(s), b = load64(s + n - 8);
    store64(d, a);
    store64(d + n - 8, b);
  } else if (n >= 4) {
    const uint32_t a = load32(s), b = load32(s + n - 4);
    store32(d, a);
    store32(d + n - 4, b);
  } else if (n > 0) {
    const unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}

inline void rep_movsb(unsigned char* d, const unsigned char* s, size_t n) {
  asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// Forward copy, ranges not overlapping or the destination before the source.
inline void copy_forward(unsigned char* d, const unsigned char* s, size_t n) {
  if (n < 16) {
    copy_small(d, s, n);
    return;
  }
  if (n >= STRING_INSTRUCTIONS_FROM) {
    rep_movsb(d, s, n);
    return;
  }
  // 16 to 255 bytes: 8-byte steps, the last 8 bytes loaded first so that an
  // overlap with the destination ahead cannot change them.
  const uint64_t tail = load64(s + n - 8);
  size_t i = 0;
  for (; i + 8 <= n - 8; i += 8) store64(d + i, load64(s + i));
  store64(d + i, load64(s + i));
  store64(d + n - 8, tail);
}

// Backward copy, for a destination after an overlapping source.
inline void copy_backward(unsigned char* d, const unsigned char* s, size_t n) {
  if (n < 16) {
    copy_small(d, s, n);
    return;
  }
  const uint64_t head = load64(s);
  size_t i = n;
  for (; i >= 16; i -= 8) store64(d + i - 8, load64(s + i - 8));
  store64(d + i - 8, load64(s + i - 8));
  store64(d, head);
}

}  // namespace

extern "C" {

void* memcpy(void* __restrict dst, const void* __restrict src, size_t n) {
  copy_forward(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), n);
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  // The destination ahead of an overlapping source is copied from the end.
  if (d > s && static_cast<size_t>(d - s) < n) {
    copy_backward(d, s, n);
  } else {
    copy_forward(d, s, n);
  }
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto byte = static_cast<unsigned char>(value);
  if (n >= STRING_INSTRUCTIONS_FROM) {
    size_t count = n;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(byte) : "memory");
    return dst;
  }
  const uint64_t word = 0x0101010101010101ULL * byte;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store64(d + i, word);
    store64(d + n - 8, word);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = byte;
  }
  return dst;
}

void* memchr(const void* text, int value, size_t n) {
  const auto* p = static_cast<const unsigned char*>(text);
  const auto byte = static_cast<unsigned char>(value);
  const uint64_t pattern = 0x0101010101010101ULL * byte;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // A zero byte of word ^ pattern is a match; the lowest one comes first.
    const uint64_t x = load64(p + i) ^ pattern;
    const uint64_t found = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    if (found != 0) return const_cast<unsigned char*>(p + i + (__builtin_ctzll(found) >> 3));
  }
  for (; i < n; ++i) {
    if (p[i] == byte) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

size_t strlen(const char* text) {
  const char* p = text;
  // Up to an 8-byte boundary one byte at a time; then whole aligned words,
  // which never reach into a page the string does not touch.
  for (; (reinterpret_cast<uintptr_t>(p) & 7) != 0; ++p) {
    if (*p == '\0') return static_cast<size_t>(p - text);
  }
  for (;; p += 8) {
    uint64_t x;
    __builtin_memcpy(&x, p, 8);
    const uint64_t found = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    if (found != 0) return static_cast<size_t>(p - text) + (__builtin_ctzll(found) >> 3);
  }
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t u = load64(x + i), v = load64(y + i);
    if (u != v) {
      // The first differing byte decides: byte order made big-endian.
      return __builtin_bswap64(u) < __builtin_bswap64(v) ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
