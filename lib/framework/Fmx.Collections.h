#pragma once
// Containers the engine needs beyond the standard ones.
//
// TOrderedDictionary keeps its pairs in insertion order (so that anything written from it is
// deterministic) and tells a listener about every value that leaves it: on Remove, Clear,
// replacement by AddOrSetValue and destruction (cnRemoved), on ExtractPair (cnExtracted); and
// about every value that enters (cnAdded). An owning dictionary is simply one whose values are
// std::unique_ptr; the notification runs before the value is destroyed. The dictionary is
// consistent when the listener runs, so the listener may use it.
//
// TStringList is a list of strings that can be kept sorted (with binary search) and compared
// with or without regard to ASCII case.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Log.h"

namespace fmx {

enum class TCollectionNotification { cnAdded, cnExtracted, cnRemoved };

template <typename K, typename V, typename Hash = std::hash<K>, typename Equal = std::equal_to<K>>
class TOrderedDictionary {
public:
    using TPair = std::pair<K, V>;
    using TValueNotify = std::function<void(const V& value, TCollectionNotification action)>;
    using TKeyNotify = std::function<void(const K& key, TCollectionNotification action)>;

    TValueNotify OnValueNotify;
    TKeyNotify OnKeyNotify;

    TOrderedDictionary() = default;
    TOrderedDictionary(const TOrderedDictionary&) = delete;
    TOrderedDictionary& operator=(const TOrderedDictionary&) = delete;
    ~TOrderedDictionary()
    {
        // A clearing under way (a listener destroyed the dictionary, its owner freed) ends, and
        // hands over the values it had not told yet: they are told here.
        for (TClearing* clearing = std::exchange(FClearing, nullptr); clearing != nullptr; clearing = clearing->Outer) {
            clearing->Destroyed = true;
            for (; clearing->Next < clearing->Items.size(); ++clearing->Next)
                FItems.push_back(std::move(clearing->Items[clearing->Next]));
        }
        // A destructor must not throw: a failing listener is logged.
        try {
            Clear();
        } catch (const std::exception& e) {
            Log::d("TOrderedDictionary: value notification raised: %s", e.what());
        }
    }

    std::size_t Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.empty(); }
    // Room for that many pairs without growing.
    void Reserve(std::size_t count)
    {
        FItems.reserve(count);
        FIndex.reserve(count);
    }

    // Raises EListError "Duplicates not allowed" when the key is present.
    void Add(const K& key, V value)
    {
        if (FIndex.count(key))
            throw EListError(SDuplicatesNotAllowed);
        FIndex.emplace(key, FItems.size());
        FItems.emplace_back(key, std::move(value));
        Notify(FItems.back().first, FItems.back().second, TCollectionNotification::cnAdded);
    }
    // Replaces the value of a present key in place (keeping its position; the old value is
    // notified as removed), else adds the pair at the end.
    void AddOrSetValue(const K& key, V value)
    {
        auto it = FIndex.find(key);
        if (it == FIndex.end()) {
            Add(key, std::move(value));
            return;
        }
        V old = std::exchange(FItems[it->second].second, std::move(value));
        if (OnValueNotify)
            OnValueNotify(old, TCollectionNotification::cnRemoved);
        // The listener may have removed the key meanwhile.
        if (const V* current = Find(key); current != nullptr && OnValueNotify)
            OnValueNotify(*current, TCollectionNotification::cnAdded);
    }
    bool ContainsKey(const K& key) const { return FIndex.count(key) != 0; }
    V* Find(const K& key)
    {
        auto it = FIndex.find(key);
        return it == FIndex.end() ? nullptr : &FItems[it->second].second;
    }
    const V* Find(const K& key) const
    {
        auto it = FIndex.find(key);
        return it == FIndex.end() ? nullptr : &FItems[it->second].second;
    }
    bool TryGetValue(const K& key, V& value) const
    {
        const V* found = Find(key);
        if (found)
            value = *found;
        return found != nullptr;
    }
    // Raises EListError "Item not found" for a missing key.
    V& Items(const K& key)
    {
        V* found = Find(key);
        if (!found)
            throw EListError("Item not found");
        return *found;
    }
    const V& Items(const K& key) const { return const_cast<TOrderedDictionary*>(this)->Items(key); }
    // Position of a key in insertion order, -1 when absent.
    std::ptrdiff_t IndexOf(const K& key) const
    {
        auto it = FIndex.find(key);
        return it == FIndex.end() ? -1 : std::ptrdiff_t(it->second);
    }

    // Removes the pair (nothing when absent); answers whether it was there.
    bool Remove(const K& key) { return Take(key, TCollectionNotification::cnRemoved, nullptr); }
    // Removes the pair and hands its value over without a removal notification.
    bool ExtractPair(const K& key, V& value) { return Take(key, TCollectionNotification::cnExtracted, &value); }
    // Every value is notified even when the listener raises for one; the first error is
    // raised again afterwards. A listener may destroy the dictionary (a handler freeing its
    // owner): the clearing ends there, and the destruction tells the values not told yet.
    void Clear()
    {
        TClearing clearing{std::move(FItems), FClearing};
        FItems.clear();
        FIndex.clear();
        FClearing = &clearing;
        std::exception_ptr error;
        while (!clearing.Destroyed && clearing.Next < clearing.Items.size()) {
            const TPair& item = clearing.Items[clearing.Next++];
            try {
                Notify(item.first, item.second, TCollectionNotification::cnRemoved);
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
        }
        if (!clearing.Destroyed)
            FClearing = clearing.Outer;
        if (error)
            std::rethrow_exception(error);
    }

    // Insertion order.
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    const TPair& At(std::size_t index) const { return FItems.at(index); }
    std::vector<K> Keys() const
    {
        std::vector<K> keys;
        keys.reserve(FItems.size());
        for (const TPair& item : FItems)
            keys.push_back(item.first);
        return keys;
    }

private:
    void Notify(const K& key, const V& value, TCollectionNotification action)
    {
        if (OnKeyNotify)
            OnKeyNotify(key, action);
        if (OnValueNotify)
            OnValueNotify(value, action);
    }
    bool Take(const K& key, TCollectionNotification action, V* out)
    {
        auto it = FIndex.find(key);
        if (it == FIndex.end())
            return false;
        const std::size_t index = it->second;
        FIndex.erase(it);
        TPair item = std::move(FItems[index]);
        FItems.erase(FItems.begin() + std::ptrdiff_t(index));
        for (auto& entry : FIndex)
            if (entry.second > index)
                --entry.second;
        Notify(item.first, item.second, action);
        if (out)
            *out = std::move(item.second);
        return true;
    }

    // A Clear under way: the pairs it took, how many it told, the one it runs inside of.
    struct TClearing {
        std::vector<TPair> Items;
        TClearing* Outer = nullptr;
        std::size_t Next = 0;
        bool Destroyed = false;
    };

    std::vector<TPair> FItems;
    std::unordered_map<K, std::size_t, Hash, Equal> FIndex;
    TClearing* FClearing = nullptr;
};

// ASCII case-insensitive comparison helpers (the engine's identifiers are ASCII).
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
// The text with A to Z made a to z; every other byte as it is.
std::string LowerCase(std::string_view text);
// The text without the characters of code 32 and below at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;

// Hash and equality for maps keyed by names without regard to case; a lookup may pass a
// std::string_view without making a string.
struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};
struct TTextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;
    TStringList(bool sorted, bool caseSensitive) : FSorted(sorted), FCaseSensitive(caseSensitive) {}

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }

    std::size_t Count() const { return FItems.size(); }
    const std::string& operator[](std::size_t index) const { return FItems.at(index); }
    const std::string& Strings(std::size_t index) const { return FItems.at(index); }
    // A sorted list inserts in order; a duplicate is ignored, accepted or raises EListError
    // "Duplicates not allowed" as Duplicates says (only sorted lists check). Answers the index.
    std::ptrdiff_t Add(std::string value);
    // Unsorted lists only (raises EListError on a sorted one).
    void Insert(std::size_t index, std::string value);
    void Delete(std::size_t index);
    void Clear() { FItems.clear(); }
    std::ptrdiff_t IndexOf(std::string_view value) const;
    // Sorted lists: binary search; `index` receives the position found or where it would go.
    bool Find(std::string_view value, std::size_t& index) const;
    void Sort();

    // Lines joined with CR LF after each; setting splits at CR LF, LF or CR (no empty last line
    // from a trailing break).
    std::string Text() const;
    void SetText(std::string_view text);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    int Compare(std::string_view a, std::string_view b) const;

    std::vector<std::string> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

} // namespace fmx
