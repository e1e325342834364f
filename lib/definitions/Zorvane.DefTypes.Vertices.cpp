#include "Zorvane.DefTypes.Vertices.h"

#include <algorithm>

namespace zorvane {

void TVertexIndexMap::AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent)
{
    if (std::vector<std::uint32_t>* indices = Find(AOriginal)) {
        if (std::find(indices->begin(), indices->end(), ACurrent) == indices->end())
            indices->push_back(ACurrent);
        return;
    }
    Add(AOriginal, std::vector<std::uint32_t>{ACurrent});
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap)
{
    if (AMap == this)
        return;
    Clear();
    if (!AMap)
        return;
    for (const auto& [original, indices] : *AMap)
        Add(original, indices);
}

} // namespace zorvane
