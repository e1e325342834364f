#pragma once
// RapidJSON's writer with floats in the definitions' 15-digit text: the baseline of the JSON
// writing benchmarks, which must write the same bytes as the engine. (RapidJSON's own float
// text has the shortest digits that read back, a different text; the float text itself is
// measured against std::to_chars in bench_framework_numbers.)

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Json.h"

namespace zvbench {

class TFifteenDigitWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using Writer::Writer;
    bool Double(double value)
    {
        char buffer[fmx::FloatTextCapacity];
        return RawValue(buffer, static_cast<std::size_t>(zorvane::JSONFloatText(buffer, value) - buffer),
                        rapidjson::kNumberType);
    }
};

} // namespace zvbench
