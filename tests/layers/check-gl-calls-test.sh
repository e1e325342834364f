#!/usr/bin/env bash
# The GL-call check passes on the source tree and refuses GL planted outside the backend.
set -euo pipefail
check=$1
source_root=$2
"$check" "$source_root"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib/context" "$tree/lib/platform" "$tree/lib/rendering" "$tree/tests/rendering" "$tree/app"
# Allowed: the backend, the EGL unit, tests; GL named only in comments and texts; names that
# merely start like GL functions.
cat > "$tree/lib/context/Zorvane.Context.GLES.cpp" <<'CPP'
#include <epoxy/gl.h>
void Draw() { glDrawArrays(GL_TRIANGLES, 0, 3); }
CPP
echo 'void Make() { eglGetDisplay(0); }' > "$tree/lib/platform/Platform.Egl.cpp"
echo 'void Test() { glFinish(); }' > "$tree/tests/rendering/PassTest.cpp"
cat > "$tree/lib/rendering/Pass.cpp" <<'CPP'
// glDrawArrays(GL_TRIANGLES, 0, 3) would draw the quad; the context does it.
/* glClear(GL_COLOR_BUFFER_BIT)
   epoxy_has_gl_extension("x") */
const char* text = "glClear(0)";
void Run(bool glError) { if (glError) return; }
CPP
"$check" "$tree"

# Refused: a call in a pass, an include in the program, a call in a context unit that is not
# the backend's.
echo 'void Blur() { glBindFramebuffer(0x8D40, 0); }' >> "$tree/lib/rendering/Pass.cpp"
echo '#include <EGL/egl.h>' > "$tree/app/Program.h"
printf 'void F()\n{\n    epoxy_gl_version();\n}\n' > "$tree/lib/context/Zorvane.Context.cpp"
if output=$("$check" "$tree"); then
  echo "GL outside the backend was not refused"; exit 1
fi
grep -q '^lib/rendering/Pass.cpp:6: GL outside the backend: glBindFramebuffer$' <<<"$output"
grep -q '^app/Program.h:1: GL outside the backend: EGL/egl.h$' <<<"$output"
grep -q '^lib/context/Zorvane.Context.cpp:3: GL outside the backend: epoxy_gl_version$' <<<"$output"
[ "$(wc -l <<<"$output")" -eq 3 ] || { echo "unexpected findings:"; echo "$output"; exit 1; }
echo "GL-call check ok"
