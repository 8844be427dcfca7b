# Writes the C++ table of Unicode's formal name aliases (control, abbreviation,
# figment, alternate and correction names, as CPython's \N{...} takes them)
# from NameAliases.txt. Usage: cmake -DIN=NameAliases.txt -DOUT=header -P name_aliases.cmake
file(READ "${IN}" text)
string(REGEX MATCH "# NameAliases-([0-9.]+)\\.txt" head "${text}")
if(NOT head)
  message(FATAL_ERROR "${IN}: no NameAliases version line")
endif()
set(version "${CMAKE_MATCH_1}")
# Fields are separated by ';', CMake's list separator: make them '|' first.
string(REPLACE ";" "|" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(rows "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9A-F]+)\\|([A-Z0-9 -]+)\\|")
    string(APPEND rows "    {\"${CMAKE_MATCH_2}\", 0x${CMAKE_MATCH_1}},\n")
    math(EXPR count "${count} + 1")
  elseif(NOT line MATCHES "^(#.*)?$")
    message(FATAL_ERROR "${IN}: unexpected line: ${line}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${IN}: no aliases")
endif()
file(WRITE "${OUT}" "// Generated from NameAliases-${version}.txt by name_aliases.cmake.
#pragma once
#include <string_view>

namespace tv::loopsniff::pyast::name_aliases {

inline constexpr std::string_view kUnicodeVersion = \"${version}\";

struct Entry {
  std::string_view name;
  char32_t cp;
};

inline constexpr Entry kEntries[] = {
${rows}};

}  // namespace tv::loopsniff::pyast::name_aliases
")
