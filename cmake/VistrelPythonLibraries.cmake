# Run while installing: writes the installed package's _libraries.py, which names the
# libraries' folder relative to the package's own. Set before including it:
# VISTREL_PACKAGE_FOLDER, VISTREL_LIBRARY_FOLDER (absolute, without DESTDIR),
# VISTREL_TEMPLATE (_libraries.py.in) and VISTREL_SCRATCH (a folder of the build).
file(RELATIVE_PATH relative "${VISTREL_PACKAGE_FOLDER}" "${VISTREL_LIBRARY_FOLDER}")
string(REPLACE "\\" "/" relative "${relative}")
string(REGEX REPLACE "(.)/+$" "\\1" relative "${relative}")
if(relative STREQUAL "")
    set(relative .)
endif()
string(REPLACE "\"" "\\\"" relative "${relative}")
set(VISTREL_PYTHON_LIBRARY_DIRS "\"${relative}\", ")
configure_file("${VISTREL_TEMPLATE}" "${VISTREL_SCRATCH}/_libraries.py" @ONLY)
# The copy in the build folder goes again, so a `sudo cmake --install` leaves nothing root-owned.
file(INSTALL "${VISTREL_SCRATCH}/_libraries.py" DESTINATION "${VISTREL_PACKAGE_FOLDER}")
file(REMOVE "${VISTREL_SCRATCH}/_libraries.py")
