#pragma once
// Random edits of a JSON text, for sweeping readers with damaged documents: a character
// changed, a run cut out, a value replaced by one of a list, a piece of the text copied
// elsewhere. The random engine is seeded by the caller, so every run makes the same documents.

#include <random>
#include <span>
#include <string>

namespace zvtest {

inline void MutateDocument(std::string& text, std::mt19937& random, std::span<const char* const> values)
{
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
    case 0:
        text[at] = static_cast<char>(random() % 128);
        break;
    case 1:
        text.erase(at, 1 + random() % 20);
        break;
    case 2: {
        // The value after a ":", "[" or ",".
        const std::size_t start = text.find_first_of(":[,", at);
        const std::size_t end = start == std::string::npos ? start : text.find_first_of(",]}", start + 1);
        if (end != std::string::npos)
            text.replace(start + 1, end - start - 1, values[random() % values.size()]);
        break;
    }
    default:
        text.insert(at, text.substr(random() % text.size(), 1 + random() % 200));
        break;
    }
    if (text.empty())
        text = "{}";
}

} // namespace zvtest
