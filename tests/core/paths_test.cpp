// Folder layout: where the project root is and which folders lie beneath it.
#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The mixed-case spellings in the table show that the structure name is matched without regard to
// case. The data root is used as given: "completa" with "_datos" puts raw files in
// _datos/original, while "sencilla" uses one folder for raw and processed data and keeps results
// beside it, directly under the project root.
TEST(PathManager, LaysOutAndCreatesTheFoldersOfEachStructure) {
  struct Case {
    std::string structure;
    std::string data_root;
    std::string raw, processed, results;  // relative to the project root
  };
  const std::vector<Case> cases = {
      {"completa", "datos", "datos/original", "datos/procesados", "datos/resultados"},
      {"Completa", "_datos", "_datos/original", "_datos/procesados", "_datos/resultados"},
      {"sencilla", "datos", "datos", "datos", "resultados"},
      {"SENCILLA", "entrada", "entrada", "entrada", "resultados"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.structure + " / " + c.data_root);
    // A fresh root for each case, so the folders found below can only come from this constructor
    // call and not from an earlier case.
    TempDir root;
    const PathManager paths(c.structure, root.path(), c.data_root);
    EXPECT_EQ(paths.project_root(), root.path());
    EXPECT_EQ(paths.data_dir(), root / c.data_root);
    EXPECT_EQ(paths.raw_dir(), root / c.raw);
    EXPECT_EQ(paths.processed_dir(), root / c.processed);
    EXPECT_EQ(paths.results_dir(), root / c.results);
    for (const auto& folder : {c.raw, c.processed, c.results}) EXPECT_TRUE(fs::is_directory(root / folder));

    EXPECT_EQ(paths.get_raw_path("a.csv"), root / c.raw / "a.csv");
    EXPECT_EQ(paths.get_processed_path("b.parquet"), root / c.processed / "b.parquet");
    EXPECT_EQ(paths.get_results_path("informe.txt"), root / c.results / "informe.txt");
    // Asking for a path only joins the name to the folder; the file itself must not appear.
    EXPECT_FALSE(fs::exists(root / c.results / "informe.txt"));
  }
}

TEST(PathManager, BuildingTheSameLayoutTwiceChangesNothing) {
  TempDir root;
  const PathManager first("sencilla", root.path());
  // Written between the two constructions, so a second one that emptied or recreated the folder
  // would lose this content.
  test::write_file(first.get_raw_path("polizas_2024.csv"), "a;b\n");
  const PathManager second("sencilla", root.path());
  EXPECT_EQ(second.raw_dir(), first.raw_dir());
  EXPECT_EQ(test::read_file(second.get_raw_path("polizas_2024.csv")), "a;b\n");
}

TEST(PathManager, RejectsAnUnknownStructureBeforeCreatingAnything) {
  TempDir root;
  try {
    // The constructor has to throw here. FAIL returns from the test at once, so the emptiness
    // check at the end runs only after the expected error.
    PathManager paths("mixta", root.path());
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "El argumento \"folder_structure\" debe ser \"completa\" o \"sencilla\"");
  }
  // Holds only if the structure name is checked before the first folder is made.
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(PathManager, AFolderThatCannotBeCreatedPassesTheFailureOn) {
  TempDir root;
  // A regular file takes the name that "sencilla" needs for its results folder, so creating the
  // directory fails and the filesystem_error must reach the caller unconverted.
  test::write_file(root / "resultados", "un fichero, no una carpeta");
  EXPECT_THROW(PathManager("sencilla", root.path()), fs::filesystem_error);
}

TEST(PathManager, CreateResultsFolderNestsInsurerAndSubfolder) {
  TempDir root;
  const PathManager paths("completa", root.path(), "_datos");
  const fs::path folder = paths.create_results_folder("Requerimiento", "2025");
  EXPECT_EQ(folder, root / "_datos/resultados/Requerimiento/2025");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(paths.create_results_folder("Requerimiento", "2025"), folder);  // existing is fine
}

TEST(FindProjectRoot, PackagedIsTheExecutablesFolderEvenBelowABuildManifest) {
  const fs::path executable_folder = test::current_executable().parent_path();
  EXPECT_EQ(PathManager::_find_project_root(BuildFlavour::kPackaged), executable_folder);
  // This test program is built below the source tree, whose manifest a
  // development build would find instead.
  EXPECT_EQ(PathManager::_find_project_root(BuildFlavour::kDevelopment), fs::canonical(CALIDAD_SOURCE_DIR));
  // Keeps the two checks above distinct: if the program lay in the source root itself, both
  // flavours would give the same folder.
  EXPECT_NE(executable_folder, fs::canonical(CALIDAD_SOURCE_DIR));
}

TEST(FindProjectRoot, DevelopmentTakesTheNearestFolderHoldingTheAnchor) {
  const fs::path source = fs::canonical(CALIDAD_SOURCE_DIR);
  struct Case {
    std::string anchor;
    fs::path root;
  };
  // The search climbs from src/core. That folder has no entry called "core", so the second case
  // goes up one level to src, which has.
  const std::vector<Case> cases = {
      {"paths.cpp", source / "src" / "core"},  // the folder holding the source file comes first
      {"core", source / "src"},                // a folder counts as an entry
      {".gitignore", source},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(PathManager::_find_project_root(BuildFlavour::kDevelopment, c.anchor), c.root);
  }
}

TEST(FindProjectRoot, DevelopmentWithoutTheAnchorAnywhereFails) {
  try {
    // The name must be absent from every folder above the source too, since the climb does not end
    // at the project root.
    PathManager::_find_project_root(BuildFlavour::kDevelopment, "no_existe_este_ancla.cfg");
    FAIL() << "no error";
  } catch (const FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "No se encontró no_existe_este_ancla.cfg en la jerarquía");
  }
}

}  // namespace
}  // namespace calidad
