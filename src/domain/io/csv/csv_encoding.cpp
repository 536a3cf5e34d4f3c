#include "domain/io/csv/csv_encoding.h"

#include <arrow/buffer.h>
#include <arrow/io/file.h>
#include <arrow/io/transform.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/reader_pool.h"

namespace calidad {
namespace {

constexpr uint8_t BOM[3] = {0xEF, 0xBB, 0xBF};
constexpr uint32_t UNDEFINED = 0xFFFFFFFF;

// Code points of windows-1252 bytes 0x80-0x9F (the published table); the
// five holes are undefined. 0xA0-0xFF equal their ISO-8859-1 code points.
constexpr std::array<uint32_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, UNDEFINED, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030,    0x0160, 0x2039, 0x0152, UNDEFINED, 0x017D, UNDEFINED,
    UNDEFINED, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122,    0x0161, 0x203A, 0x0153, UNDEFINED, 0x017E, 0x0178};

// UTF-8 form of each byte of a single-byte charset: length (0 = undefined)
// and up to three bytes.
struct ByteForm {
  uint8_t len;
  uint8_t bytes[3];
};
using ByteTable = std::array<ByteForm, 256>;

ByteForm utf8_form(uint32_t cp) {
  if (cp == UNDEFINED) return {0, {0, 0, 0}};
  if (cp < 0x80) return {1, {static_cast<uint8_t>(cp), 0, 0}};
  if (cp < 0x800) {
    return {2, {static_cast<uint8_t>(0xC0 | (cp >> 6)), static_cast<uint8_t>(0x80 | (cp & 0x3F)), 0}};
  }
  return {3,
          {static_cast<uint8_t>(0xE0 | (cp >> 12)), static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<uint8_t>(0x80 | (cp & 0x3F))}};
}

ByteTable make_table(bool windows_1252) {
  ByteTable t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t cp = (windows_1252 && b >= 0x80 && b < 0xA0) ? WINDOWS_1252_HIGH[b - 0x80] : b;
    t[b] = utf8_form(cp);
  }
  return t;
}

const ByteTable& table_for(Charset charset) {
  static const ByteTable windows_1252 = make_table(true);
  static const ByteTable latin_1 = make_table(false);
  return charset == Charset::kWindows1252 ? windows_1252 : latin_1;
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool all_ascii8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & HIGH_BITS) == 0;
}

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

std::string describe_decode_failure(const DecodeFailure& failure, std::string_view encoding_name) {
  if (failure.truncated) {
    return "el fichero termina a mitad de un carácter " + std::string(encoding_name) +
           " que empieza en la posición " + std::to_string(failure.offset);
  }
  return "el byte " + hex_byte(failure.byte) + " en la posición " + std::to_string(failure.offset) +
         " no es válido en la codificación " + std::string(encoding_name);
}

StrictDecoder::StrictDecoder(Charset charset, int64_t start_offset)
    : charset_(charset), offset_(start_offset) {}

bool StrictDecoder::fail(int64_t offset, uint8_t byte, bool truncated) {
  failure_ = {offset, byte, truncated};
  return false;
}

bool StrictDecoder::validate(const uint8_t* in, int64_t size) {
  int64_t i = 0;
  if (charset_ == Charset::kAscii) {
    for (; i + 8 <= size; i += 8) {
      if (!all_ascii8(in + i)) break;
    }
    for (; i < size; ++i) {
      if (in[i] >= 0x80) return fail(offset_ + i, in[i], false);
    }
    offset_ += size;
    return true;
  }
  // UTF-8 as a small state machine, so a sequence may straddle two chunks.
  // Allowed second-byte ranges exclude overlongs (E0, F0), surrogates (ED)
  // and code points above U+10FFFF (F4), as a strict decoder must.
  while (i < size) {
    if (need_ == 0) {
      while (i + 8 <= size && all_ascii8(in + i)) i += 8;
      if (i >= size) break;
      const uint8_t b = in[i];
      if (b < 0x80) {
        ++i;
        continue;
      }
      seq_start_ = offset_ + i;
      seq_byte_ = b;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
      } else if (b == 0xE0) {
        need_ = 2;
        lo_ = 0xA0;
      } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need_ = 2;
      } else if (b == 0xED) {
        need_ = 2;
        hi_ = 0x9F;
      } else if (b == 0xF0) {
        need_ = 3;
        lo_ = 0x90;
      } else if (b >= 0xF1 && b <= 0xF3) {
        need_ = 3;
      } else if (b == 0xF4) {
        need_ = 3;
        hi_ = 0x8F;
      } else {
        return fail(seq_start_, b, false);
      }
      ++i;
    } else {
      const uint8_t b = in[i];
      if (b < lo_ || b > hi_) return fail(seq_start_, seq_byte_, false);
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      ++i;
    }
  }
  offset_ += size;
  return true;
}

int64_t StrictDecoder::transcode(const uint8_t* in, int64_t size, uint8_t* out) {
  const ByteTable& table = table_for(charset_);
  uint8_t* o = out;
  int64_t i = 0;
  while (i < size) {
    // Runs of ASCII are copied eight bytes at a time.
    while (i + 8 <= size && all_ascii8(in + i)) {
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
    }
    const int64_t end = std::min(size, i + 8);
    for (; i < end; ++i) {
      const ByteForm& f = table[in[i]];
      if (f.len == 0) {
        fail(offset_ + i, in[i], false);
        return -1;
      }
      o[0] = f.bytes[0];
      o[1] = f.bytes[1];
      o[2] = f.bytes[2];
      o += f.len;
    }
  }
  offset_ += size;
  return o - out;
}

bool StrictDecoder::finish() {
  if (need_ > 0) return fail(seq_start_, seq_byte_, true);
  return true;
}

namespace {

std::shared_ptr<arrow::io::ReadableFile> open_file(const std::filesystem::path& path) {
  const int fd = open_input_file(path);
  auto file = arrow::io::ReadableFile::Open(fd, reader_pool());  // owns fd, also when it fails
  if (!file.ok()) throw ValueError("no se pudo abrir el fichero: " + file.status().message());
  return *file;
}

// Offset of the content after a leading BOM: 3 when the file starts with
// one, else 0.
int64_t content_start(arrow::io::ReadableFile& file) {
  auto head = file.ReadAt(0, 3);
  if (!head.ok()) throw ValueError("no se puede leer el fichero: " + head.status().message());
  const auto& buf = *head;
  return (buf->size() == 3 && std::memcmp(buf->data(), BOM, 3) == 0) ? 3 : 0;
}

}  // namespace

bool decode_sample(const std::filesystem::path& path, Charset charset, int64_t max_chars,
                   std::string& sample, bool& complete, DecodeFailure& failure) {
  sample.clear();
  complete = false;
  auto file = open_file(path);
  const int64_t start = content_start(*file);
  // Four bytes per character at most (a CR LF pair is two for one).
  const int64_t want = 4 * max_chars + 8;
  auto read = file->ReadAt(start, want);
  if (!read.ok()) throw ValueError("no se puede leer el fichero: " + read.status().message());
  const std::shared_ptr<arrow::Buffer> bytes = *read;
  const bool file_ends = bytes->size() < want;
  const uint8_t* p = bytes->data();
  const int64_t n = bytes->size();

  StrictDecoder decoder(charset, start);
  uint8_t out[4];
  int64_t chars = 0;
  int64_t pos = 0;
  bool prev_cr = false;
  while (pos < n && chars < max_chars) {
    // Length of the next character: by its lead byte for UTF-8 (a bad lead
    // byte is one byte, which the decoder then rejects).
    int64_t len = 1;
    if (charset == Charset::kUtf8 && p[pos] >= 0xC0) {
      len = p[pos] >= 0xF0 ? 4 : p[pos] >= 0xE0 ? 3 : 2;
      if (pos + len > n) len = n - pos;  // only at the end of a short file
    }
    int64_t out_len = len;
    if (decoder.identity()) {
      if (!decoder.validate(p + pos, len)) {
        failure = decoder.failure();
        return false;
      }
      std::memcpy(out, p + pos, static_cast<size_t>(len));
    } else {
      out_len = decoder.transcode(p + pos, 1, out);
      if (out_len < 0) {
        failure = decoder.failure();
        return false;
      }
    }
    const uint8_t c = out[0];
    pos += len;
    if (c == '\n' && prev_cr) {
      prev_cr = false;
      continue;
    }
    prev_cr = c == '\r';
    if (c == '\r') {
      sample.push_back('\n');
    } else {
      sample.append(reinterpret_cast<const char*>(out), static_cast<size_t>(out_len));
    }
    ++chars;
  }
  if (pos >= n && file_ends) {
    if (!decoder.finish()) {
      failure = decoder.failure();
      return false;
    }
    complete = true;
  }
  return true;
}

}  // namespace calidad

namespace calidad {

arrow::Result<int64_t> BufferStream::Read(int64_t nbytes, void* out) {
  ARROW_ASSIGN_OR_RAISE(auto buf, Read(nbytes));
  std::memcpy(out, buf->data(), static_cast<size_t>(buf->size()));
  return buf->size();
}

arrow::Result<std::shared_ptr<arrow::Buffer>> BufferStream::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buf, next(nbytes));
  position_ += buf->size();
  return buf;
}

namespace {

// The file as UTF-8 for the CSV reader. Identity charsets hand on the
// file's own buffers once validated; the others transcode each buffer read
// and hand on the UTF-8 result, keeping what exceeds a read's request for
// the next read. Every buffer but the last is as long as the read asked
// for: what was kept is handed on together with the next buffer read,
// never alone. (The CSV reader drops the line feed that starts a buffer
// after one that ended in a carriage return, and takes a buffer left empty
// by that as the end of the text: a kept "\n" handed on alone would end the
// file there, silently.) Only an empty buffer ends the stream.
class DecodingInputStream final : public BufferStream {
 public:
  DecodingInputStream(std::shared_ptr<arrow::io::ReadableFile> file, int64_t start, int64_t size,
                      Charset charset, std::string encoding_name, std::shared_ptr<StreamDecodeStatus> status)
      : BufferStream(file),
        file_(std::move(file)),
        size_(size),
        decoder_(charset, start),
        encoding_name_(std::move(encoding_name)),
        status_(std::move(status)) {}

 private:
  arrow::Result<std::shared_ptr<arrow::Buffer>> next(int64_t nbytes) override {
    const int64_t kept = pending_ == nullptr ? 0 : pending_->size();
    if (kept >= nbytes) return take_pending(nbytes);
    ARROW_ASSIGN_OR_RAISE(auto raw, file_->Read(nbytes));
    if (raw->size() == 0) {
      if (!decoder_.finish()) return failed();
      if (kept > 0) return std::exchange(pending_, nullptr);
      return raw;
    }
    // The reader takes the header from its first block and cannot finish a
    // last line that has no line break there (a header-only file): the text
    // always ends with one.
    ARROW_ASSIGN_OR_RAISE(const int64_t at, file_->Tell());
    const uint8_t last = raw->data()[raw->size() - 1];
    const bool add_newline = at >= size_ && last != '\n' && last != '\r';
    if (decoder_.identity()) {
      if (!decoder_.validate(raw->data(), raw->size())) return failed();
      if (!add_newline && kept == 0) return raw;
    }
    const int64_t room = decoder_.identity() ? raw->size() : 3 * raw->size();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ResizableBuffer> out,
                          arrow::AllocateResizableBuffer(kept + room + 1));
    if (kept > 0) std::memcpy(out->mutable_data(), pending_->data(), static_cast<size_t>(kept));
    int64_t written = kept;
    if (decoder_.identity()) {
      std::memcpy(out->mutable_data() + kept, raw->data(), static_cast<size_t>(raw->size()));
      written += raw->size();
    } else {
      const int64_t n = decoder_.transcode(raw->data(), raw->size(), out->mutable_data() + kept);
      if (n < 0) return failed();
      written += n;
    }
    if (add_newline) out->mutable_data()[written++] = '\n';
    ARROW_RETURN_NOT_OK(out->Resize(written, /*shrink_to_fit=*/true));
    pending_ = std::move(out);
    return take_pending(nbytes);
  }

  std::shared_ptr<arrow::Buffer> take_pending(int64_t nbytes) {
    if (pending_->size() <= nbytes) return std::exchange(pending_, nullptr);
    auto head = arrow::SliceBuffer(pending_, 0, nbytes);
    pending_ = arrow::SliceBuffer(pending_, nbytes);
    return head;
  }

  arrow::Status failed() {
    status_->failed = true;
    status_->message = describe_decode_failure(decoder_.failure(), encoding_name_);
    return arrow::Status::IOError(status_->message);
  }

  std::shared_ptr<arrow::io::ReadableFile> file_;
  int64_t size_;
  StrictDecoder decoder_;
  std::string encoding_name_;
  std::shared_ptr<StreamDecodeStatus> status_;
  std::shared_ptr<arrow::Buffer> pending_;
};

}  // namespace

std::shared_ptr<arrow::io::InputStream> open_utf8_stream(const std::filesystem::path& path,
                                                         Charset charset,
                                                         std::string_view encoding_name,
                                                         std::shared_ptr<StreamDecodeStatus> status) {
  auto file = open_file(path);
  const int64_t start = content_start(*file);
  auto seek = file->Seek(start);
  if (!seek.ok()) throw ValueError("no se puede leer el fichero: " + seek.message());
  auto size = file->GetSize();
  if (!size.ok()) throw ValueError("no se puede leer el fichero: " + size.status().message());
  return std::make_shared<DecodingInputStream>(std::move(file), start, *size, charset,
                                               std::string(encoding_name), std::move(status));
}

}  // namespace calidad
