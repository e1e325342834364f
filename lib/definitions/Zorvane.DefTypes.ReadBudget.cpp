#include "Zorvane.DefTypes.ReadBudget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "Fmx.Format.h"

namespace zorvane {

namespace {

std::atomic<std::int64_t> ProcessLimitValue{TReadBudget::DefaultProcessLimit};

thread_local TReadBudget* tInnermostBudget = nullptr;
// The size of the definition being made on this thread, from its allocation to its constructor.
thread_local std::size_t tNotedDefinitionSize = 0;

} // namespace

std::int64_t TReadBudget::ProcessLimit() noexcept
{
    return ProcessLimitValue.load(std::memory_order_relaxed);
}

void TReadBudget::SetProcessLimit(std::int64_t AValue) noexcept
{
    ProcessLimitValue.store(std::max<std::int64_t>(AValue, 0), std::memory_order_relaxed);
}

std::int64_t TReadBudget::LimitFor(std::int64_t AStoredBytes) noexcept
{
    const std::int64_t stored = std::max<std::int64_t>(AStoredBytes, 0);
    const std::int64_t limit = ProcessLimit();
    // Past this the product alone passes any process limit.
    if (stored >= (limit - BaseBytes) / BytesPerStoredByte + 1)
        return limit;
    return std::min(limit, stored * BytesPerStoredByte + BaseBytes);
}

TReadBudget::TReadBudget(std::int64_t AStoredBytes)
    : FStored(std::max<std::int64_t>(AStoredBytes, 0)), FLimit(LimitFor(AStoredBytes)), FOuter(tInnermostBudget)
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

void TReadBudget::Charge(std::size_t ABytes)
{
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(ABytes, INT64_MAX / 2));
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        if (bytes > budget->FLimit - budget->FUsed)
            throw EReadBudgetExceeded(fmx::Format(
                "damaged model data: reading it takes more than %d bytes of memory, the most a file of %d stored "
                "bytes may take",
                budget->FLimit, budget->FStored));
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        budget->FUsed += bytes;
        budget->FPeak = std::max(budget->FPeak, budget->FUsed);
    }
}

void TReadBudget::Release(std::size_t ABytes) noexcept
{
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(ABytes, INT64_MAX / 2));
    for (TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter)
        budget->FUsed = std::max<std::int64_t>(budget->FUsed - bytes, 0);
}

std::int64_t TReadBudget::Room() noexcept
{
    std::int64_t room = -1;
    for (const TReadBudget* budget = tInnermostBudget; budget; budget = budget->FOuter) {
        const std::int64_t left = std::max<std::int64_t>(budget->FLimit - budget->FUsed, 0);
        room = room < 0 ? left : std::min(room, left);
    }
    return room;
}

void TReadBudget::NoteDefinitionAllocation(std::size_t ASize) noexcept
{
    tNotedDefinitionSize = ASize;
}

void TReadBudget::ChargeNotedDefinition()
{
    const std::size_t size = std::exchange(tNotedDefinitionSize, 0);
    if (tInnermostBudget)
        Charge(size + DefinitionOverhead);
}

} // namespace zorvane
