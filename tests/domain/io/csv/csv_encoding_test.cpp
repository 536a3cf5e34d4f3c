// Strict decoding, the detection sample and the transcoding stream.
#include "domain/io/csv/csv_encoding.h"

#include <arrow/buffer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "support/support.h"

namespace calidad {
namespace {

using test::TempDir;

// Writes a test file and gives its path.
std::filesystem::path put(const std::filesystem::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  return path;
}

struct DecodeCase {
  const char* name;
  Charset charset;
  std::string bytes;
  std::string utf8;        // expected output when it decodes
  int64_t fail_at = -1;    // expected failure offset, -1 when it decodes
  uint8_t fail_byte = 0;
  bool truncated = false;
};

// Runs a case through the decoder in chunks of `chunk` bytes.
bool run_decoder(const DecodeCase& c, size_t chunk, std::string& out, DecodeFailure& failure) {
  StrictDecoder d(c.charset);
  out.clear();
  for (size_t i = 0; i < c.bytes.size(); i += chunk) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data()) + i;
    const auto n = static_cast<int64_t>(std::min(chunk, c.bytes.size() - i));
    if (d.identity()) {
      if (!d.validate(p, n)) {
        failure = d.failure();
        return false;
      }
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    } else {
      std::string buf(static_cast<size_t>(3 * n), '\0');
      const int64_t w = d.transcode(p, n, reinterpret_cast<uint8_t*>(buf.data()));
      if (w < 0) {
        failure = d.failure();
        return false;
      }
      out.append(buf.data(), static_cast<size_t>(w));
    }
  }
  if (!d.finish()) {
    failure = d.failure();
    return false;
  }
  return true;
}

TEST(StrictDecoder, DecodesOrFailsAtTheFirstBadByte) {
  const std::vector<DecodeCase> cases = {
      {"utf8 accents, euro, emoji", Charset::kUtf8, "a\xC3\xB1" "b\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xB1" "b\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf8 lone latin-1 byte", Charset::kUtf8, "abc\xE9" "d", "", 3, 0xE9},
      {"utf8 overlong slash", Charset::kUtf8, "x\xC0\xAF", "", 1, 0xC0},
      {"utf8 overlong three bytes", Charset::kUtf8, "\xE0\x80\xAF", "", 0, 0xE0},
      {"utf8 surrogate", Charset::kUtf8, "ab\xED\xA0\x80", "", 2, 0xED},
      {"utf8 above U+10FFFF", Charset::kUtf8, "\xF4\x90\x80\x80", "", 0, 0xF4},
      {"utf8 stray continuation", Charset::kUtf8, "ok\x80", "", 2, 0x80},
      {"utf8 cut at the end", Charset::kUtf8, "ab\xC3", "", 2, 0xC3, true},
      {"windows-1252 accents and euro", Charset::kWindows1252, "Jos\xE9 \x80 \x93x\x94",
       "Jos\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"windows-1252 0x81", Charset::kWindows1252, "abc\x81", "", 3, 0x81},
      {"windows-1252 0x8D", Charset::kWindows1252, "\x8D", "", 0, 0x8D},
      {"windows-1252 0x8F", Charset::kWindows1252, "0123456789\x8F", "", 10, 0x8F},
      {"windows-1252 0x90", Charset::kWindows1252, "a\x90", "", 1, 0x90},
      {"windows-1252 0x9D", Charset::kWindows1252, "a\x9D", "", 1, 0x9D},
      {"iso-8859-1 decodes every byte", Charset::kLatin1, "\x81\x9D\xE9\xFF",
       "\xC2\x81\xC2\x9D\xC3\xA9\xC3\xBF"},
      {"ascii", Charset::kAscii, "plain;text\n", "plain;text\n"},
      {"ascii above 0x7F", Charset::kAscii, "abcdefghij\xC3\xB1", "", 10, 0xC3},
  };
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      std::string out;
      DecodeFailure failure;
      const bool ok = run_decoder(c, chunk, out, failure);
      ASSERT_EQ(ok, c.fail_at < 0);
      if (ok) {
        EXPECT_EQ(out, c.utf8);
      } else {
        EXPECT_EQ(failure.offset, c.fail_at);
        EXPECT_EQ(failure.byte, c.fail_byte);
        EXPECT_EQ(failure.truncated, c.truncated);
      }
    }
  }
}

TEST(StrictDecoder, FailureTextNamesByteAndPosition) {
  EXPECT_EQ(describe_decode_failure({1234, 0x81, false}, "windows-1252"),
            "el byte 0x81 en la posición 1234 no es válido en la codificación windows-1252");
  EXPECT_EQ(describe_decode_failure({7, 0xC3, true}, "utf-8"),
            "el fichero termina a mitad de un carácter utf-8 que empieza en la posición 7");
}

TEST(SampleOf, NormalisesLineEndsAndStopsAtTheLimit) {
  bool all = false;
  EXPECT_EQ(sample_of("a;b\r\n1;2\r3;4\n", 32768, all), "a;b\n1;2\n3;4\n");
  EXPECT_TRUE(all);
  // The limit counts characters after normalisation, not bytes.
  EXPECT_EQ(sample_of("\xC3\xB1\xC3\xB1\r\n\xC3\xB1xyz", 4, all), "\xC3\xB1\xC3\xB1\n\xC3\xB1");
  EXPECT_FALSE(all);
  // A CR LF whose CR ends the sample: its LF belongs to it.
  EXPECT_EQ(sample_of("ab\r\n", 3, all), "ab\n");
  EXPECT_TRUE(all);
  EXPECT_EQ(sample_of("", 100, all), "");
  EXPECT_TRUE(all);
}

TEST(CsvFile, OpensOnceReadsAtPositionsAndKnowsTheBom) {
  TempDir dir;
  const auto bom = put(dir / "bom.csv", "\xEF\xBB\xBF" "a;b\n");
  const CsvFile file(bom);
  EXPECT_EQ(file.size(), 7);
  EXPECT_EQ(file.content_start(), 3);
  EXPECT_EQ((*file.read_at(3, 100))->ToString(), "a;b\n");
  EXPECT_EQ(CsvFile(put(dir / "plain.csv", "a;b\n")).content_start(), 0);
  EXPECT_EQ(CsvFile(put(dir / "short.csv", "\xEF\xBB")).content_start(), 0);
  EXPECT_THROW(CsvFile(dir / "missing.csv"), ValueError);
}

// Reads a whole stream with reads of `nbytes`.
arrow::Result<std::string> drain(arrow::io::InputStream& in, int64_t nbytes) {
  std::string all;
  while (true) {
    ARROW_ASSIGN_OR_RAISE(auto buf, in.Read(nbytes));
    if (buf->size() == 0) return all;
    EXPECT_LE(buf->size(), nbytes);
    all.append(reinterpret_cast<const char*>(buf->data()), static_cast<size_t>(buf->size()));
  }
}

TEST(Utf8Stream, TranscodesWhileStreamingAndNamesTheBadByte) {
  TempDir dir;
  // A windows-1252 file larger than one read, accents spread through it.
  std::string w1252 = "\xEF\xBB\xBF";
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    w1252 += "Jos\xE9;Pe\xF1" "a;\x80\n";
    utf8 += "Jos\xC3\xA9;Pe\xC3\xB1" "a;\xE2\x82\xAC\n";
  }
  const auto path = put(dir / "w.csv", w1252);
  for (const int64_t nbytes : {int64_t{1}, int64_t{7}, int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE(nbytes);
    auto status = std::make_shared<StreamDecodeStatus>();
    const CsvFile file(path);
    auto in = open_utf8_stream(file, Charset::kWindows1252, "windows-1252", status);
    auto got = drain(*in, nbytes);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_EQ(*got, utf8);
    EXPECT_FALSE(status->failed);
  }

  // UTF-8 passes through unchanged but for the BOM; a bad byte far into the
  // file fails the read and names its offset.
  std::string big = "\xEF\xBB\xBF";
  for (int i = 0; i < 20000; ++i) big += "a\xC3\xB1o;2024\n";
  const int64_t bad_at = static_cast<int64_t>(big.size());
  big += "x\xE9y\n";
  const auto bad = put(dir / "bad.csv", big);
  auto status = std::make_shared<StreamDecodeStatus>();
  const CsvFile file(bad);
  auto in = open_utf8_stream(file, Charset::kUtf8, "utf-8", status);
  auto got = drain(*in, 4096);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->message, "el byte 0xE9 en la posición " + std::to_string(bad_at + 1) +
                                 " no es válido en la codificación utf-8");
}

}  // namespace
}  // namespace calidad
