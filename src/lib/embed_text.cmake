# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_text.cmake
# Writes a C++ source holding the file's bytes as tallowcreek_desktop_lib::embedded::NAME.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUTPUT} "#include <cstddef>\nnamespace tallowcreek_desktop_lib::embedded {\n"
     "extern const char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
     "const char ${NAME}[] = {\n${body}0x00};\nconst std::size_t ${NAME}_size = ${size};\n}\n")
