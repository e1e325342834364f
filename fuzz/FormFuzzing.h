#pragma once
// What the form targets do with an input: read it as form text into components and, when that
// succeeds, write them back. A form that is refused raises the framework's error, which is no
// finding. A reference that finds nothing costs that reference alone: the reader names it, on
// a line of the text, with its property and name cut to a readable length (a longer one, or a
// line outside the text, stops the run).
#include "Fmx.Streaming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

// AOnRead, when given, works on what was read before it is written back.
inline void ReadAndWriteForm(const std::uint8_t* AData, std::size_t ASize,
                             const std::function<void(fmx::TComponent&)>& AOnRead = {})
{
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    try {
        std::vector<fmx::TUnresolvedReference> unresolved;
        fmx::TObjectPtr<fmx::TComponent> root(fmx::ReadComponentFromText(text, nullptr, nullptr, &unresolved));
        if (!root)
            return;
        const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
        for (const fmx::TUnresolvedReference& reference : unresolved)
            if (reference.Line < 1 || reference.Line > lines || reference.Name.size() > 80 ||
                reference.Property.size() > 80)
                std::abort();
        if (AOnRead)
            AOnRead(*root);
        fmx::WriteComponentToText(root.get());
    } catch (const fmx::Exception&) {
    }
}
