// The Windows stand-in for the desktop's opener (support.h, StandInOpener):
// StandInOpener copies it into a test's folder as "<command>.exe", where the
// ".txt" file association finds it on PATH. Each run appends one line to
// "<command>.calls" beside itself: every argument in UTF-8 followed by '|'.
// It exits with the number in "<command>.status" beside itself (0 without).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring stem = self.substr(0, self.rfind(L'.'));

  std::string line;
  for (int i = 1; i < argc; ++i) line += utf8(argv[i]) + "|";
  line += "\n";
  // One write of the whole line, so a reader never sees half of it.
  if (std::FILE* log = ::_wfopen((stem + L".calls").c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
  }

  int status = 0;
  if (std::FILE* in = ::_wfopen((stem + L".status").c_str(), L"rb")) {
    if (std::fscanf(in, "%d", &status) != 1) status = 0;
    std::fclose(in);
  }
  return status;
}
