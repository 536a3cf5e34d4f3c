// Smoke program for the Windows third-party prefix of scripts/windows_deps.sh:
// one real use of each library (Parquet with each of its codecs, Arrow's
// mimalloc pool beside the prefix's own mimalloc), built with
// cmake/mingw-w64.cmake and run under wine by scripts/windows/smoke/run.sh.
// Prints one line per check and "N passed, N failed"; exits non-zero when a
// check fails.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/csv/api.h>
#include <arrow/io/api.h>
#include <arrow/util/compression.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <mimalloc.h>

#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(const char* name, const std::function<std::string()>& body) {
  std::string problem;
  try {
    problem = body();
  } catch (const std::exception& e) {
    problem = std::string("exception: ") + e.what();
  }
  if (problem.empty()) {
    ++passed;
    std::printf("ok   %s\n", name);
  } else {
    ++failed;
    std::printf("FAIL %s: %s\n", name, problem.c_str());
  }
}

// Bytes as hex, so a wrong UTF-8 result shows readably on any console.
std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string expect_utf8(const std::string& got, const std::string& want) {
  return got == want ? "" : "got " + hex(got) + ", want " + hex(want);
}

// Writes a table with the codec and reads it back. The strings are written
// plain (no dictionary), so every codec but UNCOMPRESSED must shrink their
// column chunk: a codec that is not built fails the write, and one that
// stores its input unchanged fails the size check.
std::string parquet_round_trip(parquet::Compression::type codec) {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (int i = 0; i < 1000; ++i) {
    if (!ids.Append(i).ok() || !names.Append("name-" + std::to_string(i % 7)).ok()) return "append failed";
  }
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())});
  auto table = arrow::Table::Make(schema, {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});

  const std::string path = "smoke-" + arrow::util::Codec::GetCodecAsString(codec) + ".parquet";
  auto out = arrow::io::FileOutputStream::Open(path).ValueOrDie();
  auto props = parquet::WriterProperties::Builder().compression(codec)->disable_dictionary()->build();
  auto status = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), out, 128, props);
  if (!status.ok()) return "write: " + status.ToString();
  if (!(status = out->Close()).ok()) return "close: " + status.ToString();

  auto in = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = parquet::arrow::OpenFile(in, arrow::default_memory_pool()).ValueOrDie();
  auto metadata = reader->parquet_reader()->metadata();
  if (metadata->num_row_groups() != 8) return "expected 8 row groups";
  auto chunk = metadata->RowGroup(0)->ColumnChunk(1);
  if (chunk->compression() != codec) {
    return "column chunk compressed with " + arrow::util::Codec::GetCodecAsString(chunk->compression());
  }
  const bool shrunk = chunk->total_compressed_size() < chunk->total_uncompressed_size();
  if (shrunk != (codec != parquet::Compression::UNCOMPRESSED)) {
    return "column chunk of " + std::to_string(chunk->total_compressed_size()) + " bytes from " +
           std::to_string(chunk->total_uncompressed_size());
  }
  auto back = reader->ReadTable();
  if (!back.ok()) return "read: " + back.status().ToString();
  if (!(*back)->Equals(*table)) return "table read back differs";
  return "";
}

// Arrow's mimalloc pool, and the program's own calls into the mimalloc of
// the prefix (mimalloc-static, linked beside Arrow's bundled copy): both
// must be one allocator, so memory from the pool is mimalloc's own.
std::string mimalloc_pool() {
  arrow::MemoryPool* pool = nullptr;
  auto status = arrow::mimalloc_memory_pool(&pool);
  if (!status.ok()) return "mimalloc_memory_pool: " + status.ToString();
  if (pool->backend_name() != "mimalloc") return "backend " + pool->backend_name();

  uint8_t* data = nullptr;
  const int64_t size = 1 << 20;
  if (!(status = pool->Allocate(size, &data)).ok()) return "allocate: " + status.ToString();
  if (reinterpret_cast<std::uintptr_t>(data) % 64 != 0) return "buffer not 64-byte aligned";
  std::memset(data, 0x5a, size);
  if (pool->bytes_allocated() < size) return "bytes_allocated " + std::to_string(pool->bytes_allocated());
  if (!mi_check_owned(data)) return "the pool's buffer is not in the program's mimalloc heap";
  if (!(status = pool->Reallocate(size, 2 * size, &data)).ok()) return "reallocate: " + status.ToString();
  if (data[size - 1] != 0x5a) return "contents lost by reallocate";
  pool->Free(data, 2 * size);

  // Allocated on one thread, freed on another, as Arrow's thread pool does.
  std::thread worker([&] { status = pool->Allocate(4096, &data); });
  worker.join();
  if (!status.ok()) return "allocate on a thread: " + status.ToString();
  pool->Free(data, 4096);

  void* own = mi_malloc(100);
  const bool usable = own != nullptr && mi_usable_size(own) >= 100;
  mi_free(own);
  if (!usable) return "mi_malloc";
  return "";
}

std::string csv_parse() {
  const std::string text = "city,population\nLima,9751000\n\"Quito, EC\",2800000\nCusco,428450\n";
  auto input = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(text));
  auto reader = arrow::csv::TableReader::Make(arrow::io::default_io_context(), input,
                                              arrow::csv::ReadOptions::Defaults(),
                                              arrow::csv::ParseOptions::Defaults(),
                                              arrow::csv::ConvertOptions::Defaults())
                    .ValueOrDie();
  auto table = reader->Read().ValueOrDie();
  if (table->num_rows() != 3 || table->num_columns() != 2) return "wrong shape: " + table->ToString();
  if (!table->schema()->field(1)->type()->Equals(arrow::int64())) return "population not int64";
  auto city = std::static_pointer_cast<arrow::StringArray>(table->column(0)->chunk(0));
  if (city->GetString(1) != "Quito, EC") return "quoted field: " + city->GetString(1);
  auto sum = arrow::compute::Sum(table->column(1)).ValueOrDie();
  if (sum.scalar_as<arrow::Int64Scalar>().value != 12979450) return "sum: " + sum.scalar()->ToString();
  return "";
}

std::string write_workbook(const char* path) {
  lxw_workbook* workbook = workbook_new(path);
  if (!workbook) return "workbook_new failed";
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Datos");
  worksheet_write_string(sheet, 0, 0, "año", nullptr);
  worksheet_write_number(sheet, 1, 0, 2024, nullptr);
  lxw_error err = workbook_close(workbook);
  return err == LXW_NO_ERROR ? "" : std::string("workbook_close: ") + lxw_strerror(err);
}

// The sheet names of an .xlsx: libzip opens the package, expat parses
// xl/workbook.xml.
std::string sheet_names(const char* path, std::vector<std::string>& names) {
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_RDONLY, &error);
  if (!archive) return "zip_open failed: " + std::to_string(error);
  zip_stat_t st;
  if (zip_stat(archive, "xl/workbook.xml", 0, &st) != 0) {
    zip_close(archive);
    return "no xl/workbook.xml in the package";
  }
  std::string xml(st.size, '\0');
  zip_file_t* file = zip_fopen(archive, "xl/workbook.xml", 0);
  const zip_int64_t got = file ? zip_fread(file, xml.data(), st.size) : -1;
  if (file) zip_fclose(file);
  zip_close(archive);
  if (got != static_cast<zip_int64_t>(st.size)) return "short read of xl/workbook.xml";

  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &names);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attrs) {
    if (std::string(name) != "sheet") return;
    for (int i = 0; attrs[i]; i += 2) {
      if (std::string(attrs[i]) == "name") static_cast<std::vector<std::string>*>(data)->push_back(attrs[i + 1]);
    }
  });
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  std::string problem = ok ? "" : std::string("expat: ") + XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return problem;
}

std::string icu_upper(const std::string& in) {
  std::string out;
  icu::UnicodeString::fromUTF8(in).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string icu_lower(const std::string& in) {
  std::string out;
  icu::UnicodeString::fromUTF8(in).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

int main() {
  check("arrow compute initialize", [] {
    auto status = arrow::compute::Initialize();
    return status.ok() ? std::string() : status.ToString();
  });
  for (auto codec : {parquet::Compression::UNCOMPRESSED, parquet::Compression::SNAPPY, parquet::Compression::GZIP,
                     parquet::Compression::BROTLI, parquet::Compression::LZ4_HADOOP, parquet::Compression::LZ4,
                     parquet::Compression::ZSTD}) {
    // Arrow's names: lz4_hadoop is the file format's LZ4 codec, lz4_raw its LZ4_RAW.
    const std::string name = "parquet write+read (" + arrow::util::Codec::GetCodecAsString(codec) + ")";
    check(name.c_str(), [codec] { return parquet_round_trip(codec); });
  }
  check("arrow mimalloc pool, one heap with mi_malloc", mimalloc_pool);
  check("arrow default pool", [] {
    const std::string name = arrow::default_memory_pool()->backend_name();
    return name == "mimalloc" ? std::string() : "backend " + name;
  });
  check("arrow csv parse + compute sum", csv_parse);
  check("xlsxwriter workbook, read back with libzip + expat", [] {
    std::string problem = write_workbook("smoke.xlsx");
    if (!problem.empty()) return problem;
    std::vector<std::string> names;
    problem = sheet_names("smoke.xlsx", names);
    if (!problem.empty()) return problem;
    return names == std::vector<std::string>{"Datos"} ? std::string() : "sheet names differ";
  });
  check("libzip rejects a file that is not a zip", [] {
    std::FILE* f = std::fopen("smoke-not-a.zip", "wb");
    std::fputs("plain text, no archive", f);
    std::fclose(f);
    int error = 0;
    zip_t* archive = zip_open("smoke-not-a.zip", ZIP_RDONLY, &error);
    if (archive) {
      zip_close(archive);
      return std::string("opened");
    }
    return error == ZIP_ER_NOZIP ? std::string() : "error " + std::to_string(error);
  });
  check("icu upper-case", [] {
    return expect_utf8(icu_upper("ñandú straße ǆ"), "ÑANDÚ STRASSE Ǆ");
  });
  check("icu lower-case", [] { return expect_utf8(icu_lower("ÑANDÚ"), "ñandú"); });
  check("icu digits", [] {
    const UChar32 arabic_indic_three = 0x0663;  // '٣'
    if (!u_isdigit(arabic_indic_three)) return std::string("u_isdigit(U+0663) is false");
    if (u_charDigitValue(arabic_indic_three) != 3) return std::string("u_charDigitValue(U+0663) != 3");
    if (u_isdigit(U'x')) return std::string("u_isdigit('x') is true");
    return std::string();
  });
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
