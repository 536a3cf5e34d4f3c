#ifndef CALIDAD_CORE_PATHS_H_
#define CALIDAD_CORE_PATHS_H_

// PathManager: finds the project root and lays out the data, processed and
// results folders beneath it, creating them at construction.
//
//   structure   raw folder        processed folder    results folder
//   "completa"  data/original     data/procesados     data/resultados
//   "sencilla"  data              data                root/resultados
//
// where data = project root / folder_root. All paths are fixed at
// construction and absolute.

#include <filesystem>
#include <string>
#include <string_view>

namespace calidad {

// How the program was built; it decides where the project root is. The
// executable passes the flavour it was compiled with, so the library itself
// is built once for both.
enum class BuildFlavour {
  kPackaged,     // the distributed program: root = the executable's folder
  kDevelopment,  // run from the source tree: root = nearest folder with the anchor
};

// The development build's anchor: the project's build manifest, of which the
// repository holds exactly one, at its root.
inline constexpr std::string_view DEFAULT_ANCHOR_FILE = "CMakeLists.txt";
inline constexpr std::string_view DEFAULT_DATA_ROOT = "datos";

class PathManager {
 public:
  // `folder_structure` is "completa" or "sencilla" in any letter case;
  // anything else throws ValueError. Creates the raw, processed and results
  // folders (existing ones are fine). Throws FileNotFoundError when a
  // development build finds no anchor, SystemError (a filesystem_error whose
  // what() says in Spanish which folder and why) when a folder cannot be
  // created.
  PathManager(std::string_view folder_structure, BuildFlavour flavour,
              std::string_view folder_root = DEFAULT_DATA_ROOT,
              std::string_view anchor_file = DEFAULT_ANCHOR_FILE);
  // The same layout under a project root the caller already knows (an
  // absolute path), as found by _find_project_root.
  PathManager(std::string_view folder_structure, const std::filesystem::path& project_root,
              std::string_view folder_root = DEFAULT_DATA_ROOT);

  const std::filesystem::path& project_root() const { return _project_root; }
  const std::filesystem::path& data_dir() const { return _data_dir; }
  const std::filesystem::path& raw_dir() const { return _raw_dir; }
  const std::filesystem::path& processed_dir() const { return _processed_dir; }
  const std::filesystem::path& results_dir() const { return _results_dir; }

  // Folder joined with `filename`; nothing is created or tested.
  std::filesystem::path get_raw_path(const std::filesystem::path& filename) const;
  std::filesystem::path get_processed_path(const std::filesystem::path& filename) const;
  std::filesystem::path get_results_path(const std::filesystem::path& filename) const;

  // results_dir / aseguradora / subcarpeta, created with its missing ancestors.
  std::filesystem::path create_results_folder(std::string_view aseguradora,
                                              std::string_view subcarpeta) const;

  // Packaged: the folder of the running executable, symbolic links resolved
  // (the anchor is not consulted). Development: the nearest folder, starting
  // at the one holding this library's source file and going up to the file
  // system's root, that directly holds an entry named `anchor_file`; throws
  // FileNotFoundError("No se encontró {anchor_file} en la jerarquía")
  // otherwise.
  static std::filesystem::path _find_project_root(BuildFlavour flavour,
                                                  std::string_view anchor_file = DEFAULT_ANCHOR_FILE);

 private:
  void _create_directories() const;

  std::filesystem::path _project_root;
  std::filesystem::path _data_dir;
  std::filesystem::path _raw_dir;
  std::filesystem::path _processed_dir;
  std::filesystem::path _results_dir;
};

}  // namespace calidad

#endif  // CALIDAD_CORE_PATHS_H_
