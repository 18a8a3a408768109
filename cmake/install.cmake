# What `cmake --install` puts under the prefix: the header, the shared library with
# the TLS library it loads from its own folder, the test host, a CMake package
# (find_package(RUVOAPI) gives RUVOAPI::RUVOAPI) and a pkg-config file (ruvoapi).
# Further libraries to link against join the RUVOAPITargets export.
include(CMakePackageConfigHelpers)

set(RUVO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/RUVOAPI)

install(FILES ${CMAKE_SOURCE_DIR}/include/ruvoapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS RUVOAPI EXPORT RUVOAPITargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT RUVOAPITargets NAMESPACE RUVOAPI:: DESTINATION ${RUVO_PACKAGE_DIR})
# Loaded at run time, never linked against: beside libRUVOAPI.so, outside the export.
install(TARGETS Tesserlink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/RUVOAPIConfig.cmake.in
  ${CMAKE_BINARY_DIR}/RUVOAPIConfig.cmake INSTALL_DESTINATION ${RUVO_PACKAGE_DIR})
# A new major version changes the SONAME: only the same major version will do.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/RUVOAPIConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/RUVOAPIConfig.cmake ${CMAKE_BINARY_DIR}/RUVOAPIConfigVersion.cmake
  DESTINATION ${RUVO_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so it is right for any
# --prefix given at install time.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH RUVO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/ruvoapi.pc.in ${CMAKE_BINARY_DIR}/ruvoapi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ruvoapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
