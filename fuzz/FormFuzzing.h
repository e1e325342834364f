#pragma once
// What the form targets do with an input: read it as form text into components and, when that
// succeeds, write them back. A form that is refused raises the framework's error, which is no
// finding.
#include "Fmx.Streaming.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// AOnRead, when given, works on what was read before it is written back.
inline void ReadAndWriteForm(const std::uint8_t* AData, std::size_t ASize,
                             const std::function<void(fmx::TComponent&)>& AOnRead = {})
{
    try {
        fmx::TObjectPtr<fmx::TComponent> root(
            fmx::ReadComponentFromText(std::string_view(reinterpret_cast<const char*>(AData), ASize)));
        if (!root)
            return;
        if (AOnRead)
            AOnRead(*root);
        fmx::WriteComponentToText(root.get());
    } catch (const fmx::Exception&) {
    }
}
