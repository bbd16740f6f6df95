# The Python package as it is imported and installed: the sources of python/vistrel beside
# the _version.py written from the header's version and the _libraries.py that names where
# the build's libraries are, in <build>/python-package/vistrel. The tests import it from
# there; the install copies that folder and writes its own _libraries.py.
set(VISTREL_PYTHON_PACKAGE_ROOT ${PROJECT_BINARY_DIR}/python-package)
set(vistrel_python_staged ${VISTREL_PYTHON_PACKAGE_ROOT}/vistrel)
file(GLOB vistrel_python_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/vistrel/*.py ${PROJECT_SOURCE_DIR}/python/vistrel/py.typed)
configure_file(${PROJECT_SOURCE_DIR}/python/vistrel/_version.py.in ${vistrel_python_staged}/_version.py @ONLY)

# A Python tuple of string literals, one per folder.
function(vistrel_python_tuple result)
    set(items "")
    foreach(folder IN LISTS ARGN)
        string(REPLACE "\\" "\\\\" folder "${folder}")
        string(REPLACE "\"" "\\\"" folder "${folder}")
        string(APPEND items "\"${folder}\", ")
    endforeach()
    set(${result} "${items}" PARENT_SCOPE)
endfunction()

# The libraries' folder of this build: DLLs go with the programs, and a multi-config
# generator puts each configuration in a folder of its own.
if(WIN32)
    set(vistrel_python_build_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
    set(vistrel_python_build_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
get_property(vistrel_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(vistrel_multi_config)
    set(vistrel_python_build_dirs)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
        list(APPEND vistrel_python_build_dirs ${vistrel_python_build_dir}/${config})
    endforeach()
else()
    set(vistrel_python_build_dirs ${vistrel_python_build_dir})
endif()
vistrel_python_tuple(VISTREL_PYTHON_LIBRARY_DIRS ${vistrel_python_build_dirs})
configure_file(${PROJECT_SOURCE_DIR}/python/vistrel/_libraries.py.in ${vistrel_python_staged}/_libraries.py @ONLY)

set(vistrel_python_outputs)
foreach(source IN LISTS vistrel_python_sources)
    get_filename_component(name ${source} NAME)
    list(APPEND vistrel_python_outputs ${vistrel_python_staged}/${name})
endforeach()
add_custom_command(OUTPUT ${vistrel_python_outputs}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vistrel_python_sources} ${vistrel_python_staged}
    DEPENDS ${vistrel_python_sources}
    COMMENT "Staging the Python package"
    VERBATIM)
add_custom_target(vistrel_python_package ALL DEPENDS ${vistrel_python_outputs})
