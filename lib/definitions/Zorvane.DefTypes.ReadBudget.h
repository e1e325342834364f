#pragma once
// The memory one read of a model file may take, bounded by the bytes the file stores.
//
// A file's bytes can stand for far more memory than they take: a zlib stream inflates up to a
// thousand times, and three bytes of JSON ("{},") make a definition of several hundred bytes. A
// reader of outside bytes therefore starts a TReadBudget for what it read from outside (for a
// zipped body, the compressed bytes); while it lives, the memory the read takes on this
// thread is counted against it before it is taken: the inflated body, the parser's copies
// and stack, the JSON tree's arena, and every definition made (its instance and a share for
// its place in lists and indexes). A read that would pass the budget is refused as damaged
// with EReadBudgetExceeded instead. The budget of a read of S stored bytes is
//     min(ProcessLimit(), BytesPerStoredByte x S + BaseBytes),
// which keeps meshes readable with room to spare (a mesh counts some 10 bytes a stored byte
// as zipped BSON, as forms keep models, and 19 as zipped JSON) and any file's read below the
// process's limit. Budgets of nested reads stack: a charge counts against each of them, so a model asset
// read out of a package's archive keeps to the budget of the archive's compressed entry.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Fmx.Exceptions.h"

namespace zorvane {

// A read that would take more memory than its file's budget: the file is damaged or hostile.
FMX_DECLARE_EXCEPTION(EReadBudgetExceeded, fmx::Exception);

class TReadBudget {
public:
    static constexpr std::int64_t BytesPerStoredByte = 64;
    static constexpr std::int64_t BaseBytes = std::int64_t(32) << 20;
    static constexpr std::int64_t DefaultProcessLimit = std::int64_t(4) << 30;
    // Counted for each definition besides its instance: its heap when empty, its slot in its
    // parent's list and its entries in the indexes a read keeps.
    static constexpr std::size_t DefinitionOverhead = 192;

    // The most memory one read may take, whatever its size (process-wide).
    static std::int64_t ProcessLimit() noexcept;
    static void SetProcessLimit(std::int64_t AValue) noexcept;
    // The budget of a read of AStoredBytes bytes.
    static std::int64_t LimitFor(std::int64_t AStoredBytes) noexcept;

    // A budget for the reading this thread does until it is destroyed.
    explicit TReadBudget(std::int64_t AStoredBytes);
    ~TReadBudget();
    TReadBudget(const TReadBudget&) = delete;
    TReadBudget& operator=(const TReadBudget&) = delete;

    // Counts ABytes against every budget of this thread; raises EReadBudgetExceeded (and counts
    // nothing) when one of them would be passed. Nothing without a budget.
    static void Charge(std::size_t ABytes);
    // Gives back bytes charged before whose memory is free again.
    static void Release(std::size_t ABytes) noexcept;
    // How many bytes may still be charged on this thread; -1 without a budget.
    static std::int64_t Room() noexcept;

    std::int64_t Limit() const noexcept { return FLimit; }
    // Bytes counted now, and the most counted at once.
    std::int64_t Used() const noexcept { return FUsed; }
    std::int64_t Peak() const noexcept { return FPeak; }

    // Definitions made on this thread count their instance (see TCustomDef's allocation).
    static void NoteDefinitionAllocation(std::size_t ASize) noexcept;
    static void ChargeNotedDefinition();

private:
    std::int64_t FStored;
    std::int64_t FLimit;
    std::int64_t FUsed = 0;
    std::int64_t FPeak = 0;
    TReadBudget* FOuter;
};

// Bytes charged for memory that lives for part of a read (a buffer, a copy), given back when
// the holder goes.
class TReadCharge {
public:
    TReadCharge() noexcept = default;
    explicit TReadCharge(std::size_t ABytes) { Add(ABytes); }
    ~TReadCharge() { TReadBudget::Release(FBytes); }
    TReadCharge(const TReadCharge&) = delete;
    TReadCharge& operator=(const TReadCharge&) = delete;
    void Add(std::size_t ABytes)
    {
        TReadBudget::Charge(ABytes);
        FBytes += ABytes;
    }

private:
    std::size_t FBytes = 0;
};

} // namespace zorvane
