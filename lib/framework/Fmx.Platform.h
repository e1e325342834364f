#pragma once
// Platform services: interfaces the framework declares and the platform side registers at
// start-up (the application and its forms register ours). Code asks for a service by its
// interface and gets EUnsupportedPlatformService when the platform does not offer it.

#include <memory>
#include <string_view>

#include "Fmx.Exceptions.h"

namespace fmx {

FMX_DECLARE_EXCEPTION(EUnsupportedPlatformService, Exception);

// The platform's clock for frame-rate figures.
class IFMXTimerService {
public:
    static constexpr std::string_view ServiceName = "IFMXTimerService";
    virtual ~IFMXTimerService() = default;
    // Seconds on a monotonic clock (the origin is arbitrary).
    virtual double GetTick() = 0;
};

class TPlatformServices {
public:
    // Replaces whatever was registered for the timer service (none removes it).
    static void SetTimerService(std::shared_ptr<IFMXTimerService> service);
    static std::shared_ptr<IFMXTimerService> FindTimerService() noexcept;
    // Raises EUnsupportedPlatformService naming "IFMXTimerService" when none is registered.
    static std::shared_ptr<IFMXTimerService> TimerService();
};

} // namespace fmx
