# What `cmake --install` puts into a prefix for hosts: per library the library
# file (and its links), the C header, a pkg-config file and a CMake package
# config. Hosts load the files at run time, so neither the pkg-config file nor
# the package config links a library: they give the header's folder, the
# loader's library and the installed file's path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Folder of the generated C headers in the build: <dir>/fcsphoton/<Name>.h.
set(FCS_C_HEADER_DIR "${CMAKE_BINARY_DIR}/include")

if(WIN32)
  set(FCS_INSTALL_FILE_DIR "${CMAKE_INSTALL_BINDIR}")
else()
  set(FCS_INSTALL_FILE_DIR "${CMAKE_INSTALL_LIBDIR}")
endif()
if(CMAKE_DL_LIBS)
  set(FCS_DL_FLAGS "-l${CMAKE_DL_LIBS}")
else()
  set(FCS_DL_FLAGS "")
endif()

# fcs_install_library(<Name> <installed file name>)
function(fcs_install_library name file_name)
  install(TARGETS ${name}
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" EXCLUDE_FROM_ALL)
  install(FILES "${FCS_C_HEADER_DIR}/fcsphoton/${name}.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/fcsphoton")

  # Both files find the prefix from their own place, so the installed tree can
  # move (cmake --install --prefix, DESTDIR).
  set(FCS_PKG_NAME "${name}")
  set(FCS_PKG_FILE "${file_name}")
  set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH FCS_PC_TO_PREFIX "/prefix/${pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" FCS_PC_TO_PREFIX "${FCS_PC_TO_PREFIX}")
  set(out "${CMAKE_BINARY_DIR}/install/${name}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/library.pc.in" "${out}/${name}.pc" @ONLY)
  install(FILES "${out}/${name}.pc" DESTINATION "${pc_dir}")

  set(config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${name}")
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/library-config.cmake.in"
    "${out}/${name}Config.cmake"
    INSTALL_DESTINATION "${config_dir}"
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR FCS_INSTALL_FILE_DIR)
  write_basic_package_version_file("${out}/${name}ConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
  install(FILES "${out}/${name}Config.cmake" "${out}/${name}ConfigVersion.cmake"
    DESTINATION "${config_dir}")
endfunction()
