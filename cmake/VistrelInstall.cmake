# Install rules: the shared libraries with their SONAME links, the public headers, an
# exported CMake package (Vistrel::Vistrel, Vistrel::VistrelRefine), vistrel.pc, the licence files and, when built, the CLI.
# Components: runtime (library, notices), devel (header, namelink, package files), tool, python
# (the package, which finds the installed libraries by itself).
include(CMakePackageConfigHelpers)

set(VISTREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel
    CACHE STRING "Where VistrelConfig.cmake goes, relative to the prefix")
# The Python package goes where the interpreter looks under the prefix: for Debian's python3
# /usr/lib/python3/dist-packages under /usr (every Python 3), /usr/local/lib/python3.X/dist-packages
# under /usr/local; under any other prefix the interpreter's own layout, on PYTHONPATH then.
set(VISTREL_PYTHON_DIR "" CACHE STRING
    "Where the Python package is installed, relative to the prefix or absolute (empty: where the interpreter looks under the prefix)")
option(VISTREL_INSTALL_PYTHON "Install the Python package" ON)
set(VISTREL_PYTHON_INSTALL_DIR "")  # the folder used, for the install tests and CPack
set(VISTREL_PYTHON_ON_PATH OFF)  # whether it is one of the interpreter's own folders
if(VISTREL_INSTALL_PYTHON AND VISTREL_PYTHON_DIR)
    set(VISTREL_PYTHON_INSTALL_DIR "${VISTREL_PYTHON_DIR}")
elseif(VISTREL_INSTALL_PYTHON AND NOT CMAKE_CROSSCOMPILING)
    if(Python3_EXECUTABLE)
        set(vistrel_python ${Python3_EXECUTABLE})
    elseif(EXISTS /usr/bin/python3)
        set(vistrel_python /usr/bin/python3)
    else()
        find_program(vistrel_python NAMES python3 python)
    endif()
    if(vistrel_python)
        execute_process(COMMAND ${vistrel_python} ${CMAKE_CURRENT_LIST_DIR}/python_site_dir.py ${CMAKE_INSTALL_PREFIX}
            RESULT_VARIABLE site_rc OUTPUT_VARIABLE site_out ERROR_VARIABLE site_err OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(site_rc EQUAL 0 AND site_out MATCHES "^(site|layout) (.+)$")
            set(VISTREL_PYTHON_INSTALL_DIR "${CMAKE_MATCH_2}")
            if(CMAKE_MATCH_1 STREQUAL "site")
                set(VISTREL_PYTHON_ON_PATH ON)
            endif()
        else()
            message(WARNING "${vistrel_python} did not say where its packages go (${site_err}): "
                "the Python package is not installed; set VISTREL_PYTHON_DIR")
        endif()
    else()
        message(STATUS "No Python interpreter: the Python package is not installed (set VISTREL_PYTHON_DIR)")
    endif()
endif()
if(VISTREL_PYTHON_INSTALL_DIR)
    message(STATUS "Python package: ${VISTREL_PYTHON_INSTALL_DIR}")
endif()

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

if(VISTREL_PYTHON_INSTALL_DIR)
    install(DIRECTORY ${VISTREL_PYTHON_PACKAGE_ROOT}/vistrel
        DESTINATION ${VISTREL_PYTHON_INSTALL_DIR}
        COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
        PATTERN "__pycache__" EXCLUDE
        PATTERN "_libraries.py" EXCLUDE)
    # The installed package names the installed libraries' folder relative to its own, so the
    # tree works wherever it is unpacked (a DESTDIR, CPack's staging, a moved prefix). Written
    # while installing, as the prefix is known only then.
    if(WIN32)
        set(vistrel_library_destination ${CMAKE_INSTALL_BINDIR})
    else()
        set(vistrel_library_destination ${CMAKE_INSTALL_LIBDIR})
    endif()
    foreach(name IN ITEMS library python)
        if(name STREQUAL "library")
            set(folder "${vistrel_library_destination}")
        else()
            set(folder "${VISTREL_PYTHON_INSTALL_DIR}/vistrel")
        endif()
        if(IS_ABSOLUTE "${folder}")
            set(vistrel_${name}_folder "${folder}")
        else()
            set(vistrel_${name}_folder "\${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
    endforeach()
    install(CODE "
        set(VISTREL_PACKAGE_FOLDER \"${vistrel_python_folder}\")
        set(VISTREL_LIBRARY_FOLDER \"${vistrel_library_folder}\")
        set(VISTREL_TEMPLATE [[${PROJECT_SOURCE_DIR}/python/vistrel/_libraries.py.in]])
        set(VISTREL_SCRATCH [[${PROJECT_BINARY_DIR}/package]])
        include([[${CMAKE_CURRENT_LIST_DIR}/VistrelPythonLibraries.cmake]])"
        COMPONENT python)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VistrelPackaging.cmake)

if(VISTREL_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
