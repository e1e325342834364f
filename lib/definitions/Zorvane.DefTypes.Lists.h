#pragma once
// Owning lists of definitions that a definition keeps behind a pointer: none until the first
// add, so that its JSON form tells a list never made from an empty one.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Zorvane.DefTypes.Json.h"

namespace zorvane {

template <typename T>
using TOwnedDefList = std::vector<std::unique_ptr<T>>;

// The list, made empty when there is none yet.
template <typename T>
TOwnedDefList<T>& MakeList(std::unique_ptr<TOwnedDefList<T>>& AList)
{
    if (!AList)
        AList = std::make_unique<TOwnedDefList<T>>();
    return *AList;
}

// The list's own size and its members'; 0 without a list.
template <typename T>
std::int64_t ListSize(const TOwnedDefList<T>* AList)
{
    if (!AList)
        return 0;
    std::int64_t size = static_cast<std::int64_t>(sizeof(*AList));
    for (const auto& item : *AList)
        size += item->GetSize();
    return size;
}

// The members' objects as an array under AKey; nothing without a list.
template <typename T>
void WriteList(TJSONObjectRef AObject, std::string_view AKey, const TOwnedDefList<T>* AList)
{
    if (!AList)
        return;
    TJSONArrayRef array = AObject.AddArray(AKey, static_cast<std::uint32_t>(AList->size()));
    for (const auto& item : *AList)
        array.Add(item->ToJSON());
}

} // namespace zorvane
