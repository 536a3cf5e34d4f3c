#ifndef CALIDAD_TESTS_SUPPORT_REPORT_TEXT_H_
#define CALIDAD_TESTS_SUPPORT_REPORT_TEXT_H_

// Pieces of the report text and of the input files of whole runs, for the
// end-to-end tests that compare a report with the expected text: headers as
// the logger writes them, the blocks of a table that passes every check, the
// discovery summary, and the tables' column layouts.

#include <string>
#include <vector>

namespace calidad::test {

std::string dashes(int n);
// Headers as ImprovedLogger writes them; titles are given upper-cased.
std::string section(const std::string& upper_title);
std::string subsection(const std::string& upper_title, int width = 80);
std::string sheet(const std::string& upper_name);  // a workbook sheet's heading
std::string file(const std::string& upper_name);   // a loose file's heading

// The start of every report: its heading and today's date.
std::string summary_head();
// "Resumen inicial" with the valid files' names.
std::string valid_files(const std::vector<std::string>& names);
extern const std::string NOTHING_TO_VALIDATE;

extern const std::string FORMATO;
extern const std::string CALIDAD;
extern const std::string FECHAS;
// The blocks of tables that pass every check.
std::string format_ok(int columnas);
std::string polizas_ok(int year);
std::string siniestros_quality_ok();
std::string siniestros_ok(int year);
std::string conceptos_quality(const std::string& unicidad_status);
std::string conceptos_ok();

// The cross checks' sections with their one line.
std::string renewals(const std::string& line);
std::string claims_check(const std::string& line);
extern const std::string RENEWALS_MATCH;
extern const std::string CLAIMS_MATCH;

// Column layouts of the three tables.
extern const std::vector<std::string> CAMPOS_POLIZAS;
extern const std::vector<std::string> CAMPOS_SINIESTROS;
extern const std::vector<std::string> CAMPOS_CONCEPTOS;

// CSV text: the header and the rows (already joined by `sep`), LF-ended.
std::string csv_line(const std::vector<std::string>& cells, char sep);
std::string csv(const std::vector<std::string>& header, const std::vector<std::string>& rows, char sep = ',');

}  // namespace calidad::test

#endif  // CALIDAD_TESTS_SUPPORT_REPORT_TEXT_H_
