#include "Fmx.Exceptions.h"

#include <cerrno>
#include <cstring>

#include "Fmx.Format.h"

namespace fmx {

void Abort()
{
    throw EAbort();
}

std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

void RaiseOSError(int errorCode)
{
    if (errorCode != 0)
        throw EOSError(errorCode, Format("System Error.  Code: %d.\n%s", errorCode, SysErrorMessage(errorCode)));
    throw EOSError(0, "A call to an OS function failed");
}

void RaiseLastOSError()
{
    RaiseOSError(errno);
}

} // namespace fmx
