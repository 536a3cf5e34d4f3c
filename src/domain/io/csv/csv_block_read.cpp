#include "domain/io/csv/csv_block_read.h"

#include <arrow/csv/parser.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <utility>

#include "core/parallel.h"
#include "domain/io/csv/csv_dialect.h"

namespace calidad {

arrow::csv::ParseOptions csv_parse_options(char separator, const std::shared_ptr<InvalidRowLog>& log) {
  auto o = arrow::csv::ParseOptions::Defaults();
  o.delimiter = separator;
  o.quoting = true;
  o.quote_char = '"';
  o.double_quote = true;
  o.escaping = false;
  o.newlines_in_values = true;
  o.ignore_empty_lines = true;
  o.invalid_row_handler = [log](const arrow::csv::InvalidRow& row) {
    std::lock_guard<std::mutex> lock(log->mutex);
    if (!log->seen) {
      log->seen = true;
      log->expected = row.expected_columns;
      log->actual = row.actual_columns;
    }
    return arrow::csv::InvalidRowResult::Error;
  };
  return o;
}

RecordEnd last_record_end(std::string_view text, char separator) {
  const char* d = text.data();
  const size_t n = text.size();
  // The stretches outside quoted fields, in text order; the last line
  // break is looked for backwards from the end once they are known.
  std::vector<std::pair<size_t, size_t>> outside;
  size_t from = 0;  // start of the stretch under way
  size_t i = 0;
  RecordEnd out;
  while (i < n) {
    const auto* q = static_cast<const char*>(std::memchr(d + i, '"', n - i));
    if (q == nullptr) break;
    const auto j = static_cast<size_t>(q - d);
    const char prev = j == 0 ? '\n' : d[j - 1];
    if (prev != separator && prev != '\n' && prev != '\r') {
      i = j + 1;  // a quote inside an unquoted field is data
      continue;
    }
    outside.emplace_back(from, j);
    // The quoted field: up to a quote that is not doubled.
    size_t k = j + 1;
    while (true) {
      const auto* c = k < n ? static_cast<const char*>(std::memchr(d + k, '"', n - k)) : nullptr;
      if (c == nullptr) {
        out.open_quote = true;
        from = n;
        break;
      }
      k = static_cast<size_t>(c - d) + 1;
      if (k < n && d[k] == '"') {
        ++k;
        continue;
      }
      from = k;
      break;
    }
    if (out.open_quote) break;
    i = from;
  }
  if (!out.open_quote) outside.emplace_back(from, n);
  for (auto s = outside.rbegin(); s != outside.rend(); ++s) {
    for (size_t p = s->second; p > s->first; --p) {
      if (d[p - 1] == '\n' || d[p - 1] == '\r') {
        out.end = p;
        return out;
      }
    }
  }
  return out;
}

// ---- CsvBlockCutter ------------------------------------------------------------

CsvBlockCutter::CsvBlockCutter(std::shared_ptr<arrow::io::InputStream> text, char separator, int64_t block_size,
                               arrow::MemoryPool* pool)
    : in_(std::move(text)), separator_(separator), block_size_(std::max<int64_t>(block_size, 1)), pool_(pool) {}

// Reads until block_size + 1 bytes are held (so that a cut within the
// first block_size bytes can see the byte after it) or the text ends.
arrow::Status CsvBlockCutter::fill() {
  const int64_t want = block_size_ + 1;
  if (held_ == nullptr) {
    ARROW_ASSIGN_OR_RAISE(held_, arrow::AllocateBuffer(want, pool_));
    held_size_ = 0;
  }
  while (held_size_ < want && !ended_) {
    ARROW_ASSIGN_OR_RAISE(const int64_t got, in_->Read(want - held_size_, held_->mutable_data() + held_size_));
    if (got == 0) {
      ended_ = true;
    } else {
      held_size_ += got;
    }
  }
  return arrow::Status::OK();
}

// Hands out the first `end` held bytes; the rest moves to a new buffer.
arrow::Result<CsvBlockCutter::Block> CsvBlockCutter::cut(int64_t end) {
  const auto* d = held_->data();
  if (end > 0 && end < held_size_ && d[end - 1] == '\r' && d[end] == '\n') ++end;  // the rest of a CR LF
  Block block;
  block.text = arrow::SliceBuffer(held_, 0, end);
  offset_ += end;
  block.end = offset_;
  const int64_t rest = held_size_ - end;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> next, arrow::AllocateBuffer(block_size_ + 1, pool_));
  if (rest > 0) std::memcpy(next->mutable_data(), d + end, static_cast<size_t>(rest));
  held_ = std::move(next);
  held_size_ = rest;
  return block;
}

arrow::Result<CsvBlockCutter::Block> CsvBlockCutter::next() {
  ARROW_RETURN_NOT_OK(fill());
  const std::string_view held(reinterpret_cast<const char*>(held_->data()), static_cast<size_t>(held_size_));
  const std::string_view window = held.substr(0, static_cast<size_t>(block_size_));
  if (!header_done_) {
    header_done_ = true;
    CsvRecordScanner scanner(separator_);
    int64_t end = 0;
    scanner.feed(window, [&](int32_t, int64_t at, int64_t) {
      end = at;
      return false;
    });
    if (end == 0 && ended_ && held_size_ <= block_size_) {
      if (scanner.in_quoted_field()) return arrow::Status::Invalid("comillas sin cerrar al final del fichero");
      end = held_size_;  // a header without a line break, or no header at all
    }
    if (end == 0) return arrow::Status::Invalid("el registro no cabe en un bloque");
    return cut(end);
  }
  if (held_size_ == 0) {
    Block block;
    block.text = std::make_shared<arrow::Buffer>(nullptr, 0);
    block.end = offset_;
    block.last = true;
    return block;
  }
  if (ended_ && held_size_ <= block_size_) {
    // The rest of the text.
    if (last_record_end(held, separator_).open_quote) {
      return arrow::Status::Invalid("comillas sin cerrar al final del fichero");
    }
    return cut(held_size_);
  }
  const RecordEnd at = last_record_end(window, separator_);
  if (at.end == 0) return arrow::Status::Invalid("el registro no cabe en un bloque");
  return cut(static_cast<int64_t>(at.end));
}

// ---- CsvBlockRead ----------------------------------------------------------------

namespace {

// Blocks cut and not yet handed on, at most: two per thread, so that a
// thread that finishes a block finds another one waiting.
size_t max_blocks_in_flight() { return static_cast<size_t>(std::max(4, 2 * worker_count())); }

// The text of one column of a block as a utf8 array, the empty field null.
class TextPieceBuilder {
 public:
  explicit TextPieceBuilder(arrow::MemoryPool* pool) : offsets_(pool), data_(pool), validity_(pool) {}

  void append(std::span<const std::string_view> fields) {
    const auto n = static_cast<int64_t>(fields.size());
    int64_t bytes = 0;
    for (const std::string_view f : fields) bytes += static_cast<int64_t>(f.size());
    check_arrow(offsets_.Reserve(n + 1));
    check_arrow(data_.Reserve(bytes));
    check_arrow(validity_.Reserve(n));
    if (offsets_.length() == 0) offsets_.UnsafeAppend(0);
    for (const std::string_view f : fields) {
      if (f.empty()) {
        validity_.UnsafeAppend(false);
        ++null_count_;
      } else {
        validity_.UnsafeAppend(true);
        data_.UnsafeAppend(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int64_t>(f.size()));
      }
      offsets_.UnsafeAppend(static_cast<int32_t>(data_.length()));
    }
    length_ += n;
  }

  std::shared_ptr<arrow::Array> finish() {
    if (offsets_.length() == 0) check_arrow(offsets_.Append(0));
    auto validity = check_arrow(validity_.Finish());
    return arrow::MakeArray(arrow::ArrayData::Make(
        arrow::utf8(), length_,
        {null_count_ > 0 ? validity : nullptr, check_arrow(offsets_.Finish()), check_arrow(data_.Finish())},
        null_count_));
  }

 private:
  arrow::TypedBufferBuilder<int32_t> offsets_;
  arrow::TypedBufferBuilder<uint8_t> data_;
  arrow::TypedBufferBuilder<bool> validity_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
};

}  // namespace

struct CsvBlockRead::Job {
  CsvBlockCutter::Block block;
  bool first = false;  // the first data block
  CsvBlockPieces pieces;
  arrow::Status status;
  std::shared_ptr<InvalidRowLog> rows = std::make_shared<InvalidRowLog>();
};

CsvBlockRead::CsvBlockRead(std::shared_ptr<arrow::io::InputStream> text, char separator, int64_t block_size,
                           std::vector<std::optional<Target>> targets, bool threads, arrow::MemoryPool* pool)
    : cutter_(std::move(text), separator, block_size, pool),
      separator_(separator),
      threads_(threads),
      pool_(pool),
      targets_(std::move(targets)),
      plans_(std::make_unique<std::atomic<Plan>[]>(targets_.size())) {
  for (size_t j = 0; j < targets_.size(); ++j) plans_[j] = targets_[j] ? Plan::kConvert : Plan::kText;
}

CsvBlockRead::~CsvBlockRead() = default;

void CsvBlockRead::stop_converting(int col, bool want_text) {
  plans_[static_cast<size_t>(col)] = want_text ? Plan::kText : Plan::kNothing;
}

void CsvBlockRead::parse(Job& job) {
  const std::string_view text(reinterpret_cast<const char*>(job.block.text->data()),
                              static_cast<size_t>(job.block.text->size()));
  parse_text(job, text);
  if (job.status.ok()) return;
  {
    std::lock_guard<std::mutex> lock(job.rows->mutex);
    if (!job.rows->seen || job.rows->actual >= job.rows->expected) return;
  }
  // A record with fewer fields than the header: the block is parsed again
  // with every such record completed, its missing fields empty (null).
  std::string padded;
  ShortRecordPadder padder(separator_, static_cast<int32_t>(targets_.size()));
  padder.feed(text, padded);
  padder.finish(padded);
  job.rows = std::make_shared<InvalidRowLog>();
  job.pieces = CsvBlockPieces();
  job.status = arrow::Status::OK();
  parse_text(job, padded);
}

void CsvBlockRead::parse_text(Job& job, std::string_view data) {
  const size_t ncols = targets_.size();
  arrow::csv::BlockParser parser(pool_, csv_parse_options(separator_, job.rows), static_cast<int32_t>(ncols));
  std::vector<Plan> plans(ncols);
  std::vector<std::optional<TextPieceBuilder>> texts(ncols);
  job.pieces.columns.resize(ncols);
  for (size_t j = 0; j < ncols; ++j) {
    plans[j] = plans_[j].load();
    if (plans[j] == Plan::kText) {
      texts[j].emplace(pool_);
    } else if (plans[j] == Plan::kConvert) {
      if (*targets_[j] == Target::kFecha) {
        job.pieces.columns[j].dates = std::make_unique<DateColumnConverter>(pool_);
      } else {
        job.pieces.columns[j].numbers = std::make_unique<NumberColumnConverter>(*targets_[j], pool_);
      }
    }
  }
  std::vector<std::string_view> fields;
  int64_t rows = 0;
  while (!data.empty()) {
    uint32_t used = 0;
    // A block holds whole records, so each is parsed as final (a CR that
    // ends it ends its last record), and a parse that stops early stopped
    // at its row limit: the next one goes on from there.
    job.status = parser.ParseFinal(data, &used);
    if (!job.status.ok()) return;
    if (used == 0) {
      job.status = arrow::Status::Invalid("el bloque no avanza");
      return;
    }
    data.remove_prefix(used);
    for (size_t j = 0; j < ncols; ++j) {
      if (plans[j] == Plan::kNothing) continue;
      fields.clear();
      job.status = parser.VisitColumn(static_cast<int32_t>(j), [&](const uint8_t* v, uint32_t size, bool) {
        fields.emplace_back(reinterpret_cast<const char*>(v), size);
        return arrow::Status::OK();
      });
      if (!job.status.ok()) return;
      CsvColumnPiece& piece = job.pieces.columns[j];
      if (plans[j] == Plan::kConvert) {
        bool ok;
        if (piece.dates) {
          piece.dates->consume_fields(fields);
          ok = piece.dates->formats() != 0;
        } else {
          piece.numbers->consume_fields(fields);
          ok = piece.numbers->ok();
        }
        if (ok) continue;
        piece.dates.reset();
        piece.numbers.reset();
        // Failed here: the text of the rows before is still at hand only
        // when this is the block's first parse. The text of a column kept
        // whole matters only when it failed in the first block; blocks
        // after this one need not convert it.
        const bool keep_text = rows == 0;
        stop_converting(static_cast<int>(j), job.first && keep_text);
        plans[j] = keep_text ? Plan::kText : Plan::kNothing;
        if (!keep_text) continue;
        texts[j].emplace(pool_);
      }
      texts[j]->append(fields);
    }
    rows += parser.num_rows();
  }
  for (size_t j = 0; j < ncols; ++j) {
    if (texts[j]) job.pieces.columns[j].text = texts[j]->finish();
  }
  job.pieces.rows = rows;
  job.pieces.text_end = job.block.end;
}

CsvBlockFailure CsvBlockRead::run(const std::function<void(CsvBlockPieces&)>& on_block) {
  struct InFlight {
    std::shared_ptr<Job> job;
    TaskHandle task;  // none when the block was parsed on this thread
  };
  // Destroyed before anything the tasks use: drops the blocks no worker
  // has started and waits for the others.
  std::deque<InFlight> in_flight;
  const size_t max_in_flight = max_blocks_in_flight();
  CsvBlockFailure failure;
  // Hands on the oldest block; false when it failed.
  auto take_oldest = [&] {
    InFlight oldest = std::move(in_flight.front());
    in_flight.pop_front();
    if (oldest.task.valid()) oldest.task.wait();
    if (!oldest.job->status.ok()) {
      failure = {oldest.job->status, true, oldest.job->rows};
      return false;
    }
    on_block(oldest.job->pieces);
    return true;
  };
  // Runs on this thread a block that no worker has started, if any.
  auto help = [&] {
    for (InFlight& f : in_flight) {
      if (f.task.run_here_if_pending()) return true;
    }
    return false;
  };

  auto header = cutter_.next();
  if (!header.ok()) return {header.status(), false, nullptr};
  bool first = true;
  while (true) {
    auto block = cutter_.next();
    if (!block.ok()) {
      // The blocks before come first in the text.
      while (!in_flight.empty()) {
        if (!take_oldest()) return failure;
      }
      return {block.status(), false, nullptr};
    }
    if (block->last) break;
    auto job = std::make_shared<Job>();
    job->block = std::move(*block);
    job->first = std::exchange(first, false);
    if (threads_) {
      in_flight.push_back({job, run_async([this, job] { parse(*job); })});
    } else {
      parse(*job);
      in_flight.push_back({job, TaskHandle()});
    }
    while (!in_flight.empty() && (in_flight.size() >= max_in_flight || !in_flight.front().task.valid() ||
                                  in_flight.front().task.done())) {
      if (in_flight.size() >= max_in_flight && !in_flight.front().task.done() && help()) continue;
      if (!take_oldest()) return failure;
    }
  }
  while (!in_flight.empty()) {
    if (!in_flight.front().task.done() && help()) continue;
    if (!take_oldest()) return failure;
  }
  return failure;
}

}  // namespace calidad
