# Writes OUTPUT, a C++ source that holds INPUT's bytes as the NUL-terminated unsigned char array NAME in
# namespace vistrel::tools. Run as cmake -DNAME=... -DINPUT=... -DOUTPUT=... -P EmbedFile.cmake.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated at build time from ${source}; edit that file instead.\n"
     "namespace vistrel::tools {\nextern const unsigned char ${NAME}[];\nconst unsigned char ${NAME}[] = {${bytes}0x00};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
