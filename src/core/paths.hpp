// Where the program's files live: the data directory sits at
// <prefix>/share/talmox_vigil/data next to <prefix>/bin/<executable>.
#pragma once

#include <string>

namespace tv::paths {

// Real path of the running executable (from /proc/self/exe).
std::string executable_path();
// <dir of real executable>/../share/talmox_vigil/data, normalised lexically.
std::string data_dir();
// <dir of real executable>/../lib/talmox_vigil: modules loaded on demand.
std::string module_dir();
// Tests that link the libraries directly point the data directory elsewhere.
void set_data_dir_for_testing(std::string dir);

}  // namespace tv::paths
