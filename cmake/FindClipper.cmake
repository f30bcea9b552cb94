# Locates Clipper (core and CCP4 modules) and the CCP4 C library it reads MTZ files with.
# Debian's clipper.pc requires a pkg-config module that does not exist, so pkg-config
# cannot be used; headers and libraries are searched for directly.
#
# Defines the imported target Clipper::Clipper and Clipper_FOUND.

find_path(Clipper_INCLUDE_DIR clipper/clipper-ccp4.h)
find_path(CCP4C_INCLUDE_DIR ccp4/cmtzlib.h)
find_library(Clipper_CCP4_LIBRARY clipper-ccp4)
find_library(Clipper_CORE_LIBRARY clipper-core)
find_library(CCP4C_LIBRARY ccp4c)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Clipper
  REQUIRED_VARS Clipper_CCP4_LIBRARY Clipper_CORE_LIBRARY CCP4C_LIBRARY
                Clipper_INCLUDE_DIR CCP4C_INCLUDE_DIR)

if(Clipper_FOUND AND NOT TARGET Clipper::Clipper)
  add_library(Clipper::Clipper INTERFACE IMPORTED)
  set_target_properties(Clipper::Clipper PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${Clipper_INCLUDE_DIR};${CCP4C_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "${Clipper_CCP4_LIBRARY};${Clipper_CORE_LIBRARY};${CCP4C_LIBRARY}")
endif()

mark_as_advanced(Clipper_INCLUDE_DIR CCP4C_INCLUDE_DIR Clipper_CCP4_LIBRARY
                 Clipper_CORE_LIBRARY CCP4C_LIBRARY)
