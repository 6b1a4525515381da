# Writes OUTPUT, a C++ source listing every "#define GL_<NAME> 0x<hex>" of GL_HEADER and
# GLEXT_HEADER, in header order; the pool module picks one name per value at run time.
set(entries "")
foreach(header ${GL_HEADER} ${GLEXT_HEADER})
  file(STRINGS ${header} lines REGEX "^#define GL_[A-Za-z0-9_]+[ \t]+0x[0-9A-Fa-f]+[ \t]*$")
  foreach(line ${lines})
    string(REGEX REPLACE "^#define (GL_[A-Za-z0-9_]+)[ \t]+(0x[0-9A-Fa-f]+).*$" "    {\\2u, \"\\1\"},\n" entry "${line}")
    string(APPEND entries "${entry}")
  endforeach()
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the GL headers; do not edit.\n#include <cstddef>\n\n"
"struct KezGlConstantName {\n  unsigned long long value;\n  const char *name;\n};\n\n"
"extern const KezGlConstantName KezGlConstantNames[] = {\n${entries}    {0u, nullptr}};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
