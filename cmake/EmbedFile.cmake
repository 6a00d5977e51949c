# Writes a C++ source that holds a file's bytes as ondrel::embedded::NAME (unsigned char array)
# and NAME_size. Run as: cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=identifier -P EmbedFile.cmake
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Made by the build from ${INPUT}; do not edit.\n#include <cstddef>\nnamespace ondrel::embedded {\n"
"extern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
"const unsigned char ${NAME}[] = {\n${_bytes}0x00};\nconst std::size_t ${NAME}_size = ${_size};\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
