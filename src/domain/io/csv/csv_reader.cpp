#include "domain/io/csv/csv_reader.h"

#include <arrow/csv/api.h>
#include <arrow/io/api.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "core/platform/platform.h"
#include "core/progress.h"
#include "core/reader_pool.h"
#include "core/text.h"
#include "domain/io/csv/csv_block_read.h"
#include "domain/io/csv/csv_dialect.h"

namespace calidad {
namespace {

// Text of one column gathered block by block into one contiguous utf8 array,
// so that no concatenation at the end holds the column twice. Text beyond
// the reach of 32-bit offsets is cut into pieces, which column_from_arrow
// then joins with 64-bit offsets.
class TextAccumulator {
 public:
  explicit TextAccumulator(arrow::MemoryPool* pool) : offsets_(pool), data_(pool), validity_(pool) {}

  void reserve(int64_t rows, int64_t bytes) {
    throw_if_error(offsets_.Reserve(rows + 1));
    throw_if_error(data_.Reserve(bytes));
    throw_if_error(validity_.Reserve(rows));
  }

  void append(const arrow::Array& chunk) {
    const auto& a = static_cast<const arrow::StringArray&>(chunk);
    const int64_t n = a.length();
    const int32_t* o = a.raw_value_offsets();
    const int64_t bytes = o[n] - o[0];
    if (data_.length() + bytes > std::numeric_limits<int32_t>::max()) flush_piece();
    if (offsets_.length() == 0) throw_if_error(offsets_.Append(0));
    throw_if_error(offsets_.Reserve(n));
    throw_if_error(data_.Reserve(bytes));
    throw_if_error(validity_.Reserve(n));
    data_.UnsafeAppend(a.raw_data() + o[0], bytes);
    const auto shift = static_cast<int32_t>(data_.length() - bytes) - o[0];
    for (int64_t i = 1; i <= n; ++i) offsets_.UnsafeAppend(o[i] + shift);
    if (a.null_count() == 0) {
      validity_.UnsafeAppend(n, true);
    } else {
      validity_.UnsafeAppend(a.null_bitmap_data(), a.offset(), n);
    }
    length_ += n;
    null_count_ += a.null_count();
  }

  std::shared_ptr<arrow::Array> finish(const std::string& name) {
    if (pieces_.empty()) return piece();
    flush_piece();
    auto chunked = std::make_shared<arrow::ChunkedArray>(std::move(pieces_), arrow::utf8());
    pieces_.clear();
    return column_from_arrow(name, chunked)->array;
  }

 private:
  std::shared_ptr<arrow::Array> piece() {
    if (offsets_.length() == 0) throw_if_error(offsets_.Append(0));
    auto validity = value_or_throw(validity_.Finish());
    auto array = arrow::MakeArray(arrow::ArrayData::Make(
        arrow::utf8(), length_,
        {null_count_ > 0 ? validity : nullptr, value_or_throw(offsets_.Finish()), value_or_throw(data_.Finish())},
        null_count_));
    length_ = 0;
    null_count_ = 0;
    return array;
  }
  void flush_piece() { pieces_.push_back(piece()); }

  arrow::TypedBufferBuilder<int32_t> offsets_;
  arrow::TypedBufferBuilder<uint8_t> data_;
  arrow::TypedBufferBuilder<bool> validity_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  arrow::ArrayVector pieces_;
};



// Every column is read as text: `names` are the header's fields, each given
// the text type (a repeated name needs one entry).
arrow::csv::ConvertOptions convert_options(const std::vector<std::string>& names) {
  auto o = arrow::csv::ConvertOptions::Defaults();
  for (const std::string& name : names) o.column_types[name] = arrow::utf8();
  o.null_values = {""};
  o.strings_can_be_null = true;
  o.quoted_strings_can_be_null = true;
  o.check_utf8 = false;  // the stream has validated or produced UTF-8 already
  return o;
}

// Bytes decoded at a time by the trial read.
constexpr int64_t TRIAL_PIECE = 1 << 16;

// Passes a stream through until `max_records` records have ended, then
// ends. Record boundaries follow CsvRecordScanner, the reader's own rules.
// The source is read in pieces of `piece` bytes, so that no more of the file
// is decoded than those records need (give or take a piece), while the
// buffers handed on are as long as asked: the reader's blocks keep the full
// read's size and so its longest record.
class RecordLimitStream final : public BufferStream {
 public:
  RecordLimitStream(std::shared_ptr<arrow::io::InputStream> in, char separator, int64_t max_records, int64_t piece)
      : BufferStream(std::move(in)), scanner_(separator), left_(max_records), piece_(piece) {}

 protected:
  arrow::Result<std::shared_ptr<arrow::Buffer>> next(int64_t nbytes) override {
    arrow::BufferVector pieces;
    int64_t total = 0;
    while (left_ > 0 && total < nbytes) {
      ARROW_ASSIGN_OR_RAISE(auto buf, source().Read(std::min(piece_, nbytes - total)));
      if (buf->size() == 0) break;
      int64_t cut = buf->size();
      scanner_.feed(std::string_view(reinterpret_cast<const char*>(buf->data()), static_cast<size_t>(buf->size())),
                    [&](int32_t, int64_t end, int64_t) {
                      if (--left_ > 0) return true;
                      cut = end;
                      return false;
                    });
      total += cut;
      pieces.push_back(cut == buf->size() ? buf : arrow::SliceBuffer(buf, 0, cut));
    }
    if (pieces.empty()) return std::make_shared<arrow::Buffer>(nullptr, 0);
    if (pieces.size() == 1) return pieces.front();
    return arrow::ConcatenateBuffers(pieces, reader_pool());
  }

 private:
  CsvRecordScanner scanner_;
  int64_t left_;
  int64_t piece_;
};

// Fails the end of the stream when the text ends inside a quoted field,
// which the CSV reader would otherwise take as one last field running to
// the end of the file.
class QuoteCheckStream final : public BufferStream {
 public:
  QuoteCheckStream(std::shared_ptr<arrow::io::InputStream> in, char separator)
      : BufferStream(std::move(in)), quotes_(separator) {}

 protected:
  arrow::Result<std::shared_ptr<arrow::Buffer>> next(int64_t nbytes) override {
    ARROW_ASSIGN_OR_RAISE(auto buf, source().Read(nbytes));
    if (buf->size() > 0) {
      quotes_.feed(reinterpret_cast<const char*>(buf->data()), buf->size());
    } else if (quotes_.open_at_end()) {
      return arrow::Status::Invalid("comillas sin cerrar al final del fichero");
    }
    return buf;
  }

 private:
  QuoteTracker quotes_;
};

// Completes the records that have fewer fields than the header
// (ShortRecordPadder) before the reader sees them. Buffers are as long as
// asked until the text ends (the reader's blocks keep their size, and so
// its longest record); a buffer read whole without such a record is handed
// on as it is.
class ShortRecordStream final : public BufferStream {
 public:
  ShortRecordStream(std::shared_ptr<arrow::io::InputStream> in, char separator)
      : BufferStream(std::move(in)), padder_(separator, 0) {}

 protected:
  arrow::Result<std::shared_ptr<arrow::Buffer>> next(int64_t nbytes) override {
    const auto want = static_cast<size_t>(nbytes);
    if (pending_at_ > 0) {  // what the last call left over moves to the front
      pending_.erase(0, pending_at_);
      pending_at_ = 0;
    }
    while (held() < want && !ended_) {
      ARROW_ASSIGN_OR_RAISE(auto buf, source().Read(static_cast<int64_t>(want - held())));
      if (buf->size() == 0) {
        ended_ = true;
        padder_.finish(pending_);
        break;
      }
      const std::string_view text(reinterpret_cast<const char*>(buf->data()), static_cast<size_t>(buf->size()));
      const size_t before = pending_.size();
      const bool padded = padder_.feed(text, pending_);
      if (!padded && held() == text.size() && text.size() == want) {
        pending_.resize(before);  // nothing added: the buffer itself goes on
        return buf;
      }
    }
    const size_t take = std::min(held(), want);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out,
                          arrow::AllocateBuffer(static_cast<int64_t>(take), reader_pool()));
    if (take > 0) std::memcpy(out->mutable_data(), pending_.data() + pending_at_, take);
    pending_at_ += take;
    return out;
  }

 private:
  size_t held() const { return pending_.size() - pending_at_; }

  ShortRecordPadder padder_;
  std::string pending_;  // completed text not yet handed on, from pending_at_
  size_t pending_at_ = 0;
  bool ended_ = false;
};

std::string kib_text(int64_t bytes) { return std::to_string(bytes >> 10) + " KiB"; }

// The first record that the reader cannot take, found by scanning the file
// again (only after a read has failed): one with more fields than the
// header (fewer are completed with nulls), one longer than a reader block
// (`max_record_bytes`), or a
// quoted field left open at the end. A record still under way past the
// limit is reported at once, so an endless line is not read to its end. An
// undecodable byte met first ends the scan and is the fault (the scan reads
// 1 MiB at a time, so a record fault that close before it goes unseen).
struct RecordFault {
  std::string text;
  bool too_long = false;
};

std::optional<RecordFault> locate_bad_record(const std::filesystem::path& path, const CsvFormat& format,
                                             int64_t max_record_bytes) {
  auto decode = std::make_shared<StreamDecodeStatus>();
  auto in = open_utf8_stream(path, format.charset, format.encoding, decode);
  CsvRecordScanner scanner(format.separator);
  int32_t header = -1;
  int64_t base = 0;         // offset in the text of the chunk being scanned
  int64_t record_start = 0;  // where the record under way began
  std::optional<RecordFault> found;
  auto too_long = [&](int64_t line) {
    return RecordFault{"línea " + std::to_string(line) + ": el registro supera el tamaño máximo de " +
                           kib_text(max_record_bytes),
                       true};
  };
  auto on_record = [&](int32_t fields, int64_t end, int64_t line) {
    const int64_t at = end > 0 ? base + end : base;  // finish() reports no end: the end of the text
    if (at - record_start > max_record_bytes) {
      found = too_long(line);
      return false;
    }
    record_start = at;
    if (header < 0) {
      header = fields;
      return true;
    }
    if (fields <= header) return true;
    found = RecordFault{"línea " + std::to_string(line) + ": se esperaban " + std::to_string(header) +
                        " campos y hay " + std::to_string(fields)};
    return false;
  };
  while (!found) {
    auto buf = in->Read(1 << 20);
    if (!buf.ok()) {
      // An undecodable byte stops the scan: the first fault it can name.
      if (decode->failed) return RecordFault{decode->message};
      return std::nullopt;
    }
    if ((*buf)->size() == 0) {
      if (!scanner.finish(on_record)) {
        return RecordFault{"línea " + std::to_string(scanner.record_line()) +
                           ": comillas sin cerrar al final del fichero"};
      }
      break;
    }
    scanner.feed(std::string_view(reinterpret_cast<const char*>((*buf)->data()),
                                  static_cast<size_t>((*buf)->size())),
                 on_record);
    base += (*buf)->size();
    if (!found && base - record_start > max_record_bytes) {
      // Most often a quote that is never closed, which swallows the rest of the file.
      found = scanner.in_quoted_field()
                  ? RecordFault{"línea " + std::to_string(scanner.record_line()) +
                                    ": comillas sin cerrar; el campo entrecomillado supera el tamaño máximo de " +
                                    kib_text(max_record_bytes),
                                true}
                  : too_long(scanner.record_line());
    }
  }
  return found;
}

// A failed read, thrown with the text that follows "Error cargando {path}: ".
// A decoding failure goes first, unless `decode_later`: the read failed on
// a record before the stream met the undecodable byte, so the first fault
// of the file scan is given.
[[noreturn]] void throw_read_error(const arrow::Status& status, const StreamDecodeStatus& decode,
                                   InvalidRowLog& rows, const std::filesystem::path& path, const CsvFormat& format,
                                   int64_t block_size, bool decode_later = false) {
  if (decode.failed && !decode_later) throw ValueError(decode.message);
  auto raise = [](const RecordFault& fault) {
    if (fault.too_long) throw CsvRecordTooLong(fault.text);
    throw ValueError(fault.text);
  };
  {
    std::lock_guard<std::mutex> lock(rows.mutex);
    if (rows.seen) {
      if (auto where = locate_bad_record(path, format, block_size)) raise(*where);
      throw ValueError("se esperaban " + std::to_string(rows.expected) + " campos y hay " +
                       std::to_string(rows.actual));
    }
  }
  // A quoted field left open runs to the end of the file, where the reader
  // finds a row that is too short or cannot finish the block; a record
  // longer than a block is one the reader cannot hold.
  if (auto where = locate_bad_record(path, format, block_size)) raise(*where);
  // The reader's own message may quote the record it stopped at.
  throw ValueError("error al leer el CSV: " + visible_fragment(status.message()));
}

struct ReaderParts {
  std::shared_ptr<StreamDecodeStatus> decode = std::make_shared<StreamDecodeStatus>();
  std::shared_ptr<InvalidRowLog> rows = std::make_shared<InvalidRowLog>();
  std::shared_ptr<arrow::csv::StreamingReader> reader;
};

arrow::Result<std::shared_ptr<arrow::csv::StreamingReader>> make_reader(
    ReaderParts& parts, std::shared_ptr<arrow::io::InputStream> input, const CsvFormat& format,
    const CsvReadOptions& options, const arrow::csv::ConvertOptions& convert) {
  auto read = arrow::csv::ReadOptions::Defaults();
  read.use_threads = options.use_threads;
  read.block_size = options.block_size;
  input = std::make_shared<QuoteCheckStream>(std::move(input), format.separator);
  input = std::make_shared<ShortRecordStream>(std::move(input), format.separator);
  return arrow::csv::StreamingReader::Make(arrow::io::IOContext(reader_pool()), std::move(input), read,
                                           csv_parse_options(format.separator, parts.rows), convert);
}

// The header's fields: the file's first record, read on its own by Arrow's
// reader (decoded afresh). Returns the status instead of throwing, for
// throw_read_error.
arrow::Status read_header(ReaderParts& parts, const std::filesystem::path& path, const CsvFormat& format,
                          const CsvReadOptions& options, std::vector<std::string>& names) {
  std::shared_ptr<arrow::io::InputStream> header_text = std::make_shared<RecordLimitStream>(
      open_utf8_stream(path, format.charset, format.encoding, parts.decode), format.separator, 1, TRIAL_PIECE);
  ARROW_ASSIGN_OR_RAISE(auto header, make_reader(parts, std::move(header_text), format, options,
                                                 arrow::csv::ConvertOptions::Defaults()));
  names = header->schema()->field_names();
  return arrow::Status::OK();
}

// Opens Arrow's streaming reader over the decoded text of `path`, every
// column as text. The header is read first on its own (read_header), for
// the column names that the text type is given by; the reader then reads it
// again. `limit_records` > 0 ends the reader's text after that many records
// (header included). Returns the status instead of throwing, for
// throw_read_error.
arrow::Status open_reader(ReaderParts& parts, const std::filesystem::path& path, const CsvFormat& format,
                          const CsvReadOptions& options, const std::vector<std::string>& include_columns = {},
                          int64_t limit_records = 0) {
  std::vector<std::string> names;
  ARROW_RETURN_NOT_OK(read_header(parts, path, format, options, names));
  auto convert = convert_options(names);
  convert.include_columns = include_columns;
  std::shared_ptr<arrow::io::InputStream> input = open_utf8_stream(path, format.charset, format.encoding, parts.decode);
  if (limit_records > 0) {
    input = std::make_shared<RecordLimitStream>(std::move(input), format.separator, limit_records, TRIAL_PIECE);
  }
  ARROW_ASSIGN_OR_RAISE(parts.reader, make_reader(parts, std::move(input), format, options, convert));
  return arrow::Status::OK();
}

}  // namespace

void trial_read_csv(const std::filesystem::path& path, const CsvFormat& format, int64_t rows) {
  ReaderParts parts;
  CsvReadOptions options;  // the full read's block size: one longest record for both
  options.use_threads = false;
  arrow::Status st = open_reader(parts, path, format, options, {}, rows + 1);
  std::shared_ptr<arrow::RecordBatch> batch;
  while (st.ok()) {
    st = parts.reader->ReadNext(&batch);
    if (batch == nullptr) break;
  }
  if (!st.ok()) throw_read_error(st, *parts.decode, *parts.rows, path, format, options.block_size);
}

// ---- The streaming read -----------------------------------------------------------

struct CsvStreamingRead::State {
  std::filesystem::path path;
  CsvFormat format;
  CsvReadOptions options;

  // What becomes of a column while the blocks come in.
  enum class Course : uint8_t {
    kText,       // a text column: its text is gathered
    kConvert,    // a target converting so far
    kKeepText,   // a target that failed in its first rows: its text is gathered instead
    kReadAgain,  // a target that failed later: its text is read again at the end
  };

  std::vector<std::string> names;
  int64_t num_rows = 0;
  // Per column: the target converting it while reading (if any), what
  // becomes of it, and its text gathered so far.
  std::vector<std::optional<Target>> planned;
  std::vector<Course> course;
  std::vector<std::unique_ptr<TextAccumulator>> text;
  std::map<int, CsvConvertedColumn> converters;
  bool reserved = false;

  [[noreturn]] void fail(const arrow::Status& st, ReaderParts& parts) const {
    throw_read_error(st, *parts.decode, *parts.rows, path, format, options.block_size);
  }

  // Sizes the columns once, from the first block's bytes per row and a
  // margin for longer rows further on: a column that outgrows its
  // reservation is copied to a larger one, and both count while that
  // happens. Reserved pages that stay unused are never touched.
  void reserve(const CsvBlockPieces& first, int64_t file_size) {
    reserved = true;
    const double bytes = static_cast<double>(std::max<int64_t>(first.text_end, 1));
    const auto estimate = static_cast<int64_t>(static_cast<double>(first.rows) *
                                               (static_cast<double>(file_size) / bytes) * 1.15) +
                          2 * first.rows + 1024;
    for (auto& [col, p] : converters) {
      if (p.dates) p.dates->reserve(estimate);
      if (p.numbers) p.numbers->reserve(estimate);
    }
    for (size_t j = 0; j < names.size(); ++j) {
      if (planned[j]) continue;
      const auto& t = static_cast<const arrow::StringArray&>(*first.columns[j].text);
      text[j]->reserve(estimate, t.total_values_length() * (estimate / first.rows + 1));
    }
  }

  // Adds the next block's rows to every column.
  void take(CsvBlockPieces& block, CsvBlockRead& blocks, int64_t file_size) {
    if (block.rows == 0) return;
    if (!reserved) reserve(block, file_size);
    for (size_t j = 0; j < names.size(); ++j) {
      CsvColumnPiece& piece = block.columns[j];
      switch (course[j]) {
        case Course::kText:
          text[j]->append(*piece.text);
          break;
        case Course::kConvert: {
          CsvConvertedColumn& c = converters.at(static_cast<int>(j));
          if (piece.dates) {
            c.dates->append(*piece.dates);
            if (c.dates->formats() != 0) break;
          } else if (piece.numbers) {
            c.numbers->append(*piece.numbers);
            if (c.numbers->ok()) break;
          }
          // Failed in this block: the text is kept from here on when these
          // are the first rows, else the whole column is read again.
          c.dates.reset();
          c.numbers.reset();
          const bool keep = num_rows == 0 && piece.text != nullptr;
          blocks.stop_converting(static_cast<int>(j), keep);
          course[j] = keep ? Course::kKeepText : Course::kReadAgain;
          if (keep) text[j]->append(*piece.text);
          break;
        }
        case Course::kKeepText:
          if (piece.text) {
            text[j]->append(*piece.text);
            break;
          }
          // Converted in a block parsed before the failure was known.
          blocks.stop_converting(static_cast<int>(j), false);
          course[j] = Course::kReadAgain;
          text[j] = std::make_unique<TextAccumulator>(reader_pool());
          break;
        case Course::kReadAgain:
          break;
      }
    }
    num_rows += block.rows;
  }

  // Reads again, as text, the columns `cols`, whose text was not kept from
  // their first row.
  std::map<int, std::shared_ptr<arrow::Array>> reread_text(const std::vector<int>& cols) const {
    std::vector<std::string> wanted;
    for (const int col : cols) wanted.push_back(names[static_cast<size_t>(col)]);
    ReaderParts parts;
    arrow::Status st = open_reader(parts, path, format, options, wanted);
    if (!st.ok()) fail(st, parts);
    std::vector<arrow::ArrayVector> chunks(cols.size());
    int64_t rows = 0;
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      st = parts.reader->ReadNext(&batch);
      if (!st.ok()) fail(st, parts);
      if (batch == nullptr) break;
      rows += batch->num_rows();
      for (size_t k = 0; k < cols.size(); ++k) chunks[k].push_back(batch->column(static_cast<int>(k)));
    }
    if (rows != num_rows) throw std::runtime_error("el fichero ha cambiado mientras se leía");
    std::map<int, std::shared_ptr<arrow::Array>> out;
    for (size_t k = 0; k < cols.size(); ++k) {
      out[cols[k]] = column_from_arrow(names[static_cast<size_t>(cols[k])],
                                       std::make_shared<arrow::ChunkedArray>(std::move(chunks[k]), arrow::utf8()))
                         ->array;
    }
    return out;
  }

  // The read's outcome, once every block is in. The text of a failed
  // conversion is complete when it was kept from the first rows; any other
  // is read again, all such columns in one pass.
  CsvReadResult result() {
    std::vector<int> to_reread;
    for (auto& [col, conversion] : converters) {
      const auto j = static_cast<size_t>(col);
      if (course[j] == Course::kConvert) continue;
      conversion.dates.reset();
      conversion.numbers.reset();
      if (course[j] == Course::kReadAgain) {
        text[j].reset();
        to_reread.push_back(col);
      }
    }
    std::map<int, std::shared_ptr<arrow::Array>> reread;
    if (!to_reread.empty()) reread = reread_text(to_reread);

    std::shared_ptr<arrow::Array> placeholder;
    std::vector<std::shared_ptr<Frame::Column>> columns;
    for (size_t j = 0; j < names.size(); ++j) {
      const auto col = static_cast<int>(j);
      if (course[j] == Course::kConvert) {
        if (placeholder == nullptr) placeholder = std::make_shared<arrow::NullArray>(num_rows);
        columns.push_back(std::make_shared<Frame::Column>(Frame::Column{Kind::kText, placeholder}));
      } else if (const auto again = reread.find(col); again != reread.end()) {
        columns.push_back(column_from_arrow(names[j], again->second));
        again->second.reset();
      } else {
        columns.push_back(column_from_arrow(names[j], text[j]->finish(names[j])));
      }
      text[j].reset();
    }
    CsvReadResult out;
    out.frame.set_storage(names, std::move(columns), num_rows);
    out.converted = std::move(converters);
    converters.clear();
    return out;
  }
};

CsvStreamingRead::CsvStreamingRead(std::filesystem::path path, CsvFormat format, CsvReadOptions options)
    : s_(std::make_unique<State>()) {
  s_->path = std::move(path);
  s_->format = std::move(format);
  s_->options = options;
}

CsvStreamingRead::~CsvStreamingRead() = default;

CsvReadResult CsvStreamingRead::read(const std::vector<CsvColumnTarget>& targets) {
  State& s = *s_;
  ReaderParts parts;
  const arrow::Status st = read_header(parts, s.path, s.format, s.options, s.names);
  if (!st.ok()) s.fail(st, parts);

  const size_t ncols = s.names.size();
  s.planned.assign(ncols, std::nullopt);
  s.course.assign(ncols, State::Course::kText);
  s.text.clear();
  for (size_t j = 0; j < ncols; ++j) s.text.push_back(std::make_unique<TextAccumulator>(reader_pool()));
  for (const CsvColumnTarget& target : targets) {
    for (size_t j = 0; j < ncols; ++j) {
      if (s.names[j] != target.column) continue;
      // Only the first column of that name, and only for its first target.
      if (!s.planned[j] && !s.converters.count(static_cast<int>(j))) {
        s.planned[j] = target.target;
        s.course[j] = State::Course::kConvert;
        CsvConvertedColumn p;
        if (target.target == Target::kFecha) {
          p.dates = std::make_unique<DateColumnConverter>(reader_pool());
        } else {
          p.numbers = std::make_unique<NumberColumnConverter>(target.target, reader_pool());
        }
        s.converters.emplace(static_cast<int>(j), std::move(p));
      }
      break;
    }
  }

  int64_t file_size = 0;
  {
    std::error_code ec;
    const std::uintmax_t size = platform::file_size(s.path, ec);
    file_size = ec ? 0 : static_cast<int64_t>(size);
  }
  // Blocks are parsed and converted on the pool and taken here in order.
  CsvBlockRead blocks(open_utf8_stream(s.path, s.format.charset, s.format.encoding, parts.decode),
                      s.format.separator, s.options.block_size, s.planned, s.options.use_threads, reader_pool());
  ProgressLine progress(path_to_utf8(s.path.filename()), file_size);
  const CsvBlockFailure failure = blocks.run([&](CsvBlockPieces& block) {
    s.take(block, blocks, file_size);
    progress.update(block.text_end, s.num_rows);
  });
  if (!failure.status.ok()) {
    if (!failure.in_block) s.fail(failure.status, parts);
    // A block failed before any undecodable byte the stream met further on.
    throw_read_error(failure.status, *parts.decode, *failure.rows, s.path, s.format, s.options.block_size,
                     /*decode_later=*/true);
  }
  return s.result();
}

}  // namespace calidad
