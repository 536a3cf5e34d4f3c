// The packaged program killed at several points of a run (SIGKILL;
// TerminateProcess on Windows): the report keeps whole lines only (each one
// written before the kill, in order), and the inputs stay as they were. While a run goes on, every
// descriptor it holds on an input is read-only.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/calendar.h"
#include "presentation/acciones.h"
#include "support/report_text.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::CAMPOS_CONCEPTOS;
using test::CAMPOS_POLIZAS;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifdef CALIDAD_SANITIZED
constexpr double RUN_SECONDS = 300;
#else
constexpr double RUN_SECONDS = 60;
#endif

struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
};

std::map<std::string, FileState> snapshot(const fs::path& folder) {
  std::map<std::string, FileState> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    out[path_to_utf8(entry.path().filename())] = {read_file(entry.path()), fs::last_write_time(entry.path())};
  }
  return out;
}

void expect_unchanged(const std::map<std::string, FileState>& before, const std::map<std::string, FileState>& after) {
  ASSERT_EQ(before.size(), after.size()) << "no file may be added to or removed from the data folder";
  for (const auto& [name, state] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    EXPECT_TRUE(after.at(name).bytes == state.bytes);
    EXPECT_TRUE(after.at(name).mtime == state.mtime);
  }
}

// A policies row of `year` whose number and plate come from `i`.
std::string poliza_row(int year, int i) {
  const std::string y = std::to_string(year);
  return "1;P" + std::to_string(i) + ";M" + std::to_string(i) + ";" + y + "-03-01;" + std::to_string(year + 1) +
         "-03-01;;2020-01-01;400.50;334.00;66.50;0.60;2.00;0.00;24;1;0;3;1;2;1;4;2";
}

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(datos);
    fs::create_directories(dir / "otra");
    fs::copy_file(CALIDAD_PACKAGED_EXE, app_dir / test::program_name("calidad"));
    // Tables that each take a moment to read, so that the report grows
    // steadily; policies and a workbook; and a table whose header holds a
    // name of 10000 characters, which makes report lines of that length
    // (the column-name table).
    for (int i = 0; i < 30; ++i) {
      std::vector<std::string> rows;
      for (int r = 0; r < 20000; ++r) rows.push_back(std::to_string(r % 52 + 1) + ",10.5,2,3,4," + std::to_string(i));
      write_file(datos / ("conceptos_2024_" + std::to_string(100 + i) + ".csv"), test::csv(CAMPOS_CONCEPTOS, rows));
    }
    std::vector<std::string> header = CAMPOS_CONCEPTOS;
    header[3] = std::string(10000, 'n');
    write_file(datos / "conceptos_2025_nombre_largo.csv", test::csv(header, {"1,10.5,2,3,4,5"}));
    for (int year : {2024, 2025}) {
      std::string text = test::csv_line(CAMPOS_POLIZAS, ';');
      for (int i = 0; i < 20000; ++i) text += poliza_row(year, i) + "\n";
      write_file(datos / ("polizas_" + std::to_string(year) + ".csv"), text);
    }
    std::vector<test::XlsxRow> rows = {{}};
    for (const auto& n : CAMPOS_CONCEPTOS) rows[0].emplace_back(n);
    for (int i = 0; i < 30000; ++i) rows.push_back({double(i % 52 + 1), 10.5, 2.0, 3.0, 4.0, 5.0});
    test::write_workbook(datos / "conceptos_2025.xlsx", {{"Hoja1", rows}});
  }

  std::vector<std::string> argv() const { return {path_to_utf8(app_dir / test::program_name("calidad"))}; }
  std::vector<std::string> env() const { return {test::path_variable({opener.bin_dir()})}; }

  TempDir dir;
  fs::path app_dir = dir / "instalado";
  fs::path datos = app_dir / "datos";
  fs::path report = app_dir / "resultados" / path_from_utf8("análisis_" + today_iso_date() + ".txt");
  test::StandInOpener opener{dir / "bin", std::string(test::OPEN_COMMAND)};
};

// The unit in which the kernel copies a write into a file.
constexpr uintmax_t KERNEL_PAGE = 4096;

TEST_F(DurabilityTest, AKilledRunLeavesWholeLinesAndUntouchedInputs) {
  const auto before = snapshot(datos);
  const auto full_run = test::ChildProcess(argv(), dir / "otra", env()).wait(RUN_SECONDS);
  ASSERT_FALSE(full_run.timed_out);
  ASSERT_EQ(full_run.exit_code, 0) << full_run.err;
  const std::string full = read_file(report);
  size_t longest = 0;
  for (size_t at = 0, next; at < full.size(); at = next + 1) {
    next = full.find('\n', at);
    if (next == std::string::npos) next = full.size();
    longest = std::max(longest, next - at);
  }
  ASSERT_GT(longest, 10000u) << "the long column name makes lines longer than any write buffer";
  expect_unchanged(before, snapshot(datos));

  // Kill points: report sizes spread over the run, then plain delays.
  struct KillPoint {
    uintmax_t report_bytes;  // 0: by time
    int after_ms;
  };
  std::vector<KillPoint> points;
  for (int k : {0, 1, 2, 3, 4, 5}) points.push_back({1 + full.size() * static_cast<size_t>(k) / 6, 0});
  for (int ms : {10, 60, 200}) points.push_back({0, ms});

  int cut_short = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE("kill at " + std::to_string(point.report_bytes) + " bytes / " + std::to_string(point.after_ms) +
                 " ms");
    fs::remove(report);
    test::ChildProcess child(argv(), dir / "otra", env());
    const auto start = std::chrono::steady_clock::now();
    while (child.running()) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(report, ec);
      const bool due = point.report_bytes > 0
                           ? !ec && size >= point.report_bytes
                           : std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(point.after_ms);
      if (due) {
        child.kill();
        break;
      }
      if (point.report_bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto result = child.wait(RUN_SECONDS);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exit_code == test::KILLED_EXIT_CODE || result.exit_code == 0) << result.exit_code;

    const std::string text = fs::exists(report) ? read_file(report) : "";
    // Each line is one write. A kill can still cut a write that spans pages
    // of the file, between two pages (the kernel stops copying at a page
    // when the process is being killed), so a text ending inside a line
    // must end at a page boundary: anywhere else a line was split in two.
    EXPECT_TRUE(text.empty() || text.back() == '\n' || text.size() % KERNEL_PAGE == 0)
        << "the report ends inside a line, " << text.size() << " bytes";
    ASSERT_LE(text.size(), full.size());
    EXPECT_TRUE(full.compare(0, text.size(), text) == 0) << "the lines written are those of a whole run, in order";
    if (text.size() < full.size()) ++cut_short;
    expect_unchanged(before, snapshot(datos));
  }
  EXPECT_GE(cut_short, 3) << "most kills must land while the report is being written";
}

// Descriptors of a running program that point into `folder`, with their
// open flags (/proc/{pid}/fdinfo).
std::vector<std::pair<fs::path, int>> open_inputs(int pid, const fs::path& folder) {
  std::vector<std::pair<fs::path, int>> out;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || target.parent_path() != folder) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + path_to_utf8(it->path().filename()));
    for (std::string key; info >> key;) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        out.emplace_back(target, std::stoi(octal, nullptr, 8));
        break;
      }
    }
  }
  return out;
}

TEST_F(DurabilityTest, InputsAreOnlyEverOpenedReadOnly) {
  SKIP_ON_WINDOWS("no /proc to watch another process's descriptors");
  if (!fs::exists("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc to watch a run's descriptors";
  const auto before = snapshot(datos);
  test::ChildProcess child(argv(), dir / "otra", env());
  std::set<std::string> seen;  // extensions of inputs found open
  while (child.running()) {
    for (const auto& [path, flags] : open_inputs(child.pid(), datos)) {
      EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << path;
      seen.insert(path_to_utf8(path.extension()));
    }
  }
  const auto result = child.wait(RUN_SECONDS);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The long CSV and workbook reads last long enough to be seen.
  EXPECT_TRUE(seen.count(".csv")) << "no CSV input was seen open";
  EXPECT_TRUE(seen.count(".xlsx")) << "no workbook was seen open";
  expect_unchanged(before, snapshot(datos));
}

// Inputs that other programs let only be read (POSIX: no write permission;
// Windows: held open by another program that shares them for reading only,
// so that an open for writing would fail): the run reads them all and
// writes the same report as with inputs open to writing.
TEST_F(DurabilityTest, InputsThatMayOnlyBeReadAreValidatedAsUsual) {
  const auto free_run = test::ChildProcess(argv(), dir / "otra", env()).wait(RUN_SECONDS);
  ASSERT_FALSE(free_run.timed_out);
  ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
  const std::string expected = read_file(report);
  const auto before = snapshot(datos);
  {
    std::vector<std::unique_ptr<test::ReadOnlyFile>> held;
    for (const auto& entry : fs::directory_iterator(datos)) {
      held.push_back(std::make_unique<test::ReadOnlyFile>(entry.path()));
    }
    const test::ChildOptions unprivileged{.drop_file_permission_override = true};
    if (!held.front()->blocks_writes(unprivileged)) {
      GTEST_SKIP() << "this process cannot run a program that file permissions hold back";
    }
    const auto run = test::ChildProcess(argv(), dir / "otra", env(), unprivileged).wait(RUN_SECONDS);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(read_file(report) == expected) << "the report differs from that of inputs open to writing";
  }
  expect_unchanged(before, snapshot(datos));
}

}  // namespace
}  // namespace calidad
