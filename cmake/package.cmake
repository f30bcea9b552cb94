# The Debian package of everything cmake --install puts in place: library,
# programs, headers, CMake and pkg-config files, and the Python module.
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb
#   (cd build-deb && cpack -G DEB)
# With /usr as the prefix GNUInstallDirs picks Debian's multiarch library folder.
set(CPACK_PACKAGE_NAME hoarscan)
set(CPACK_PACKAGE_VENDOR "hoarscan developers")
set(CPACK_PACKAGE_CONTACT "hoarscan developers <hoarscan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ice-ring contamination in merged reflection data (MTZ, mmCIF)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Bins the reflections of a merged MTZ or mmCIF file by resolution, scores\n\
the bins inside the known ice-ring shells against their ice-free neighbours\n\
and calls each ring. Programs hoarscan and hoarscan-report, the library\n\
libkestrin with its headers and CMake package, and the Python module kestrin.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies as dpkg-shlibdeps finds them from the binaries; the
# module's interpreter and numpy by hand, since no binary names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(KESTRIN_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KESTRIN_PYTHON_DEPENDS}")
endif()
# Clipper's types appear in the headers: a C++ client builds against their -dev packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libclipper-dev, libccp4-dev")
# The module's bins_frame() hands its table to pandas when that is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")
include(CPack)
