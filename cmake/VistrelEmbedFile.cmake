# Writes a C++ source that holds a file's bytes, run as a script at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<symbol> -DNAMESPACE=<namespace> -P VistrelEmbedFile.cmake
# The source defines `alignas(16) const unsigned char NAME[]` and `const size_t NAMESize`,
# both with external linkage, 16 bytes to a line.
foreach(variable INPUT OUTPUT NAME NAMESPACE)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "VistrelEmbedFile.cmake needs -D${variable}=...")
    endif()
endforeach()

file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# A line break after every 16 bytes (5 characters each).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
if(size EQUAL 0)
    set(bytes "0x00,")  # an array needs one element; the size says there are none
endif()

file(WRITE "${OUTPUT}"
"// Generated at build time from the bytes of ${INPUT}; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const unsigned char ${NAME}[];
extern const size_t ${NAME}Size;

alignas(16) const unsigned char ${NAME}[] = {
    ${bytes}
};
const size_t ${NAME}Size = ${size};

}  // namespace ${NAMESPACE}
")
