# cmake -DINPUT=archive.kya -DOUTPUT=file.cpp -P embed_archive.cmake
# Writes the archive's bytes as the array the library reads its built-in shader packs from.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from the built-in shader packs; not edited by hand.\n"
  "extern const unsigned char kBuiltinShaderArchive[];\nextern const unsigned int kBuiltinShaderArchiveSize;\n"
  "const unsigned char kBuiltinShaderArchive[] = {\n${bytes}\n};\n"
  "const unsigned int kBuiltinShaderArchiveSize = ${size};\n")
