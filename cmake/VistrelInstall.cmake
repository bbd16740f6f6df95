# Install rules: the shared libraries with their SONAME links, the public headers, an
# exported CMake package (Vistrel::Vistrel, Vistrel::VistrelRefine), vistrel.pc, the licence files and, when built, the CLI.
# Components: runtime (library, notices), devel (header, namelink, package files), tool, python.
include(CMakePackageConfigHelpers)

set(VISTREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel
    CACHE STRING "Where VistrelConfig.cmake goes, relative to the prefix")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(vistrel_python_default lib/python3/dist-packages)  # Debian's path for every Python 3
else()
    set(vistrel_python_default "")
endif()
set(VISTREL_INSTALL_PYTHONDIR "${vistrel_python_default}"
    CACHE STRING "Where the Python package goes, relative to the prefix (empty: not installed)")

install(TARGETS Vistrel VistrelRefine EXPORT VistrelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

# The export file computes its prefix from where it lies, so the tree can be moved.
install(EXPORT VistrelTargets
    NAMESPACE Vistrel::
    DESTINATION ${VISTREL_INSTALL_CMAKEDIR}
    COMPONENT devel)
# The same package from the build folder (-DVistrel_DIR=<build>), for a host built beside it.
export(EXPORT VistrelTargets
    NAMESPACE Vistrel::
    FILE ${PROJECT_BINARY_DIR}/VistrelTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VistrelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VistrelConfig.cmake
    INSTALL_DESTINATION ${PROJECT_BINARY_DIR}
    INSTALL_PREFIX ${PROJECT_BINARY_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VistrelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/VistrelConfig.cmake
    INSTALL_DESTINATION ${VISTREL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VistrelConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_BINARY_DIR}/package/VistrelConfigVersion.cmake
    ${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake COPYONLY)
install(FILES
    ${PROJECT_BINARY_DIR}/package/VistrelConfig.cmake
    ${PROJECT_BINARY_DIR}/package/VistrelConfigVersion.cmake
    DESTINATION ${VISTREL_INSTALL_CMAKEDIR}
    COMPONENT devel)

# vistrel.pc names the prefix given at install time (cmake --install --prefix, CPack's
# /usr), not the one configured, so configure_file fills it in while installing. The copy
# in the build folder is removed again, so a `sudo cmake --install` leaves nothing root-owned.
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(VISTREL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(VISTREL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(vistrel_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(vistrel_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
    set(VISTREL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(VISTREL_PC_INCLUDEDIR [[${VISTREL_PC_INCLUDEDIR}]])
    set(VISTREL_PC_LIBDIR [[${VISTREL_PC_LIBDIR}]])
    set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    configure_file([[${CMAKE_CURRENT_LIST_DIR}/vistrel.pc.in]] [[${PROJECT_BINARY_DIR}/package/vistrel.pc]] @ONLY)
    file(INSTALL [[${PROJECT_BINARY_DIR}/package/vistrel.pc]] DESTINATION \"${vistrel_pc_destination}\")
    file(REMOVE [[${PROJECT_BINARY_DIR}/package/vistrel.pc]])"
    COMPONENT devel)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT runtime)

if(TARGET vistrel-crop)
    install(TARGETS vistrel-crop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

if(VISTREL_INSTALL_PYTHONDIR)
    install(DIRECTORY ${VISTREL_PYTHON_PACKAGE_ROOT}/vistrel
        DESTINATION ${VISTREL_INSTALL_PYTHONDIR}
        COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
        PATTERN "__pycache__" EXCLUDE)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VistrelPackaging.cmake)

if(VISTREL_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
