# The version lives in the public header alone; the project, the .rc, the .pc, the CMake
# package and the Python package all take it from there.
#   VistrelReadVersion(<header> <variable>)  sets <variable> to MAJOR.MINOR.PATCH.TWEAK
function(VistrelReadVersion header variable)
    file(STRINGS "${header}" lines REGEX "^#define VISTREL_VERSION_[A-Z]+ ")
    set(parts)
    foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
        if(NOT lines MATCHES "#define VISTREL_VERSION_${part} +([0-9]+)")
            message(FATAL_ERROR "${header} defines no numeric VISTREL_VERSION_${part}")
        endif()
        list(APPEND parts "${CMAKE_MATCH_1}")
    endforeach()
    list(JOIN parts "." version)
    if(NOT lines MATCHES "#define VISTREL_VERSION_STRING +\"([^\"]*)\"")
        message(FATAL_ERROR "${header} defines no VISTREL_VERSION_STRING")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL version)
        message(FATAL_ERROR "${header}: VISTREL_VERSION_STRING \"${CMAKE_MATCH_1}\" is not "
            "MAJOR.MINOR.PATCH.TWEAK (${version})")
    endif()
    set(${variable} "${version}" PARENT_SCOPE)
endfunction()
