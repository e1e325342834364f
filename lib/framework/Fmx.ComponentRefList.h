#pragma once
// A list of components the holder refers to but does not own (joints below a joint, meshes an
// armature skins, the interpolators a skeleton drives): a TComponentRef per entry, so that an
// entry leaves the list by itself as its component is freed. The holder may pass a callback,
// run after the entry left, with the component going still whole (see TComponentRef).
//
// The list stays where it was made (its entries' callbacks know it): it is neither copied nor
// moved. Reading it while a callback runs sees the entry gone already.
//
// A map keyed by component (or holding components among other values) keeps plain pointers and
// one of these lists beside it, whose callback takes the freed component's entries out: a
// TComponentRef moved out of a map's slot takes its callback along, and the reference moved in
// after it would be left without one.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Fmx.Classes.h"

namespace fmx {

template <class T>
class TComponentRefList {
public:
    using TRef = TComponentRef<T>;

    TComponentRefList() = default;
    explicit TComponentRefList(std::function<void(T*)> AOnRemoved) : FAfterRemoval(std::move(AOnRemoved)) {}
    TComponentRefList(const TComponentRefList&) = delete;
    TComponentRefList& operator=(const TComponentRefList&) = delete;

    std::size_t size() const noexcept { return FItems.size(); }
    bool empty() const noexcept { return FItems.empty(); }
    T* operator[](std::size_t AIndex) const noexcept { return FItems[AIndex].Get(); }
    // Walking the list reads the components (as T*); a walk whose steps may free entries walks
    // Items() instead.
    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

    // Appends the component (none, or one already being freed, is not taken); the same
    // component twice is the holder's concern.
    void Add(T* AValue)
    {
        if (AValue == nullptr)
            return;
        FItems.emplace_back([this](T* AGone) { Removed(AGone); });
        FItems.back().Set(AValue);
        if (FItems.back().Get() == nullptr)
            FItems.pop_back();
    }
    // Appends the component unless it is listed already; answers whether it is listed now (not
    // for none, nor for a component already being freed).
    bool Include(T* AValue)
    {
        if (!Contains(AValue))
            Add(AValue);
        return Contains(AValue);
    }
    bool Contains(const T* AValue) const noexcept { return IndexOf(AValue) >= 0; }
    std::ptrdiff_t IndexOf(const T* AValue) const noexcept
    {
        if (AValue == nullptr)
            return -1;
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].Get() == AValue)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    // Lets go of every entry of the component (no callback: the holder chose it).
    void Remove(const T* AValue)
    {
        std::erase_if(FItems, [AValue](const TRef& ARef) { return ARef.Get() == AValue; });
    }
    void Clear() noexcept { FItems.clear(); }
    // The components, in the list's order, as they are now.
    std::vector<T*> Items() const
    {
        std::vector<T*> items;
        items.reserve(FItems.size());
        for (const TRef& item : FItems)
            items.push_back(item.Get());
        return items;
    }

private:
    void Removed(T* AGone)
    {
        // The entry that was cleared is the one that reads none (a freed component leaves no
        // other behind: each entry is taken out as it is cleared).
        const auto cleared = std::find_if(FItems.begin(), FItems.end(), [](const TRef& ARef) { return !ARef.Get(); });
        if (cleared != FItems.end())
            FItems.erase(cleared);
        // A copy: the callback may free the holder, the list with it.
        if (const std::function<void(T*)> afterRemoval = FAfterRemoval)
            afterRemoval(AGone);
    }

    // Each entry's callback is Removed on this list.
    std::vector<TRef> FItems;
    std::function<void(T*)> FAfterRemoval;
};

} // namespace fmx
