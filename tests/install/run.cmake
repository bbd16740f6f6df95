# Installs the build into a scratch prefix, or uses an unpacked tree, and builds a C host
# against it.
#   cmake -DMODE=install -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DFILES=a|b -P run.cmake
#   cmake -DMODE=find_package -DPREFIX=... -DLIBDIR=... -DWORK_DIR=... -DCONSUMER_DIR=...
#         [-DGENERATOR=... -DMAKE_PROGRAM=... -DC_COMPILER=...] -P run.cmake
#   cmake -DMODE=pkg_config -DPREFIX=... -DLIBDIR=... -DWORK_DIR=... -DCONSUMER_DIR=...
#         -DPKG_CONFIG=... -DC_COMPILER=... -DEXPECTED_VERSION=... [-DSYSROOT=...] -P run.cmake
# SYSROOT: the folder that stands for / when the tree was unpacked from a package.
cmake_minimum_required(VERSION 3.21)

function(Run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "install")
    file(REMOVE_RECURSE "${PREFIX}")
    Run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}")
    string(REPLACE "|" ";" files "${FILES}")
    foreach(file IN LISTS files)
        if(NOT EXISTS "${PREFIX}/${file}")
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
    # The development name and the SONAME are links down to the one real file.
    foreach(link IN ITEMS libVistrel.so libVistrel.so.${SOVERSION} libVistrelRefine.so libVistrelRefine.so.${SOVERSION})
        if(NOT IS_SYMLINK "${PREFIX}/${LIBDIR}/${link}")
            message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
        endif()
    endforeach()
    file(REAL_PATH "${PREFIX}/${LIBDIR}/libVistrel.so" real)
    if(NOT real STREQUAL "${PREFIX}/${LIBDIR}/libVistrel.so.${VERSION}")
        message(FATAL_ERROR "libVistrel.so resolves to ${real}")
    endif()
    # OpenCV is private to the shared library: the package looks for nothing and names none of it.
    file(GLOB package_files "${PREFIX}/${LIBDIR}/cmake/Vistrel/*.cmake")
    foreach(file IN LISTS package_files)
        file(READ "${file}" text)
        if(text MATCHES "(find_dependency|find_package) *\\( *[A-Za-z]|opencv_|OpenCV_|OpenCV::|vistrel_core|vistrel_warnings")
            message(FATAL_ERROR "${file} names a private dependency: ${CMAKE_MATCH_0}")
        endif()
    endforeach()
    file(STRINGS "${PREFIX}/${LIBDIR}/pkgconfig/vistrel.pc" prefix_line REGEX "^prefix=")
    if(NOT prefix_line STREQUAL "prefix=${PREFIX}")
        message(FATAL_ERROR "vistrel.pc has '${prefix_line}', installed to ${PREFIX}")
    endif()

elseif(MODE STREQUAL "find_package")
    set(build "${WORK_DIR}/find_package")
    file(REMOVE_RECURSE "${build}")
    set(generator)
    if(GENERATOR)
        set(generator -G "${GENERATOR}")
    endif()
    if(MAKE_PROGRAM)
        list(APPEND generator "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
    endif()
    if(C_COMPILER)
        list(APPEND generator "-DCMAKE_C_COMPILER=${C_COMPILER}")
    endif()
    set(isolate -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
    Run("configuring the consumer" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${build}" ${generator}
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${PREFIX}" ${isolate})
    message(STATUS "${run_output}")
    # The prefix comes first in the search; a Vistrel installed elsewhere must not answer.
    if(NOT run_output MATCHES "Vistrel [0-9.]+ from ([^\n]*)" OR NOT CMAKE_MATCH_1 STREQUAL "${PREFIX}/${LIBDIR}/cmake/Vistrel")
        message(FATAL_ERROR "Vistrel was not taken from ${PREFIX}/${LIBDIR}/cmake/Vistrel")
    endif()
    Run("building the consumer" ${CMAKE_COMMAND} --build "${build}" --config Release)
    file(GLOB_RECURSE consumer LIST_DIRECTORIES false "${build}/consumer" "${build}/consumer.exe")
    if(NOT consumer)
        message(FATAL_ERROR "the consumer was not built")
    endif()
    list(GET consumer 0 consumer)
    Run("running the consumer" "${consumer}")
    message(STATUS "${run_output}")
    file(GLOB_RECURSE consumer_refine LIST_DIRECTORIES false "${build}/consumer_refine" "${build}/consumer_refine.exe")
    if(NOT consumer_refine)
        message(FATAL_ERROR "the refined locator's consumer was not built")
    endif()
    list(GET consumer_refine 0 consumer_refine)
    Run("running the refined locator's consumer" "${consumer_refine}")
    message(STATUS "${run_output}")

    # SameMajorVersion: a host asking for the next major version is turned away.
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${build}-v2" ${generator}
        "-DCMAKE_PREFIX_PATH=${PREFIX}" ${isolate} -DVISTREL_WANTED_VERSION=2.0
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(REMOVE_RECURSE "${build}-v2")
    if(rc EQUAL 0 OR NOT err MATCHES "compatible with requested version")
        message(FATAL_ERROR "find_package(Vistrel 2.0) was not refused:\n${out}\n${err}")
    endif()

elseif(MODE STREQUAL "pkg_config")
    set(build "${WORK_DIR}/pkg_config")
    file(REMOVE_RECURSE "${build}")
    file(MAKE_DIRECTORY "${build}")
    # PKG_CONFIG_LIBDIR, not _PATH: the installed tree is the only place searched.
    set(env "PKG_CONFIG_LIBDIR=${SYSROOT}${PREFIX}/${LIBDIR}/pkgconfig" --unset=PKG_CONFIG_PATH)
    if(SYSROOT)
        list(APPEND env "PKG_CONFIG_SYSROOT_DIR=${SYSROOT}" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
             PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
    endif()
    set(pkg_config ${CMAKE_COMMAND} -E env ${env} "${PKG_CONFIG}")
    Run("pkg-config --modversion" ${pkg_config} --modversion vistrel)
    string(STRIP "${run_output}" version)
    if(NOT version STREQUAL EXPECTED_VERSION)
        message(FATAL_ERROR "vistrel.pc says version ${version}, expected ${EXPECTED_VERSION}")
    endif()
    Run("pkg-config --cflags" ${pkg_config} --cflags vistrel)
    separate_arguments(cflags UNIX_COMMAND "${run_output}")
    Run("pkg-config --libs" ${pkg_config} --libs vistrel)
    separate_arguments(libs UNIX_COMMAND "${run_output}")
    string(JOIN " " flags ${cflags} ${libs})
    message(STATUS "pkg-config: ${flags}")
    # As a Makefile host would: one compiler line from what pkg-config says.
    Run("compiling the consumer" "${C_COMPILER}" -std=c99 -Wall -Wextra -Werror -pedantic ${cflags}
        "${CONSUMER_DIR}/main.c" -o "${build}/consumer" ${libs})
    Run("running the consumer" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${SYSROOT}${PREFIX}/${LIBDIR}"
        "${build}/consumer")
    message(STATUS "${run_output}")

else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
