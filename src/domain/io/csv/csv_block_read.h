#ifndef CALIDAD_DOMAIN_IO_CSV_CSV_BLOCK_READ_H_
#define CALIDAD_DOMAIN_IO_CSV_CSV_BLOCK_READ_H_

// Reading the decoded text of a CSV file on the calling thread and the
// pool's workers together, block by block. The steps:
//
//   1. The calling thread reads the text (the UTF-8 stream of
//      csv_encoding.h, so decoding failures arrive in file order) and cuts
//      it into blocks that end at a record boundary (CsvBlockCutter, over
//      last_record_end): first the header record alone, then blocks of
//      about block_size bytes.
//   2. Each data block goes to a pool task, which parses it with Arrow's
//      BlockParser (csv_parse_options) and turns its fields into pieces:
//      per column to convert, a converter that took the block's values; per
//      other column, or a column to convert that failed, the block's text.
//   3. The calling thread hands the blocks' pieces to the caller one block
//      at a time, in text order. At most a few blocks are in flight, so
//      memory stays bounded; while the oldest one is still being parsed,
//      the calling thread parses a later one itself.
//   4. The first failure in text order ends the read: a block whose records
//      do not parse (more fields than the header; a record with fewer is
//      completed with empty fields, which are null), a record that
//      does not fit a block, a quoted field left open at the end of the
//      text, or a failed read of the stream.
//
// The header's names are the caller's: the header block is not parsed.

#include <arrow/buffer.h>
#include <arrow/csv/options.h>
#include <arrow/io/interfaces.h>
#include <arrow/memory_pool.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/io/conversion/column_converters.h"

namespace calidad {

// The first record whose field count differs from the header's, as the
// parser reports it (no line number: the parser does not know it).
struct InvalidRowLog {
  std::mutex mutex;
  bool seen = false;
  int32_t expected = 0;
  int32_t actual = 0;
};

// Arrow's parse settings for a CSV read with `separator`: RFC 4180 quoting
// with doubled quotes and line breaks inside quoted fields, empty lines
// skipped. A record with another field count than the header's fails the
// parse and is noted in `log` (the first one only); `log` may be shared by
// parsers on several threads. (The readers complete records with fewer
// fields before or after such a failure: see ShortRecordPadder.)
arrow::csv::ParseOptions csv_parse_options(char separator, const std::shared_ptr<InvalidRowLog>& log);

// Where the record boundaries of a text lie, the text starting at one.
struct RecordEnd {
  // Just past the last line break character (CR or LF) of `text` outside
  // quoted fields; 0 when there is none.
  size_t end = 0;
  // Whether the text ends inside a quoted field.
  bool open_quote = false;
};
// Scans `text`, which starts at a record boundary, under the parser's
// rules: a double quote at the start of a field opens a quoted field, a
// doubled quote inside one is data and a single one closes it; a quote
// anywhere else is data; LF, CR LF and CR end a record (or an empty line).
// Looks at quotes and line breaks only (memchr), so it costs little where
// quotes are few.
RecordEnd last_record_end(std::string_view text, char separator);

// Cuts a stream of CSV text into blocks that end at record boundaries.
class CsvBlockCutter {
 public:
  struct Block {
    // Whole records and empty lines; empty once the text has ended.
    std::shared_ptr<arrow::Buffer> text;
    // Offset in the text just past the block.
    int64_t end = 0;
    // The text has ended with this block.
    bool last = false;
  };

  // `block_size` > 0 is both the size of a data block and the longest a
  // record may be, counted from the end of the record or empty line before
  // it. The stream is read in pieces of about `block_size` bytes.
  // `pool` allocates the blocks.
  CsvBlockCutter(std::shared_ptr<arrow::io::InputStream> text, char separator, int64_t block_size,
                 arrow::MemoryPool* pool = arrow::default_memory_pool());

  // The next block: the header block first (the text up to the end of the
  // first record that is not an empty line), then data blocks of at most
  // `block_size` bytes (one more when the LF of a CR LF follows the cut),
  // each holding as many records as fit, and an empty block with `last` at
  // the end. A line feed that completes a CR LF is never a block's first
  // byte. Fails with the stream's status when a read fails, and with
  // Invalid when a record does not fit `block_size` bytes or the text ends
  // inside a quoted field. After a failure or the last block: not again.
  arrow::Result<Block> next();

 private:
  arrow::Status fill();
  arrow::Result<Block> cut(int64_t end);

  std::shared_ptr<arrow::io::InputStream> in_;
  char separator_;
  int64_t block_size_;
  arrow::MemoryPool* pool_;
  std::shared_ptr<arrow::Buffer> held_;  // text read, not yet handed out
  int64_t held_size_ = 0;
  int64_t offset_ = 0;  // text offset of held_'s first byte
  bool ended_ = false;  // the stream has no more text
  bool header_done_ = false;
};

// One block parsed and converted: per column of the header, its piece.
// At most one member of a column's piece is set: `dates` or `numbers` for a
// column converted in this block (a DateColumnConverter or
// NumberColumnConverter that took the block's rows; it may have failed on
// them), `text` (utf8, the empty field null) for a column not converted in
// it. None is set for a column to convert whose text the block did not
// keep: one the caller stopped without asking for its text, or one whose
// conversion failed in a block not the first.
struct CsvColumnPiece {
  std::unique_ptr<DateColumnConverter> dates;
  std::unique_ptr<NumberColumnConverter> numbers;
  std::shared_ptr<arrow::Array> text;
};
struct CsvBlockPieces {
  int64_t rows = 0;
  int64_t text_end = 0;  // offset in the text just past the block
  std::vector<CsvColumnPiece> columns;
};

// Why a block read stopped.
struct CsvBlockFailure {
  arrow::Status status;  // ok: the read went through
  // The failure came from a block's parse, not from reading the stream or
  // cutting it: a read failure the stream recorded came later in the text.
  bool in_block = false;
  // The failing block's first record of the wrong field count, if that
  // made it fail.
  std::shared_ptr<InvalidRowLog> rows;
};

// The read of a CSV text whose header has `targets.size()` fields.
// targets[j] is what column j converts to (nullopt: it stays text).
class CsvBlockRead {
 public:
  // `block_size` as for CsvBlockCutter. `threads` false: every block is
  // parsed on the calling thread. `pool` allocates the pieces and must
  // outlive them.
  CsvBlockRead(std::shared_ptr<arrow::io::InputStream> text, char separator, int64_t block_size,
               std::vector<std::optional<Target>> targets, bool threads, arrow::MemoryPool* pool);
  ~CsvBlockRead();

  // Column `col` converts no further: blocks parsed from now on give its
  // text when `want_text`, else nothing. May be called from on_block.
  void stop_converting(int col, bool want_text);

  // Reads the whole text, calling on_block(pieces) for each data block in
  // text order, on the calling thread; on_block may take the pieces over.
  // Returns the first failure in text order (ok status when none); blocks
  // after a failing one are not handed on. An exception from on_block ends
  // the read (blocks in flight are waited for) and propagates. Call once.
  CsvBlockFailure run(const std::function<void(CsvBlockPieces&)>& on_block);

 private:
  struct Job;
  // Parses a block; one with a record of fewer fields than the header is
  // parsed again with such records completed (ShortRecordPadder).
  void parse(Job& job);
  void parse_text(Job& job, std::string_view text);
  // Per column: kConvert, kText or kNothing (see stop_converting).
  enum class Plan : uint8_t { kConvert, kText, kNothing };

  CsvBlockCutter cutter_;
  char separator_;
  bool threads_;
  arrow::MemoryPool* pool_;
  std::vector<std::optional<Target>> targets_;
  std::unique_ptr<std::atomic<Plan>[]> plans_;
};

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CSV_CSV_BLOCK_READ_H_
