# CPack: one Debian package (or a ZIP on Windows) with everything that is installed.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so the library lands in the multiarch folder.
set(VISTREL_PACKAGE_CONTACT "The Vistrel developers"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR "The Vistrel developers")
set(CPACK_PACKAGE_CONTACT "${VISTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Vistrel finds the rectangle of the scan image inside a desktop\n\
screenshot of an ultrasound machine: one C function, CropImage, beside the refined\n\
locator VistrelLocate in its own library, with the command-line tool vistrel-crop and\n\
the Python package vistrel when they were built.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Depends comes from the ELF files themselves (Debian's OpenCV and C++ runtime).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for packages built against this one, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")  # the SONAME carries ABI breaks
if(VISTREL_PYTHON_INSTALL_DIR)
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy, python3-opencv, python3-distributed")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "__pycache__" "\\\\.pyc$")

include(CPack)
