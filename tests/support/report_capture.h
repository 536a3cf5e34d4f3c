#ifndef CALIDAD_TESTS_SUPPORT_REPORT_CAPTURE_H_
#define CALIDAD_TESTS_SUPPORT_REPORT_CAPTURE_H_

// A report logger that writes only to a report file in a fresh temporary
// folder (no console sink), so a test can compare what a component wrote as
// one block of text:
//
//   test::ReportCapture report;
//   mostrar_resumen_df(df, report.logger());
//   EXPECT_EQ(report.text(), "Total registros: 3\n");

#include <filesystem>
#include <memory>
#include <string>

#include "core/logger.h"
#include "support/support.h"

namespace calidad::test {

class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();  // closes the logger before the folder goes
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  ImprovedLogger& logger() { return *logger_; }
  const std::filesystem::path& path() const { return path_; }
  // The report file's whole content so far, each line ended by "\n": the
  // platform's line ending is checked and replaced (report_lines).
  std::string text() const { return report_lines(read_file(path_)); }
  // The same bytes as written.
  std::string bytes() const { return read_file(path_); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<ImprovedLogger> logger_;
};

}  // namespace calidad::test

#endif  // CALIDAD_TESTS_SUPPORT_REPORT_CAPTURE_H_
