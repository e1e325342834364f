#include "Zorvane.DefTypes.ReadBudget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Fmx.Format.h"

namespace zorvane {

namespace {

std::atomic<std::int64_t> ProcessLimitValue{TReadBudget::DefaultProcessLimit()};

thread_local TReadBudget* tInnermostBudget = nullptr;

std::int64_t Clamped(std::size_t ABytes) noexcept
{
    return static_cast<std::int64_t>(std::min<std::size_t>(ABytes, INT64_MAX / 2));
}

// The budget under a process limit of ACap.
std::int64_t LimitUnder(std::int64_t ACap, std::int64_t AStored, std::int64_t AUnpacked) noexcept
{
    // Past these the products alone pass any process limit.
    const std::int64_t stored = std::clamp<std::int64_t>(AStored, 0, ACap / TReadBudget::BytesPerStoredByte + 1);
    const std::int64_t unpacked = std::clamp<std::int64_t>(AUnpacked, 0, ACap / TReadBudget::BytesPerUnpackedByte + 1);
    return std::min(ACap, TReadBudget::BaseBytes + stored * TReadBudget::BytesPerStoredByte +
                              unpacked * TReadBudget::BytesPerUnpackedByte);
}

} // namespace

std::int64_t TReadBudget::DefaultProcessLimit() noexcept
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return MaxDefaultProcessLimit;
    const std::int64_t quarter = static_cast<std::int64_t>(pages) / 4 * static_cast<std::int64_t>(pageSize);
    return std::min(MaxDefaultProcessLimit, quarter);
}

std::int64_t TReadBudget::ProcessLimit() noexcept
{
    return ProcessLimitValue.load(std::memory_order_relaxed);
}

void TReadBudget::SetProcessLimit(std::int64_t AValue) noexcept
{
    ProcessLimitValue.store(std::max<std::int64_t>(AValue, 0), std::memory_order_relaxed);
}

std::int64_t TReadBudget::LimitFor(std::int64_t AStoredBytes, std::int64_t AUnpackedBytes) noexcept
{
    return LimitUnder(ProcessLimit(), AStoredBytes, AUnpackedBytes);
}

TReadBudget::TReadBudget(std::int64_t AStoredBytes)
    : FStored(std::max<std::int64_t>(AStoredBytes, 0)), FCap(ProcessLimit()), FLimit(LimitUnder(FCap, FStored, 0)),
      FOuter(tInnermostBudget)
{
    tInnermostBudget = this;
}

TReadBudget::~TReadBudget()
{
    for (TReadBudget** link = &tInnermostBudget; *link; link = &(*link)->FOuter)
        if (*link == this) {
            *link = FOuter;
            break;
        }
}

void TReadBudget::Raise() const
{
    if (FUnpacked > 0)
        throw EReadBudgetExceeded(fmx::Format("damaged model data: reading it takes more than %d bytes of memory, the "
                                              "most a file of %d stored bytes unpacking to %d may take",
                                              FLimit, FStored, FUnpacked));
    throw EReadBudgetExceeded(fmx::Format("damaged model data: reading it takes more than %d bytes of memory, the most "
                                          "a file of %d stored bytes may take",
                                          FLimit, FStored));
}

void TReadBudget::Charge(std::size_t ABytes)
{
    const std::int64_t bytes = Clamped(ABytes);
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        if (bytes > budget->FLimit - budget->FUsed)
            budget->Raise();
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        budget->FUsed += bytes;
        budget->FPeak = std::max(budget->FPeak, budget->FUsed);
    }
}

void TReadBudget::Release(std::size_t ABytes) noexcept
{
    const std::int64_t bytes = Clamped(ABytes);
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        budget->FUsed = std::max<std::int64_t>(budget->FUsed - bytes, 0);
}

std::int64_t TReadBudget::LeastRoomBelow(std::int64_t TReadBudget::*ABound) noexcept
{
    std::int64_t room = -1;
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        const std::int64_t left = std::max<std::int64_t>(budget->*ABound - budget->FUsed, 0);
        room = room < 0 ? left : std::min(room, left);
    }
    return room;
}

std::int64_t TReadBudget::Room() noexcept
{
    return LeastRoomBelow(&TReadBudget::FLimit);
}

void TReadBudget::CountUnpacked(std::int64_t ABytes) noexcept
{
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        budget->FUnpacked += std::clamp<std::int64_t>(ABytes, 0, INT64_MAX / 4 - budget->FUnpacked);
        budget->FLimit = LimitUnder(budget->FCap, budget->FStored, budget->FUnpacked);
    }
}

std::int64_t TReadBudget::UnpackRoom() noexcept
{
    return LeastRoomBelow(&TReadBudget::FCap);
}

void TReadBudget::RaiseExceeded()
{
    const TReadBudget* tightest = tInnermostBudget;
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        if (budget->FLimit - budget->FUsed < tightest->FLimit - tightest->FUsed)
            tightest = budget;
    if (!tightest)
        throw EReadBudgetExceeded("damaged model data: reading it takes more memory than a read may take");
    tightest->Raise();
}

} // namespace zorvane
