#ifndef CALIDAD_DOMAIN_IO_XLSX_XLSX_WORKBOOK_H_
#define CALIDAD_DOMAIN_IO_XLSX_XLSX_WORKBOOK_H_

// A streaming reader of XLSX workbooks (Office Open XML spreadsheets) on
// libzip and expat: opens the package, lists the sheets in workbook order and
// reads one sheet, first row as header, into a Frame. Sheet XML is streamed,
// never held whole. Hostile packages (not a zip, encrypted, zip bombs, entity
// declarations, absurd counts) fail with ValueError, never a crash.
//
// The workbook owns its open package until close() or destruction; the
// Frames it returns own their data and outlive it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"

namespace calidad {

class XlsxWorkbook {
 public:
  // Opens the package and reads the workbook part and its relationships.
  // Throws ValueError with a Spanish description when it is no readable workbook.
  static std::unique_ptr<XlsxWorkbook> open(const std::filesystem::path& path);
  ~XlsxWorkbook();

  // Sheet names in workbook order, exactly as spelled.
  const std::vector<std::string>& sheet_names() const;

  // Reads the named sheet, or the first worksheet (chart, dialog and macro
  // sheets are passed over; with no worksheet, the first sheet's error),
  // first row as header. Column
  // kinds come from the cell values (see docs/decisions.md). Throws ValueError.
  // Rows are decoded on worker threads that have all finished when the call
  // returns or throws; the workbook itself must not be shared between
  // threads (the shared strings are loaded by the first read and kept).
  Frame read_sheet(const std::string& name) const;
  Frame read_first_sheet() const;

  // Releases the package; later reads throw. Idempotent; the destructor closes too.
  void close();

  class Impl;

 private:
  explicit XlsxWorkbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_XLSX_XLSX_WORKBOOK_H_
