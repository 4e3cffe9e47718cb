# Turns the per-language text files (src/localization/texts/<code>.json, flat objects of key -> text)
# into constant C++ data at configure time, so the program reads and parses no file at start. Editing
# a text file re-runs the configure step on the next build.
#
# Outputs, under <out_dir>:
#   localization/text_keys.h        PARLIO_TEXT_KEYS(X): X(identifier, "key") for every English key,
#                                   so each key has a compile-checked accessor
#   localization/text_table_data.cpp  the sorted key list and one text column per language
#                                   (nullptr where a language has no text for a key)
#
# This step checks only the form of the files (valid JSON, string values, key spelling); which keys
# each language must hold is checked by the text-table test, so a missing key fails a test.

# Language codes in the order of the language list; the column index of a language is its position.
set(PARLIO_TEXT_LANGUAGES zh-Hans en de es fr hi ja ko pt ru)

# Keys that are C++ keywords get a trailing underscore as accessor name.
set(PARLIO_TEXT_RESERVED_NAMES
  alignas alignof and asm auto bitand bitor bool break case catch char class compl concept const
  consteval constexpr constinit continue default delete do double else enum explicit export extern
  false float for friend goto if inline int long mutable namespace new noexcept not nullptr operator
  or private protected public register requires return short signed sizeof static struct switch
  template this throw true try typedef typeid typename union unsigned using virtual void volatile
  while xor emit signals slots foreach forever)

# Writes `content` to `path` only when it differs, so an unchanged table rebuilds nothing.
function(_parlio_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(_parlio_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(parlio_generate_text_table text_dir out_dir)
  set(all_keys)
  set(english_keys)
  foreach(code IN LISTS PARLIO_TEXT_LANGUAGES)
    set(file "${text_dir}/${code}.json")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Text file missing: ${file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" json)
    string(JSON kind ERROR_VARIABLE error TYPE "${json}")
    if(error OR NOT kind STREQUAL "OBJECT")
      message(FATAL_ERROR "${file}: not a JSON object ${error}")
    endif()
    string(JSON count LENGTH "${json}")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${json}" ${i})
      if(NOT key MATCHES "^[a-z][A-Za-z0-9]*$")
        message(FATAL_ERROR "${file}: key \"${key}\" is not lower camel case")
      endif()
      string(JSON kind TYPE "${json}" "${key}")
      if(NOT kind STREQUAL "STRING")
        message(FATAL_ERROR "${file}: the text of \"${key}\" is not a string")
      endif()
      string(JSON value GET "${json}" "${key}")
      _parlio_cxx_literal(literal "${value}")
      set("text_${code}_${key}" "${literal}")
      list(APPEND all_keys "${key}")
      if(code STREQUAL "en")
        list(APPEND english_keys "${key}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES all_keys)
  # Sorted byte-wise: the lookup finds a key by binary search.
  list(SORT all_keys COMPARE STRING CASE SENSITIVE)
  list(LENGTH all_keys key_count)
  list(LENGTH PARLIO_TEXT_LANGUAGES language_count)

  set(header "#pragma once\n\n// Generated from src/localization/texts/en.json by cmake/text_table.cmake; edit the JSON.\n\n")
  string(APPEND header "#define PARLIO_TEXT_KEYS(X) \\\n")
  foreach(key IN LISTS english_keys)
    set(name "${key}")
    if(key IN_LIST PARLIO_TEXT_RESERVED_NAMES)
      set(name "${key}_")
    endif()
    string(APPEND header "    X(${name}, \"${key}\") \\\n")
  endforeach()
  string(APPEND header "\n")

  set(source "// Generated from src/localization/texts/*.json by cmake/text_table.cmake; edit the JSON.\n\n")
  string(APPEND source "#include \"localization/text_table_data.h\"\n\nnamespace text_table_data {\n\n")
  string(APPEND source "static_assert(kKeyCount == ${key_count}, \"key count of text_table_data.h\");\n")
  string(APPEND source "static_assert(kLanguageCount == ${language_count}, \"language count of text_table_data.h\");\n\n")
  string(APPEND source "const char* const kKeys[kKeyCount] = {\n")
  foreach(key IN LISTS all_keys)
    string(APPEND source "    \"${key}\",\n")
  endforeach()
  string(APPEND source "};\n\nconst char* const kTexts[kLanguageCount][kKeyCount] = {\n")
  foreach(code IN LISTS PARLIO_TEXT_LANGUAGES)
    string(APPEND source "    { // ${code}\n")
    foreach(key IN LISTS all_keys)
      if(DEFINED "text_${code}_${key}")
        string(APPEND source "        ${text_${code}_${key}},\n")
      else()
        string(APPEND source "        nullptr, // ${key}\n")
      endif()
    endforeach()
    string(APPEND source "    },\n")
  endforeach()
  string(APPEND source "};\n\n} // namespace text_table_data\n")

  set(counts "#pragma once\n\n// Generated by cmake/text_table.cmake.\n\n#include <cstddef>\n\n")
  string(APPEND counts "namespace text_table_data {\ninline constexpr std::size_t kKeyCount = ${key_count};\n")
  string(APPEND counts "inline constexpr std::size_t kLanguageCount = ${language_count};\n} // namespace text_table_data\n")

  file(MAKE_DIRECTORY "${out_dir}/localization")
  _parlio_write_if_changed("${out_dir}/localization/text_keys.h" "${header}")
  _parlio_write_if_changed("${out_dir}/localization/text_table_counts.h" "${counts}")
  _parlio_write_if_changed("${out_dir}/localization/text_table_data.cpp" "${source}")
endfunction()
