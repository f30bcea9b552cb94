# Installs the library with its public headers, the program, a CMake package
# configuration (find_package(kestrin)) and a pkg-config file.
include(CMakePackageConfigHelpers)

foreach(folder util reflections analysis export facade report batch)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrin/${folder}
          FILES_MATCHING PATTERN "*.h"
          PATTERN page EXCLUDE  # the report page's files are built into the library
          PATTERN "*_internal.h" EXCLUDE)
endforeach()

install(TARGETS kestrin EXPORT kestrinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed program finds the library beside it, wherever the prefix is
# (hoarscan has the library's objects in it and needs no path).
set_target_properties(hoarscan-report PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS hoarscan hoarscan-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian's place for the package's copyright file, named after the package.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/hoarscan)

set(kestrin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)
install(EXPORT kestrinTargets NAMESPACE kestrin:: DESTINATION ${kestrin_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kestrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kestrinConfig.cmake INSTALL_DESTINATION ${kestrin_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kestrinConfig.cmake
              ${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindClipper.cmake
        DESTINATION ${kestrin_cmake_dir})

# The pkg-config file names its prefix relative to its own folder, so that it stays
# right when the prefix is chosen at install time (cmake --install --prefix).
file(RELATIVE_PATH kestrin_pc_to_prefix
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" kestrin_pc_to_prefix "${kestrin_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrin.pc.in ${PROJECT_BINARY_DIR}/kestrin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
