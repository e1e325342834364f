#pragma once
// The memory one read of a model file may take, bounded by the bytes the file stores and the
// bytes they unpack to.
//
// A file's bytes can stand for far more memory than they take: a zlib stream inflates up to a
// thousand times, and three bytes of JSON ("{},") make a definition of several hundred bytes. A
// reader of outside bytes therefore starts a TReadBudget for what it read from outside (for a
// zipped body, the compressed bytes); while it lives, the memory the read takes on this
// thread is counted against it before it is taken: the body (inflated or copied), the parser's
// copies and stack, the JSON tree's arena, every definition made (its instance and a share for
// its place in lists and indexes) and what definitions build from the values they read (vertex
// buffers, vertex maps, node properties). A read that would pass the budget is refused as
// damaged with EReadBudgetExceeded instead. The budget of a read of S stored bytes that unpack
// to U bytes (a zipped body inflated, a package's entry) is
//     min(ProcessLimit(), BaseBytes + BytesPerStoredByte x S + BytesPerUnpackedByte x U).
// What the engine writes counts at most 24 bytes for each byte of its text or BSON beyond a
// megabyte, however well it compresses (derived from what reading charges for each kind of
// token the writer writes: Zorvane.Z3D.ReadCost.h), and an unpacked byte is allowed that and
// itself (BytesPerUnpackedByte), so that it reads; a document of little else than empty objects
// counts some 160 and is refused, below 25,900 times its stored bytes plus 32 MiB (zlib inflates
// at most 1,032 times).
// Budgets of nested reads stack: a charge counts against each of them, so a model asset read
// out of a package's archive keeps to the budget of the archive's entry too.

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
    static constexpr std::int64_t BytesPerUnpackedByte = 25;
    static constexpr std::int64_t BaseBytes = std::int64_t(32) << 20;
    // The process's limit at start: a quarter of the machine's physical memory, at most this.
    static constexpr std::int64_t MaxDefaultProcessLimit = std::int64_t(4) << 30;
    // Counted for each definition besides its instance: its heap when empty, its slot in its
    // parent's list and its entries in the indexes a read keeps.
    static constexpr std::size_t DefinitionOverhead = 192;
    // Counted for each entry a read adds to an ordered dictionary (a mesh's vertex map, a
    // node's properties) besides its pair, which counts twice where the dictionary grows as the
    // entries come (a list growing by doubling holds up to twice its pairs) and once where it is
    // reserved for them at once: its index node with its copy of the key, and its bucket.
    static constexpr std::size_t DictionaryEntryOverhead = 96;

    // The most memory one read may take, whatever its size (process-wide): the default until
    // set, a setting below 0 counting as 0 (every read refused), INT64_MAX as none. Any thread,
    // and any unit's start-up, may ask and set it.
    static std::int64_t ProcessLimit() noexcept;
    static void SetProcessLimit(std::int64_t AValue) noexcept;
    static std::int64_t DefaultProcessLimit() noexcept;
    // The budget of a read of AStoredBytes bytes that unpack to AUnpackedBytes.
    static std::int64_t LimitFor(std::int64_t AStoredBytes, std::int64_t AUnpackedBytes = 0) noexcept;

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
    // Unpacked bytes (an inflated body, a package's entry) widen every budget of this thread;
    // their memory is charged by their holder. As they widen a budget by more than they take,
    // only the process's limit bounds them: UnpackRoom answers how many may come (-1 without a
    // budget), and RaiseExceeded refuses a read that would unpack more.
    static void CountUnpacked(std::int64_t ABytes) noexcept;
    static std::int64_t UnpackRoom() noexcept;
    // Raises the error of the budget of this thread with the least room.
    [[noreturn]] static void RaiseExceeded();

    // While it lives, this thread counts against budgets made after it only: the budgets of a
    // read in progress are set aside (a writer checking what it writes counts on its own).
    class TSetAside {
    public:
        TSetAside() noexcept;
        ~TSetAside();
        TSetAside(const TSetAside&) = delete;
        TSetAside& operator=(const TSetAside&) = delete;

    private:
        TReadBudget* FInnermost;
    };

    std::int64_t Limit() const noexcept { return FLimit; }
    // Bytes counted now, and the most counted at once.
    std::int64_t Used() const noexcept { return FUsed; }
    std::int64_t Peak() const noexcept { return FPeak; }

    // A definition's instance of ASize bytes, with its share of lists and indexes.
    static void ChargeDefinition(std::size_t ASize) { Charge(ASize + DefinitionOverhead); }
    // A dictionary entry: its pair of APairSize bytes, and AHeapBytes its key and value hold on
    // the heap (the key's counting twice).
    static void ChargeDictionaryEntry(std::size_t APairSize, std::size_t AKeyHeap, std::size_t AValueHeap)
    {
        Charge(2 * APairSize + DictionaryEntryOverhead + 2 * AKeyHeap + AValueHeap);
    }
    // The room of a dictionary reserved for ACount entries, pairs of APairSize bytes, charged
    // before it is reserved; what the keys and values hold on the heap counts as they come.
    static void ChargeReservedEntries(std::size_t ACount, std::size_t APairSize)
    {
        Charge(ACount * (APairSize + DictionaryEntryOverhead));
    }

private:
    [[noreturn]] void Raise() const;
    // The least room any budget of this thread leaves below the bound its member ABound holds.
    static std::int64_t LeastRoomBelow(std::int64_t TReadBudget::*ABound) noexcept;

    std::int64_t FStored;
    std::int64_t FUnpacked = 0;
    std::int64_t FCap;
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
