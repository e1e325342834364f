/*
 * Expands a format string against a list of typed arguments and appends the result to a string.
 * AppendFormatArgs walks the format once, copying literal text and handling one specifier at a
 * time: it reads the index, flag, width and precision, takes an argument, writes it by the type
 * letter and then pads it. One argument cursor serves the specifiers, their "*" counts and the
 * index prefix, so the order of the reads decides which argument goes where. FormatArgs wraps this
 * for callers who want a new string.
 */
#include "Fmx.Format.h"

#include <cstring>

#include "Fmx.Exceptions.h"
#include "Fmx.Numbers.h"

namespace fmx {

namespace {

[[noreturn]] void RaiseInvalid(std::string_view format)
{
    std::string message = "Format '";
    message += format;
    message += "' invalid or incompatible with argument";
    throw EConvertError(std::move(message));
}

[[noreturn]] void RaiseMissing(std::string_view format)
{
    std::string message = "No argument for format '";
    message += format;
    message += "'";
    throw EConvertError(std::move(message));
}

// The argument as an unsigned number, negative values taken as their two's complement in
// the argument's own width (a 32-bit -1 is FFFFFFFF).
std::uint64_t AsUnsigned(const TFormatArg& arg)
{
    if (arg.Kind() == TFormatArg::TKind::UInt)
        return arg.AsUInt();
    const std::int64_t v = arg.AsInt();
    // The narrowing to 32 bits must come before the change to unsigned: converting the stored
    // 64-bit -1 directly would give sixteen F digits for a plain int.
    return arg.Wide() ? std::uint64_t(v) : std::uint64_t(std::uint32_t(std::int32_t(v)));
}

} // namespace

void AppendFormatArgs(std::string& out, std::string_view format, std::span<const TFormatArg> args)
{
    // The argument cursor. Taking an argument moves it on by one, an index sets it outright, and
    // later specifiers carry on from there: in "%1:s %s" the second specifier gets argument 2,
    // counted from 0.
    std::size_t next = 0;
    std::size_t i = 0;
    const std::size_t n = format.size();
    auto take = [&]() -> const TFormatArg& {
        if (next >= args.size())
            RaiseMissing(format);
        return args[next++];
    };
    // A number or "*" (taken from the arguments); -1 when absent.
    auto readCount = [&]() -> int {
        if (i < n && format[i] == '*') {
            ++i;
            const TFormatArg& arg = take();
            if (arg.Kind() != TFormatArg::TKind::Int && arg.Kind() != TFormatArg::TKind::UInt)
                RaiseInvalid(format);
            const std::int64_t v =
                arg.Kind() == TFormatArg::TKind::Int ? arg.AsInt() : std::int64_t(arg.AsUInt() & 0x7fffffff);
            // A negative "*" count becomes 0, because -1 is kept for "absent". The cap of 1048576
            // bounds the padding one specifier can ask for.
            return v < 0 ? 0 : int(std::min<std::int64_t>(v, 1 << 20));
        }
        if (i >= n || format[i] < '0' || format[i] > '9')
            return -1;
        int v = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
            // Capping at each digit keeps the product within an int however many digits follow: at
            // most 1048576 * 10 + 9.
            v = std::min(v * 10 + (format[i] - '0'), 1 << 20);
            ++i;
        }
        return v;
    };

    while (i < n) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        i = percent + 1;
        if (i >= n)
            RaiseInvalid(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index ":"]
        int width = readCount();
        // The number read above was an index if a colon follows and the width otherwise. After an
        // index, width goes back to -1 so that the flag and the real width are read next: "%2:-8s"
        // gives argument 2, left-aligned, width 8. An index past the list is caught by take.
        if (i < n && format[i] == ':') {
            if (width < 0)
                RaiseInvalid(format);
            next = std::size_t(width);
            ++i;
            width = -1;
        }
        bool left = false;
        if (width < 0) {
            if (i < n && format[i] == '-') {
                left = true;
                ++i;
            }
            width = readCount();
        }
        int precision = -1;
        if (i < n && format[i] == '.') {
            ++i;
            precision = readCount();
            // A "." with no number means precision 0, whereas no "." at all leaves -1 and so the
            // type's own default.
            if (precision < 0)
                precision = 0;
        }
        if (i >= n)
            RaiseInvalid(format);
        char type = format[i++];
        if (type >= 'A' && type <= 'Z')
            type = char(type + 32);

        // The value is taken after any "*" counts, so "%*.*f" consumes width, precision and value
        // in that order.
        const TFormatArg& arg = take();
        using K = TFormatArg::TKind;
        const K kind = arg.Kind();
        const std::size_t start = out.size();
        switch (type) {
        case 'd':
            if (kind == K::Int) {
                const std::int64_t v = arg.AsInt();
                if (v < 0)
                    out += '-';
                // Negating as unsigned also works for the lowest 64-bit value, which has no
                // positive counterpart in the signed type.
                AppendUnsigned(out, v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v), 10, precision);
            } else if (kind == K::UInt) {
                AppendUnsigned(out, arg.AsUInt(), 10, precision);
            } else {
                RaiseInvalid(format);
            }
            break;
        case 'u':
            if (kind != K::Int && kind != K::UInt)
                RaiseInvalid(format);
            AppendUnsigned(out, AsUnsigned(arg), 10, precision);
            break;
        case 'x':
            if (kind != K::Int && kind != K::UInt)
                RaiseInvalid(format);
            AppendUnsigned(out, AsUnsigned(arg), 16, precision);
            break;
        case 'p':
            if (kind != K::Pointer)
                RaiseInvalid(format);
            // Two hexadecimal digits per byte of a pointer; a precision in the format is ignored
            // here.
            AppendUnsigned(out, reinterpret_cast<std::uintptr_t>(arg.AsPointer()), 16, int(2 * sizeof(void*)));
            break;
        case 's': {
            std::string_view text;
            char c = 0;
            if (kind == K::String) {
                text = arg.AsString();
            } else if (kind == K::Char) {
                c = arg.AsChar();
                text = std::string_view(&c, 1);
            } else {
                RaiseInvalid(format);
            }
            if (precision >= 0 && std::size_t(precision) < text.size()) {
                // The limit counts bytes. If the cut lands on a continuation byte it moves back to
                // the lead byte and drops the whole character: precision 1 on a two-byte character
                // gives an empty text.
                std::size_t cut = std::size_t(precision);
                // Do not split a UTF-8 sequence.
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                    --cut;
                text = text.substr(0, cut);
            }
            out.append(text);
            break;
        }
        case 'f':
        case 'n':
            if (kind != K::Float)
                RaiseInvalid(format);
            AppendFixed(out, arg.AsFloat(), precision < 0 ? 2 : precision, type == 'n');
            break;
        case 'e':
            if (kind != K::Float)
                RaiseInvalid(format);
            AppendExponent(out, arg.AsFloat(), precision < 0 ? 15 : precision, 3);
            break;
        case 'g':
            if (kind != K::Float)
                RaiseInvalid(format);
            AppendFloat(out, arg.AsFloat(), precision < 0 ? 15 : precision);
            break;
        default: RaiseInvalid(format);
        }
        const std::size_t written = out.size() - start;
        // Width is a minimum, measured in bytes from start: 42 with width 5 gets three spaces, and
        // a longer text stays whole.
        if (width > 0 && written < std::size_t(width)) {
            const std::size_t pad = std::size_t(width) - written;
            if (left)
                out.append(pad, ' ');
            else
                out.insert(start, pad, ' ');
        }
    }
}

std::string FormatArgs(std::string_view format, std::span<const TFormatArg> args)
{
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    AppendFormatArgs(out, format, args);
    return out;
}

} // namespace fmx
