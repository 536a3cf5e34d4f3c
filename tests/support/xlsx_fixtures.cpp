#include "support/xlsx_fixtures.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <memory>
#include <stdexcept>

#include "core/text.h"

namespace calidad::test {

namespace {

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void write_workbook(const std::filesystem::path& path, const std::vector<XlsxSheetSpec>& sheets) {
  // The libraries take UTF-8 file names (libzip converts them to UTF-16 on
  // Windows; libxlsxwriter's C runtime calls read the UTF-8 code page of the
  // programs' manifest). Scratch files go beside the workbook, not into
  // tmpfile()'s folder (the drive's root on Windows).
  const std::string name = path_to_utf8(path);
  std::string scratch = path_to_utf8(path.has_parent_path() ? path.parent_path() : ".");
  lxw_workbook_options options{};
  options.tmpdir = scratch.data();
  lxw_workbook* wb = workbook_new_opt(name.c_str(), &options);
  if (wb == nullptr) throw std::runtime_error("workbook_new failed for " + name);
  lxw_format* date_format = workbook_add_format(wb);
  format_set_num_format(date_format, "dd/mm/yyyy");
  lxw_format* datetime_format = workbook_add_format(wb);
  format_set_num_format(datetime_format, "dd/mm/yyyy hh:mm:ss");
  for (const XlsxSheetSpec& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    if (ws == nullptr) {
      workbook_close(wb);
      throw std::runtime_error("cannot add sheet " + sheet.name);
    }
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
      for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        const XlsxValue& v = sheet.rows[r][c];
        if (const auto* s = std::get_if<std::string>(&v)) {
          worksheet_write_string(ws, row, col, s->c_str(), nullptr);
        } else if (const auto* d = std::get_if<double>(&v)) {
          worksheet_write_number(ws, row, col, *d, nullptr);
        } else if (const auto* b = std::get_if<bool>(&v)) {
          worksheet_write_boolean(ws, row, col, *b ? 1 : 0, nullptr);
        } else if (const auto* t = std::get_if<XlsxDate>(&v)) {
          lxw_datetime dt{t->year, t->month, t->day, t->hour, t->minute, static_cast<double>(t->second)};
          const bool timed = t->hour != 0 || t->minute != 0 || t->second != 0;
          worksheet_write_datetime(ws, row, col, &dt, timed ? datetime_format : date_format);
        }
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed for " + name);
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts) {
  int error = 0;
  const std::string name = path_to_utf8(path);
  zip_t* archive = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed for " + name);
  for (const ZipPart& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
    if (source == nullptr || zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source != nullptr) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + part.name);
    }
  }
  // The buffers above are read when the archive is written, here.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed for " + name);
  }
}

std::vector<ZipPart> hand_workbook(const std::vector<HandSheet>& sheets, const std::string& shared_strings,
                                   const std::string& styles, bool date1904) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<ZipPart> parts;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  parts.push_back({"[Content_Types].xml", types});
  parts.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" +
                       rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" +
                         rel_ns + "\">";
  if (date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + xml_escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" + n +
            ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" +
                         sheets[i].sheet_data + "</sheetData></worksheet>"});
  }
  workbook += "</sheets></workbook>";
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.push_back({"xl/sharedStrings.xml", shared_strings});
  }
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
    parts.push_back({"xl/styles.xml", styles});
  }
  rels += "</Relationships>";
  parts.push_back({"xl/workbook.xml", workbook});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  return parts;
}

std::string shared_strings_xml(const std::vector<std::string>& strings) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& s : strings) out += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
  return out + "</sst>";
}

}  // namespace calidad::test
