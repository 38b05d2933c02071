# The C header of a library, for hosts written in C or C++: generated from the
# export list like everything else, in plain C99. It names the library file,
# the exports in ordinal order and one function-pointer type per export, with
# the fixed-width boundary types; hosts resolve the exports at run time, so it
# declares no function. The types carry the library's lowercase name as a
# prefix (dromilt_realACFrawArrIO_fn), which keeps the exports that two
# libraries share apart.

# Rewrites a prototype's C types with the C99 boundary types. A file name is
# only read, and `const` on a parameter passed by value says nothing to a caller.
function(_fcs_c_boundary_types text out)
  string(REPLACE "unsigned long long" "@ULL@" text "${text}")
  string(REPLACE "unsigned long" "@UL@" text "${text}")
  string(REGEX REPLACE "(^|[^A-Za-z0-9_])long([^A-Za-z0-9_]|$)" "\\1int32_t\\2" text "${text}")
  string(REPLACE "@ULL@" "uint64_t" text "${text}")
  string(REPLACE "@UL@" "uint32_t" text "${text}")
  string(REPLACE "char *" "const char *" text "${text}")
  string(REPLACE "const double" "double" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes <outdir>/<name>.h from the export list of library <name>.
function(fcs_generate_c_header name list_file outdir)
  fcs_read_exports("${list_file}" exp)
  string(REPLACE "|" ";" lines "${exp_LINES}")
  string(TOLOWER "${name}" lower)
  string(TOUPPER "${name}" upper)
  get_filename_component(list_name "${list_file}" NAME)

  set(types "")
  set(members "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z ]+) __stdcall ([A-Za-z0-9_]+)(\\(.*\\))$" _ "${line}")
    set(fn "${CMAKE_MATCH_2}")
    _fcs_c_boundary_types("${CMAKE_MATCH_1}" result)
    _fcs_c_boundary_types("${CMAKE_MATCH_3}" params)
    string(APPEND types "/* ${line}; */\ntypedef ${result} (FCSPHOTON_CALL *${lower}_${fn}_fn)${params};\n")
    string(APPEND members "    ${lower}_${fn}_fn ${fn};\n")
    if(names)
      string(APPEND names ", \\\n    ")
    endif()
    string(APPEND names "\"${fn}\"")
  endforeach()

  set(h "/* Generated from ${list_name}: do not edit.\n")
  string(APPEND h " *\n * The exports of the ${name} library, for hosts that load it at run time:\n")
  string(APPEND h " * open the file with dlopen(path, RTLD_NOW | RTLD_LOCAL) (LoadLibrary on\n")
  string(APPEND h " * Windows) and find each export with dlsym (GetProcAddress) on that handle.\n")
  string(APPEND h " * Never link the library into a program: several libraries export the same\n")
  string(APPEND h " * names with different prototypes. One state per library file per process. */\n")
  string(APPEND h "#ifndef FCSPHOTON_${upper}_H\n#define FCSPHOTON_${upper}_H\n\n#include <stdint.h>\n\n")
  string(APPEND h "/* The exports' calling convention: __stdcall on 32-bit x86 Windows, the C\n")
  string(APPEND h " * convention everywhere else. */\n")
  string(APPEND h "#ifndef FCSPHOTON_CALL\n")
  string(APPEND h "#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))\n")
  string(APPEND h "#define FCSPHOTON_CALL __stdcall\n#else\n#define FCSPHOTON_CALL\n#endif\n#endif\n\n")
  string(APPEND h "/* File name of the library, as the loader looks it up. */\n")
  string(APPEND h "#ifdef _WIN32\n#define ${upper}_LIBRARY_FILE \"${name}.dll\"\n")
  string(APPEND h "#else\n#define ${upper}_LIBRARY_FILE \"lib${name}.so.1\"\n#endif\n\n")
  string(APPEND h "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n")
  string(APPEND h "/* One function-pointer type per export, each after its prototype as the\n")
  string(APPEND h " * library file carries it: long is int32_t, unsigned long uint32_t,\n")
  string(APPEND h " * unsigned long long uint64_t. */\n${types}\n")
  string(APPEND h "/* The exports in ordinal order; ${upper}_EXPORT_NAMES lists their names in the\n")
  string(APPEND h " * same order, for a host that resolves them in a loop. */\n")
  string(APPEND h "typedef struct ${lower}_exports {\n${members}} ${lower}_exports;\n\n")
  string(APPEND h "#define ${upper}_EXPORT_COUNT ${exp_COUNT}\n")
  string(APPEND h "#define ${upper}_EXPORT_NAMES { \\\n    ${names} }\n\n")
  string(APPEND h "#ifdef __cplusplus\n}\n#endif\n\n#endif\n")
  _fcs_write_if_changed("${outdir}/${name}.h" "${h}")
endfunction()
