#pragma once
// Random edits of a JSON text, for sweeping readers with damaged documents: a character
// changed, a run cut out, a value replaced by one of a list, a piece of the text copied
// elsewhere. The random engine is seeded by the caller, so every run makes the same documents.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "Fmx.Exceptions.h"
#include "Zorvane.DefTypes.Json.h"

namespace zvtest {

// What a mutation puts in place of a value: values of the wrong kind, out of range or at the
// limits of the number forms, format texts, and the ordinals, ids, names and class names the
// readers look up.
inline constexpr const char* HostileValues[] = {"-1",
                                                "1e30",
                                                "\"x\"",
                                                "[]",
                                                "{}",
                                                "null",
                                                "70000",
                                                "4294967296",
                                                "2.5",
                                                "true",
                                                "NaN",
                                                "18446744073709551615",
                                                "-2147483649",
                                                "\"\"",
                                                "\"%\"",
                                                "\"%4g\"",
                                                "[{}]",
                                                "\"{0A1B2C3D}\"",
                                                "9",
                                                "80",
                                                "\"0 0 128 63\"",
                                                "\"0 1 2\"",
                                                "\"0 5 2 1 -7\"",
                                                "\"1e38 nan -0\"",
                                                "\"Values\"",
                                                "\"Body\"",
                                                "\"#body\"",
                                                "\"Knee\"",
                                                "\"Hips\"",
                                                "\"Skin\"",
                                                "\"TBehaviourDef\"",
                                                "\"Zorvane.DefTypes.TVertexGroupDef\"",
                                                "\"Zorvane.DefTypes.TSegmentDef\"",
                                                "\"Zorvane.DefTypes.TLightDef\"",
                                                "\"Zorvane.DefTypes.TCameraDef\"",
                                                "\"Zorvane.DefTypes.TJointDef\"",
                                                "\"Zorvane.DefTypes.TMeshInterpolatorDef\""};

inline void MutateDocument(std::string& text, std::mt19937& random, std::span<const char* const> values)
{
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
    case 0: text[at] = static_cast<char>(random() % 128); break;
    case 1: text.erase(at, 1 + random() % 20); break;
    case 2: {
        // The value after a ":", "[" or ",".
        const std::size_t start = text.find_first_of(":[,", at);
        const std::size_t end = start == std::string::npos ? start : text.find_first_of(",]}", start + 1);
        if (end != std::string::npos)
            text.replace(start + 1, end - start - 1, values[random() % values.size()]);
        break;
    }
    default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 200)); break;
    }
    if (text.empty())
        text = "{}";
}

// Mutates the document ACount times (one to three edits each) and hands every text that still
// parses to AReadAll, with the parsed object and a function that runs one read: a framework
// error is what a damaged document may raise, any other error fails the test. Answers how many
// texts parsed.
template <typename TReadAll>
int SweepMutatedDocuments(std::string_view ADocument, std::span<const char* const> AValues, std::uint32_t ASeed,
                          int ACount, TReadAll AReadAll)
{
    std::mt19937 random(ASeed);
    int parsed = 0;
    for (int n = 0; n < ACount; ++n) {
        std::string text(ADocument);
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits)
            MutateDocument(text, random, AValues);
        zorvane::TJSONObject object;
        try {
            object = zorvane::TJSONObject::Parse(text);
        } catch (const zorvane::EJSONParseError&) {
            continue;
        }
        ++parsed;
        const auto read = [&](auto&& body) {
            try {
                body();
            } catch (const fmx::Exception&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what() << " reading " << text;
            }
        };
        AReadAll(object.AsValue(), read);
    }
    return parsed;
}

} // namespace zvtest
