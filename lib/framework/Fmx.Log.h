#pragma once
// The debug log: one line per call. Lines go to standard error unless a sink is installed
// (tests install one through TLogCapture). Safe to call from any thread.
//
//   Log::d("Zorvane3D TContextOpenGLWindows context registered");
//   Log::d("cannot begin rendering scene for %s: %d", ClassName(), code);

#include <functional>
#include <string>
#include <string_view>

#include "Fmx.Format.h"

namespace fmx {

using TLogSink = std::function<void(std::string_view line)>;

class Log {
public:
    // Writes the text as it is (no format characters are interpreted).
    static void d(std::string_view line);

    template <typename Arg, typename... Args>
    static void d(std::string_view format, const Arg& arg, const Args&... args)
    {
        d(std::string_view(Format(format, arg, args...)));
    }

    // Installs a sink (an empty one restores standard error) and returns the previous one.
    static TLogSink SetSink(TLogSink sink);
};

} // namespace fmx
