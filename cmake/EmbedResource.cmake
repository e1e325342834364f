# Turns a file into a C++ source that registers its bytes as a named resource when the
# program starts (see lib/framework/Fmx.Resources.h). Run by zv_embed_resource at build time:
#   cmake -DNAME=<resource name> -DINPUT=<file> -DOUTPUT=<source> -P EmbedResource.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(MAKE_C_IDENTIFIER "${NAME}" id)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"Fmx.Resources.h\"

namespace {
// One zero byte more than the file holds, so that an empty file still makes an array.
const unsigned char Resource_${id}[] = {
    ${bytes}0x00};
const fmx::TResourceRegistration Registration_${id}(\"${NAME}\", Resource_${id}, sizeof(Resource_${id}) - 1);
} // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
