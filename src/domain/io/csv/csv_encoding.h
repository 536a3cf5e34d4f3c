#ifndef CALIDAD_DOMAIN_IO_CSV_CSV_ENCODING_H_
#define CALIDAD_DOMAIN_IO_CSV_CSV_ENCODING_H_

// Strict decoding of the text encodings that CSV inputs may use, and their
// transcoding to UTF-8 while a file streams into the CSV reader.
//
// Strict means an undecodable byte is an error that names the byte and its
// offset in the file: UTF-8 rejects malformed, overlong, surrogate and
// out-of-range sequences; windows-1252 rejects its five undefined bytes
// 0x81 0x8D 0x8F 0x90 0x9D; ISO-8859-1 decodes every byte; ASCII rejects
// every byte above 0x7F. A UTF-8 byte-order mark at the very start of a file
// is dropped whatever the encoding, so it never reaches a column name.

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace calidad {

enum class Charset { kUtf8, kWindows1252, kLatin1, kAscii };

// An encoding that detection may settle on: the name it is reported by and
// the decoder it names.
struct EncodingCandidate {
  std::string_view name;
  Charset charset;
};
// The encodings detection tries, in this order. Some names share a decoder
// (windows-1252 and cp1252 are one code page; utf-8-sig is utf-8, the BOM
// being dropped for every encoding), so a later name fails as its earlier
// twin did.
inline constexpr std::array<EncodingCandidate, 6> CANDIDATE_ENCODINGS = {{
    {"utf-8", Charset::kUtf8},
    {"windows-1252", Charset::kWindows1252},
    {"cp1252", Charset::kWindows1252},
    {"iso-8859-1", Charset::kLatin1},
    {"utf-8-sig", Charset::kUtf8},
    {"ascii", Charset::kAscii},
}};

// The first undecodable byte met by a decoder.
struct DecodeFailure {
  int64_t offset = -1;     // byte offset in the file, 0-based
  uint8_t byte = 0;        // the offending byte (for UTF-8, the sequence's first byte)
  bool truncated = false;  // the input ends inside a multi-byte sequence
};

// Spanish text of a decoding failure, for "Error cargando ...": names the
// byte, its position and the encoding.
std::string describe_decode_failure(const DecodeFailure& failure, std::string_view encoding_name);

// Incremental strict decoder. Feed the file's bytes in order, in chunks of
// any size (a UTF-8 sequence may be split between chunks). One instance per
// stream; not thread-safe.
class StrictDecoder {
 public:
  // `start_offset`: file offset of the first byte fed (3 after a skipped BOM).
  explicit StrictDecoder(Charset charset, int64_t start_offset = 0);

  // True for UTF-8 and ASCII: valid input is its own UTF-8 form, so callers
  // validate() and forward the bytes; the others transcode().
  bool identity() const { return charset_ == Charset::kUtf8 || charset_ == Charset::kAscii; }

  // identity() charsets: checks the next bytes. False on the first bad byte.
  bool validate(const uint8_t* in, int64_t size);
  // windows-1252 and ISO-8859-1: writes the UTF-8 form of the next bytes to
  // `out`, which must have room for 3 * size bytes, and returns the number
  // of bytes written, or -1 on the first undefined byte.
  int64_t transcode(const uint8_t* in, int64_t size, uint8_t* out);
  // End of input: false when a UTF-8 sequence is left incomplete.
  bool finish();

  const DecodeFailure& failure() const { return failure_; }

 private:
  bool fail(int64_t offset, uint8_t byte, bool truncated);

  Charset charset_;
  int64_t offset_;        // file offset of the next byte
  int need_ = 0;          // UTF-8: continuation bytes still expected
  uint8_t lo_ = 0x80;     // UTF-8: allowed range of the next continuation byte
  uint8_t hi_ = 0xBF;
  int64_t seq_start_ = 0; // UTF-8: offset of the current sequence's first byte
  uint8_t seq_byte_ = 0;
  DecodeFailure failure_;
};

// The first `max_chars` characters of decoded text (UTF-8), with CR LF and
// lone CR turned into LF: the separator detector's sample. `all` tells
// whether the sample holds every character of `text`.
std::string sample_of(std::string_view text, int64_t max_chars, bool& all);

// An input file as the CSV wing reads it: opened once (read-only, through
// core/input_file.h), then read at positions, so that detection, the full
// read and any read again of some columns share the one open file.
class CsvFile {
 public:
  // Opens the file. Throws ValueError "no se pudo abrir el fichero: ...".
  explicit CsvFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  int64_t size() const { return size_; }
  // Offset of the content: 3 after a UTF-8 byte-order mark, else 0.
  int64_t content_start() const { return content_start_; }
  // Up to `nbytes` bytes from `offset`; fewer only at the end of the file.
  arrow::Result<std::shared_ptr<arrow::Buffer>> read_at(int64_t offset, int64_t nbytes) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<arrow::io::RandomAccessFile> file_;
  int64_t size_ = 0;
  int64_t content_start_ = 0;
};

// An input stream defined by the buffers it hands on, for the layers
// between a file and the CSV reader: a subclass implements next(); reads
// into caller memory, the position and closing follow from it. A buffer may
// be shorter than asked; only an empty one ends the stream.
class BufferStream : public arrow::io::InputStream {
 public:
  explicit BufferStream(std::shared_ptr<arrow::io::InputStream> source) : source_(std::move(source)) {}
  arrow::Status Close() override { return source_->Close(); }
  bool closed() const override { return source_->closed(); }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;

 protected:
  // The next buffer of at most `nbytes` bytes.
  virtual arrow::Result<std::shared_ptr<arrow::Buffer>> next(int64_t nbytes) = 0;
  arrow::io::InputStream& source() { return *source_; }

 private:
  std::shared_ptr<arrow::io::InputStream> source_;
  int64_t position_ = 0;
};

// Shared between a stream and its reader: set when the stream failed on an
// undecodable byte, so the reader can report that and not a follow-on error.
struct StreamDecodeStatus {
  bool failed = false;
  std::string message;  // describe_decode_failure's text
};

// The file's content as a UTF-8 stream, minus a leading BOM, decoded from
// the start with a decoder of its own (several streams may read one file).
// UTF-8 and ASCII buffers are forwarded after validation (no copy);
// windows-1252 and ISO-8859-1 are transcoded chunk by chunk, so the file is
// never held whole. A line break is added after a last line that has none.
// An undecodable byte fails the read with arrow::Status::IOError and
// records the failure in `status`. `file` must outlive the stream.
std::shared_ptr<arrow::io::InputStream> open_utf8_stream(const CsvFile& file, Charset charset,
                                                         std::string_view encoding_name,
                                                         std::shared_ptr<StreamDecodeStatus> status);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CSV_CSV_ENCODING_H_
