/*
 * Counts the memory a read takes on one thread against a chain of budgets and refuses the read
 * when one of them would be passed. Each live TReadBudget puts itself at the head of a
 * thread-local list linked through FOuter, and the static methods walk that list from the
 * innermost outwards, so callers need no budget handed to them. The process-wide cap is one atomic
 * number that each budget copies when it is made; CountUnpacked later recomputes limits from that
 * copy. TSetAside hides the whole list by emptying its head.
 */
#include "Zorvane.DefTypes.ReadBudget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Fmx.Format.h"

namespace zorvane {

namespace {

// Below 0 until set or first asked for: constant-initialised, so a read or a setting made while
// other units start up sees the default and is kept.
constexpr std::int64_t LimitNotSet = -1;
constinit std::atomic<std::int64_t> ProcessLimitValue{LimitNotSet};

thread_local TReadBudget* tInnermostBudget = nullptr;

std::int64_t Clamped(std::size_t ABytes) noexcept
{
    // A size above INT64_MAX / 2 is cut to it, since a plain cast could turn it negative and a
    // charge would then lower the count.
    return static_cast<std::int64_t>(std::min<std::size_t>(ABytes, INT64_MAX / 2));
}

// AA + AB and AA x AB of values not below 0, at most INT64_MAX.
std::int64_t SaturatedSum(std::int64_t AA, std::int64_t AB) noexcept
{
    return AA > INT64_MAX - AB ? INT64_MAX : AA + AB;
}
std::int64_t SaturatedProduct(std::int64_t AA, std::int64_t AB) noexcept
{
    // Divides rather than multiplies to test, as signed overflow is undefined; AB is compared with
    // 0 first to keep the division valid.
    return AB != 0 && AA > INT64_MAX / AB ? INT64_MAX : AA * AB;
}

// The budget under a process limit of ACap (any limit up to INT64_MAX).
std::int64_t LimitUnder(std::int64_t ACap, std::int64_t AStored, std::int64_t AUnpacked) noexcept
{
    const std::int64_t stored = SaturatedProduct(std::max<std::int64_t>(AStored, 0), TReadBudget::BytesPerStoredByte);
    const std::int64_t unpacked =
        SaturatedProduct(std::max<std::int64_t>(AUnpacked, 0), TReadBudget::BytesPerUnpackedByte);
    // With 1 MiB stored and 4 MiB unpacked this is 32 + 64 + 100 = 196 MiB, or ACap where that is
    // smaller.
    return std::min(ACap, SaturatedSum(TReadBudget::BaseBytes, SaturatedSum(stored, unpacked)));
}

} // namespace

std::int64_t TReadBudget::DefaultProcessLimit() noexcept
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return MaxDefaultProcessLimit;
    // Divided before multiplying to keep the product small: 2,097,152 pages of 4,096 bytes give
    // 524,288 x 4,096 = 2 GiB.
    const std::int64_t quarter = static_cast<std::int64_t>(pages) / 4 * static_cast<std::int64_t>(pageSize);
    return std::min(MaxDefaultProcessLimit, quarter);
}

std::int64_t TReadBudget::ProcessLimit() noexcept
{
    std::int64_t limit = ProcessLimitValue.load(std::memory_order_relaxed);
    if (limit >= 0)
        return limit;
    // The first to ask sets the default, unless a setting came first (which then stands).
    const std::int64_t computed = DefaultProcessLimit();
    // A failed exchange loads the value it found into limit, which the last line returns. The
    // strong form is needed: a spurious failure would leave -1 there.
    if (ProcessLimitValue.compare_exchange_strong(limit, computed, std::memory_order_relaxed))
        return computed;
    return limit;
}

void TReadBudget::SetProcessLimit(std::int64_t AValue) noexcept
{
    ProcessLimitValue.store(std::max<std::int64_t>(AValue, 0), std::memory_order_relaxed);
}

std::int64_t TReadBudget::LimitFor(std::int64_t AStoredBytes, std::int64_t AUnpackedBytes) noexcept
{
    return LimitUnder(ProcessLimit(), AStoredBytes, AUnpackedBytes);
}

// FLimit is computed from FStored and FCap, so those two must stay declared before it in the
// class.
TReadBudget::TReadBudget(std::int64_t AStoredBytes)
    : FStored(std::max<std::int64_t>(AStoredBytes, 0)), FCap(ProcessLimit()), FLimit(LimitUnder(FCap, FStored, 0)),
      FOuter(tInnermostBudget)
{
    tInnermostBudget = this;
}

TReadBudget::~TReadBudget()
{
    // Walks the links rather than the budgets, so the head and a budget further out are unhooked
    // in the same way.
    for (TReadBudget** link = &tInnermostBudget; *link; link = &(*link)->FOuter)
        if (*link == this) {
            *link = FOuter;
            break;
        }
}

TReadBudget::TSetAside::TSetAside() noexcept : FInnermost(tInnermostBudget)
{
    tInnermostBudget = nullptr;
}

TReadBudget::TSetAside::~TSetAside()
{
    tInnermostBudget = FInnermost;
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
    // The check is a pass of its own: counting in the same loop would leave the inner budgets
    // charged when an outer one throws.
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
    // Floored at 0 because a budget made after the charge never counted it: 100 bytes charged
    // before it and released under it leave its count at 0.
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        budget->FUsed = std::max<std::int64_t>(budget->FUsed - bytes, 0);
}

std::int64_t TReadBudget::LeastRoomBelow(std::int64_t TReadBudget::*ABound) noexcept
{
    std::int64_t room = -1;
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        const std::int64_t left = std::max<std::int64_t>(budget->*ABound - budget->FUsed, 0);
        // room is below 0 only before the first budget, as left never is.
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
        // The upper bound shrinks as FUnpacked grows, so the total stops at INT64_MAX / 4 instead
        // of overflowing.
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
    // The strict comparison lets the inner budget report when two have equal room.
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        if (budget->FLimit - budget->FUsed < tightest->FLimit - tightest->FUsed)
            tightest = budget;
    if (!tightest)
        throw EReadBudgetExceeded("damaged model data: reading it takes more memory than a read may take");
    tightest->Raise();
}

} // namespace zorvane
