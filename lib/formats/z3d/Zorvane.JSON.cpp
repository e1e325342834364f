/*
 * Turns compact JSON text into indented text in one left-to-right pass, without parsing it into a
 * tree. BeautifyJSON gets the compact text from WriteJSON and hands it to BeautifyJSONText, whose
 * nesting depth NewLine turns into leading blanks.
 */
#include "Zorvane.JSON.h"

#include <algorithm>

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

constexpr std::size_t IndentWidth = 4;

void NewLine(std::string& AOut, std::size_t ADepth)
{
    AOut += '\n';
    AOut.append(ADepth * IndentWidth, ' ');
}

} // namespace

std::string BeautifyJSONText(std::string_view ACompact)
{
    std::string out;
    out.reserve(ACompact.size() + ACompact.size() / 2);
    std::size_t depth = 0;
    for (std::size_t i = 0; i < ACompact.size(); ++i) {
        const char c = ACompact[i];
        switch (c) {
        case '"': {
            // A string to its closing quote, escapes and all.
            std::size_t end = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string; the clamp below cuts an overshoot.
            while (end < ACompact.size() && ACompact[end] != '"')
                end += ACompact[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, ACompact.size());
            out.append(ACompact.substr(i, end - i));
            i = end - 1;
            break;
        }
        case '{':
        case '[':
            out += c;
            // Taking the closing bracket here leaves the depth alone and keeps the pair on one
            // line.
            if (i + 1 < ACompact.size() && ACompact[i + 1] == (c == '{' ? '}' : ']')) {
                out += ACompact[++i];
                break;
            }
            NewLine(out, ++depth);
            break;
        case '}':
        case ']':
            // At depth zero a decrement would wrap the unsigned count.
            NewLine(out, depth > 0 ? --depth : 0);
            out += c;
            break;
        case ',':
            out += c;
            NewLine(out, depth);
            break;
        case ':': out += ": "; break;
        default: out += c;
        }
    }
    return out;
}

std::string BeautifyJSON(TJSONValue AJsonObject)
{
    const std::string compact = WriteJSON(AJsonObject);
    if (compact.empty())
        throw fmx::Exception("BeautifyJSON: no JSON text to indent");
    return BeautifyJSONText(compact);
}

} // namespace zorvane
