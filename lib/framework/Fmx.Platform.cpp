/*
 * Keeps one process-wide timer service behind a registry lock and hands it out by shared
 * ownership. A caller gets its own shared pointer, so the service it holds stays alive when
 * another registration replaces it.
 */
#include "Fmx.Platform.h"
#include "Fmx.LockOrder.h"

#include <mutex>

#include "Fmx.Format.h"

namespace fmx {

namespace {

struct TServices {
    TRankedMutex Lock{TLockRank::Registry};
    std::shared_ptr<IFMXTimerService> Timer;
};

TServices& Services()
{
    static TServices services;
    return services;
}

} // namespace

void TPlatformServices::SetTimerService(std::shared_ptr<IFMXTimerService> service)
{
    TServices& services = Services();
    std::lock_guard guard(services.Lock);
    services.Timer = std::move(service);
}

std::shared_ptr<IFMXTimerService> TPlatformServices::FindTimerService() noexcept
{
    TServices& services = Services();
    std::lock_guard guard(services.Lock);
    return services.Timer;
}

std::shared_ptr<IFMXTimerService> TPlatformServices::TimerService()
{
    // The held copy is tested, so a removal after the lookup cannot make the result null.
    std::shared_ptr<IFMXTimerService> service = FindTimerService();
    if (service == nullptr)
        throw EUnsupportedPlatformService(Format("Unsupported platform service: %s", IFMXTimerService::ServiceName));
    return service;
}

} // namespace fmx
