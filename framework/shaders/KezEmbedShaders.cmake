# Writes OUTPUT, a C++ source holding every DIR/*.glsl file as an include text for shader sources.
file(GLOB files ${DIR}/*.glsl)
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(f ${files})
  get_filename_component(name ${f} NAME)
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char kText${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", reinterpret_cast<const char *>(kText${index}), ${length}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from framework/shaders/*.glsl; do not edit.\n#include <cstddef>\n\n"
"struct KezEmbeddedShaderInclude {\n  const char *name;\n  const char *text;\n  size_t length;\n};\n\n"
"${body}\n"
"extern const KezEmbeddedShaderInclude KezEmbeddedShaderIncludes[] = {\n${table}    {nullptr, nullptr, 0}};\n"
"extern const size_t KezEmbeddedShaderIncludeCount = ${index};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
