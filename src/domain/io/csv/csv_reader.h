#ifndef CALIDAD_DOMAIN_IO_CSV_CSV_READER_H_
#define CALIDAD_DOMAIN_IO_CSV_CSV_READER_H_

// Reading a CSV file whose encoding and separator are known, from the UTF-8
// stream of csv_encoding.h: the full read cuts the text into blocks parsed
// by Arrow's block parser on the pool (csv_block_read.h); the trial read and
// the read again of a column whose conversion failed use Arrow's streaming
// reader. Both follow the same settings.
//
// Reader settings: the first record is the header; every column is text;
// the empty field (quoted or not) is null and no other token is; RFC 4180
// quoting with doubled quotes and line breaks inside quoted fields; empty
// lines are skipped; a record with fewer fields than the header has its
// missing trailing fields null, one with more is an error naming its line.
//
// The full read streams: columns that the caller names as targets (those
// to become dates, numbers or categories) are converted block by block as
// they are read, so their text never exists in full unless the conversion
// fails, and the rest are gathered as text. The read hands back everything
// it produced in a CsvReadResult; what a conversion outcome means (the
// choice of a date format, warnings, strict mode) is the caller's.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/frame.h"
#include "domain/io/conversion/column_converters.h"
#include "domain/io/csv/csv_encoding.h"

namespace calidad {

struct CsvFormat {
  Charset charset;
  std::string encoding;  // the name used in messages
  char separator;
};

struct CsvReadOptions {
  // Bytes per block (and record batch). 256 KiB measured best for both time
  // and peak memory on policies files (bench/README.md). It is also the
  // longest record the reader takes: a longer one fails the read with
  // CsvRecordTooLong, naming its line.
  int32_t block_size = 1 << 18;
  // False: every block is parsed on the calling thread.
  bool use_threads = true;
};

// A record longer than the reader's block (CsvReadOptions::block_size): the
// reader cannot hold it, whatever the encoding. what() is the error text.
class CsvRecordTooLong : public ValueError {
 public:
  using ValueError::ValueError;
};

// Reads the header and the first `rows` records after it, and throws
// ValueError with the error text when that fails; the data is dropped. Reads
// no further than those records.
void trial_read_csv(const std::filesystem::path& path, const CsvFormat& format, int64_t rows);

// A column to convert while the file streams: the first column of the
// file named `column`, unless an earlier target already named it.
struct CsvColumnTarget {
  Target target;
  std::string column;
};

// One column converted while the file streamed. When every value converted,
// the converter that took them is set (`dates` for a date target, `numbers`
// for the others), its array not finished yet; when the conversion failed,
// neither is set and the frame holds the column's full text.
struct CsvConvertedColumn {
  std::unique_ptr<DateColumnConverter> dates;
  std::unique_ptr<NumberColumnConverter> numbers;
  bool failed() const { return dates == nullptr && numbers == nullptr; }
};

// What a read hands back. It owns all of it: the reader may be gone.
struct CsvReadResult {
  // Every column as read, as text, in the file's order, except the columns
  // of `converted` that did convert: those hold a placeholder (an all-null
  // array of Arrow's null type, which no Frame view can read) that the
  // caller must replace with the converter's array before any other use of
  // the frame.
  Frame frame;
  // By column index: every column a target named.
  std::map<int, CsvConvertedColumn> converted;
};

// The file read as text and converted while streaming. Call read() once.
class CsvStreamingRead {
 public:
  CsvStreamingRead(std::filesystem::path path, CsvFormat format, CsvReadOptions options = {});
  ~CsvStreamingRead();

  // Reads the whole file, converting the columns named by `targets` on the
  // fly. The text of a column whose conversion failed part way is read again
  // from the file before returning. Throws ValueError with the error text
  // (for "Error cargando ...") on failure.
  CsvReadResult read(const std::vector<CsvColumnTarget>& targets);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CSV_CSV_READER_H_
