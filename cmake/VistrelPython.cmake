# The Python package as it is imported and installed: the sources of python/vistrel beside
# the _version.py written from the header's version, in <build>/python-package/vistrel.
# The tests import it from there, and the install copies that folder.
set(VISTREL_PYTHON_PACKAGE_ROOT ${PROJECT_BINARY_DIR}/python-package)
set(vistrel_python_staged ${VISTREL_PYTHON_PACKAGE_ROOT}/vistrel)
file(GLOB vistrel_python_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/vistrel/*.py ${PROJECT_SOURCE_DIR}/python/vistrel/py.typed)
configure_file(${PROJECT_SOURCE_DIR}/python/vistrel/_version.py.in ${vistrel_python_staged}/_version.py @ONLY)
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
