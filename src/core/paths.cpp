/*
 * Finds the program's data and module directories from the real path of the running executable,
 * read from the /proc/self/exe link. A data directory set for testing takes precedence over the
 * derived one whenever it is not empty.
 */
#include "core/paths.hpp"

#include <filesystem>
#include <system_error>

namespace tv::paths {

namespace {
std::string& override_dir() {
  static std::string dir;
  return dir;
}
}  // namespace

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On a read error the path is empty, so the directories derived from it come out relative, such
  // as ../lib/talmox_vigil.
  return ec ? std::string() : p.string();
}

std::string data_dir() {
  if (!override_dir().empty()) return override_dir();
  const std::filesystem::path exe(executable_path());
  return (exe.parent_path() / ".." / "share" / "talmox_vigil" / "data").lexically_normal().string();
}

std::string module_dir() {
  const std::filesystem::path exe(executable_path());
  return (exe.parent_path() / ".." / "lib" / "talmox_vigil").lexically_normal().string();
}

void set_data_dir_for_testing(std::string dir) { override_dir() = std::move(dir); }

}  // namespace tv::paths
