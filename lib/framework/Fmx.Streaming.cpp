/*
 * Turns component trees into an indented text form and back. Reading works one token ahead,
 * creates or fills components line by line and keeps references to other components by name until
 * the whole text is read; they are set then, the components get their Loaded call, and names still
 * open are looked up once more. Because a setter or a Loaded may free what is being read, life
 * watches guard objects across such calls, and a failed read frees what it created. Writing walks
 * properties, defined data and children into one string, leaving out references that the reader
 * could not find again.
 */
#include "Fmx.Streaming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"
#include "Fmx.Resources.h"
#include "Fmx.ScopeGuard.h"

namespace fmx {

namespace {

// Texts the reader raises from more than one place.
constexpr std::string_view SLineMessage = "Line %d: %s";
constexpr std::string_view SUnpairedSurrogate = "Invalid character code: unpaired surrogate";
constexpr std::string_view SUnterminatedList = "Unterminated list";
constexpr std::string_view SUnknownProperty = "Unknown property %s of %s";
constexpr std::string_view SPropertyNotReadable = "Property %s of type %s cannot be read from a form";
constexpr std::string_view SInvalidValue = "'%s' is not a valid %s value (%s)";
constexpr std::string_view SReadingData = "Reading %s";
constexpr std::string_view SFreedWhileRead = "%s was freed while it was read";
constexpr std::string_view SUnresolvedReference = "Unresolved reference to '%s' in property %s";

// A name, path or number of a form may be any length: a message quotes the first characters of
// each, never the whole (a path of 150 KB would make a message of 150 KB).
constexpr std::size_t ReadableLength = 80;

// Returns a text of up to 80 bytes whole and cuts a longer one to at most 77 bytes plus "...", so
// the result stays within 80. The length counts bytes, not characters.
std::string Readable(std::string_view AText)
{
    if (AText.size() <= ReadableLength)
        return std::string(AText);
    std::size_t cut = ReadableLength - 3;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. While the first byte to be dropped is
    // one of them, the cut moves back to the start of that character, so the message stays valid
    // UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character
    return std::string(AText.substr(0, cut)) + "...";
}

// The reader's messages, whatever put them together (the reader, the component model a line
// ran): each word (a run of characters between blanks, quotes, parentheses and commas) cut to
// a readable length, and the line in front.
std::string LineMessage(int ALine, std::string_view AMessage)
{
    constexpr std::string_view separators = " \t\r\n'(),";
    std::string text;
    std::size_t at = 0;
    while (at < AMessage.size()) {
        const std::size_t word = AMessage.find_first_not_of(separators, at);
        // Copies the separators in front of the word unchanged. When only separators are left,
        // word is npos and the minimum limits the copy to the end of the message.
        text += AMessage.substr(at, std::min(word, AMessage.size()) - at);
        if (word == std::string_view::npos)
            break;
        // A word that runs to the end of the message has no separator behind it; npos then becomes
        // the message's size.
        const std::size_t end = std::min(AMessage.find_first_of(separators, word), AMessage.size());
        text += Readable(AMessage.substr(word, end - word));
        at = end;
    }
    return Format(SLineMessage, ALine, text);
}

// ---------------------------------------------------------------------------------------
// Tokens of the text form

enum class TTok : std::uint8_t { Eof, Symbol, Ident, String, Integer, Float, Binary };

// One token; Kind tells which of the other fields hold something. Line is where the token starts,
// which matters for binary data that runs over several lines.
struct TToken {
    TTok Kind = TTok::Eof;
    char Symbol = 0;
    std::string Text; // identifier, decoded string, number text
    std::int64_t Int = 0;
    double Float = 0.0;
    std::vector<std::uint8_t> Bytes;
    int Line = 1;
};

// Tests ASCII letters by range, independent of the locale. A byte of a UTF-8 sequence is no
// identifier start, so outside strings such a byte ends in the invalid character error of Next.
bool IsIdentStart(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Appends one code point as one to four UTF-8 bytes. The caller must have ruled out surrogates and
// codes above 0x10FFFF, as ReadString does. For example 0x20AC takes the three-byte branch and
// gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A tokenizer with one token of look-ahead: Token() is the current, not yet consumed token and
// Next() replaces it. A reference to the token therefore shows the new contents after Next(), and
// callers copy the text they still need before moving on.
class TParser {
public:
    // Keeps only a view: the text must outlive the parser.
    explicit TParser(std::string_view text) : FText(text) {}

    const TToken& Token() const noexcept { return FToken; }
    int Line() const noexcept { return FToken.Line; }

    [[noreturn]] void Error(std::string_view message) const { throw EParserError(LineMessage(FToken.Line, message)); }

    bool IsSymbol(char c) const noexcept { return FToken.Kind == TTok::Symbol && FToken.Symbol == c; }
    bool IsKeyword(std::string_view word) const noexcept
    {
        return FToken.Kind == TTok::Ident && SameText(FToken.Text, word);
    }

    // Checks the current token and moves past it. On a mismatch it raises before moving, so the
    // message describes the offending token and its line.
    void ExpectSymbol(char c)
    {
        if (!IsSymbol(c))
            Error(Format("'%s' expected but %s found", std::string(1, c), Describe()));
        Next();
    }

    std::string ExpectIdent(std::string_view what)
    {
        if (FToken.Kind != TTok::Ident)
            Error(Format("%s expected but %s found", what, Describe()));
        // Copied first, because Next() overwrites the token.
        std::string text = FToken.Text;
        Next();
        return text;
    }

    std::string Describe() const
    {
        switch (FToken.Kind) {
        case TTok::Eof: return "end of text";
        case TTok::Symbol: return Format("'%s'", std::string(1, FToken.Symbol));
        case TTok::Ident: return Format("'%s'", FToken.Text);
        case TTok::String: return "a string";
        case TTok::Integer:
        case TTok::Float: return Format("number %s", FToken.Text);
        case TTok::Binary: return "binary data";
        }
        return "?";
    }

    void Next()
    {
        SkipBlanks();
        // A fresh token has the kind Eof, so at the end of the text nothing more needs setting,
        // and further calls keep giving Eof.
        FToken = TToken();
        // Taken after the blanks are skipped, so the line is that of the token and not that of the
        // one before it.
        FToken.Line = FLine;
        if (FPos >= FText.size())
            return;
        const char c = FText[FPos];
        if (IsIdentStart(c)) {
            ReadIdent();
        } else if (IsDigit(c) || (c == '-' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
            ReadNumber();
        } else if (c == '-' && FPos + 1 < FText.size() && IsIdentStart(FText[FPos + 1])) {
            // A minus before a letter belongs to the name, which is how "-INF" becomes one
            // identifier. The sign is skipped for ReadIdent and put back in front of its text.
            ++FPos;
            ReadIdent();
            FToken.Text.insert(0, "-");
        } else if (c == '$') {
            ReadHex();
        } else if (c == '\'' || c == '#') {
            ReadString();
        } else if (c == '{') {
            ReadBinary();
        } else if (std::string_view("=:[](),<>+.").find(c) != std::string_view::npos) {
            FToken.Kind = TTok::Symbol;
            FToken.Symbol = c;
            ++FPos;
        } else {
            Error(Format("Invalid character '%s' (code %d)", std::string(1, c),
                         static_cast<int>(static_cast<unsigned char>(c))));
        }
    }

private:
    void SkipBlanks()
    {
        // The comparison needs the unsigned cast: where char is signed, the bytes of UTF-8
        // sequences are negative and would be skipped as blanks. Control characters count as
        // blanks, too.
        while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= ' ') {
            if (FText[FPos] == '\n')
                ++FLine;
            ++FPos;
        }
    }

    void ReadIdent()
    {
        const std::size_t start = FPos;
        for (;;) {
            while (FPos < FText.size() && (IsIdentStart(FText[FPos]) || IsDigit(FText[FPos])))
                ++FPos;
            // A dotted name ("Position.X", "Form2.Button1") is one token.
            if (FPos + 1 < FText.size() && FText[FPos] == '.' && IsIdentStart(FText[FPos + 1])) {
                // Only a dot followed by a letter or underscore continues the name. In "A.1" the
                // identifier ends at "A" and the dot becomes a symbol of its own.
                ++FPos;
                continue;
            }
            break;
        }
        FToken.Kind = TTok::Ident;
        FToken.Text = std::string(FText.substr(start, FPos - start));
    }

    // Collects the characters that may belong to a number and leaves the judgement to the
    // conversion: "1.2.3" is gathered as one text, which the conversion then turns down. A dot
    // without a digit behind it is not taken, so "5." gives the integer 5 and a separate dot.
    void ReadNumber()
    {
        const std::size_t start = FPos;
        bool isFloat = false;
        if (FText[FPos] == '-')
            ++FPos;
        while (FPos < FText.size()) {
            const char c = FText[FPos];
            if (IsDigit(c)) {
                ++FPos;
            } else if (c == '.' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1])) {
                isFloat = true;
                ++FPos;
            } else if ((c == 'e' || c == 'E') && FPos + 1 < FText.size() &&
                       (IsDigit(FText[FPos + 1]) || FText[FPos + 1] == '-' || FText[FPos + 1] == '+')) {
                isFloat = true;
                // Passes the "e" together with the digit or sign after it. A sign is thus accepted
                // only straight after the exponent letter, as in "1e-5".
                FPos += 2;
            } else {
                break;
            }
        }
        FToken.Text = std::string(FText.substr(start, FPos - start));
        if (isFloat) {
            FToken.Kind = TTok::Float;
            if (!TryStrToFloat(FToken.Text, FToken.Float))
                Error(Format("Invalid number %s", FToken.Text));
        } else {
            FToken.Kind = TTok::Integer;
            if (!TryStrToInt64(FToken.Text, FToken.Int))
                Error(Format("Integer %s out of range", FToken.Text));
        }
    }

    void ReadHex()
    {
        // The token text keeps the "$": the conversion needs it to read the digits as hexadecimal,
        // and ReadFloatText tells hexadecimal numbers apart by it.
        const std::size_t start = FPos++; // the "$"
        while (FPos < FText.size() && HexDigitValue(FText[FPos]) >= 0)
            ++FPos;
        FToken.Kind = TTok::Integer;
        FToken.Text = std::string(FText.substr(start, FPos - start));
        std::uint64_t value = 0;
        if (!TryStrToUInt64(FToken.Text, value))
            Error(Format("Invalid hexadecimal number %s", FToken.Text));
        // Keeps the 64 bits as they are, so $FFFFFFFFFFFFFFFF becomes -1. Whether the value suits
        // the property is checked later against its type.
        FToken.Int = static_cast<std::int64_t>(value);
    }

    // Reads a run of quoted pieces and #codes that touch each other as one string: 'a'#10'b' gives
    // a, a line feed and b. A blank ends the token, and only a "+" then joins the next string to
    // it (see ReadStringValue).
    void ReadString()
    {
        FToken.Kind = TTok::String;
        std::string& out = FToken.Text;
        std::uint32_t pendingHigh = 0; // a UTF-16 high surrogate waiting for its partner
        for (;;) {
            if (FPos >= FText.size())
                break;
            const char c = FText[FPos];
            if (c == '\'') {
                if (pendingHigh != 0)
                    Error(SUnpairedSurrogate);
                ++FPos;
                for (;;) {
                    // A quoted piece may not run over a line end. A missing quote is thus reported
                    // in its own line instead of swallowing the lines below it.
                    if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r')
                        Error("Unterminated string");
                    if (FText[FPos] == '\'') {
                        // A doubled quote stands for one quote character, so 'it''s' gives it's.
                        // In '' the second quote has no third behind it and closes an empty
                        // string.
                        if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
                            out += '\'';
                            FPos += 2;
                            continue;
                        }
                        ++FPos;
                        break;
                    }
                    out += FText[FPos++];
                }
            } else if (c == '#') {
                // Decimal digits or "$" and hexadecimal ones.
                const std::size_t codeStart = ++FPos;
                if (FPos < FText.size() && FText[FPos] == '$') {
                    ++FPos;
                    while (FPos < FText.size() && HexDigitValue(FText[FPos]) >= 0)
                        ++FPos;
                } else {
                    while (FPos < FText.size() && IsDigit(FText[FPos]))
                        ++FPos;
                }
                std::uint64_t code = 0;
                // Fails for a "#" without digits as well as for a code above the last Unicode code
                // point.
                if (!TryStrToUInt64(FText.substr(codeStart, FPos - codeStart), code) || code > 0x10FFFF)
                    Error("Invalid character code");
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (pendingHigh != 0)
                        Error(SUnpairedSurrogate);
                    // The high half of a pair is only remembered. The code after it must be the
                    // low half; a quote, another code or the end of the string in between raises
                    // an error.
                    pendingHigh = static_cast<std::uint32_t>(code);
                    continue;
                }
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    if (pendingHigh == 0)
                        Error(SUnpairedSurrogate);
                    // Joins the two halves. For #55357#56832 (0xD83D, 0xDE00) this is 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600, written as one four-byte character.
                    code = 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00);
                    pendingHigh = 0;
                } else if (pendingHigh != 0) {
                    Error(SUnpairedSurrogate);
                }
                AppendUtf8(out, static_cast<std::uint32_t>(code));
            } else {
                break;
            }
        }
        if (pendingHigh != 0)
            Error(SUnpairedSurrogate);
    }

    // Reads hexadecimal digits up to the closing brace, two for each byte. Blanks and line breaks
    // may stand anywhere, even between the two digits of a byte.
    void ReadBinary()
    {
        ++FPos;
        FToken.Kind = TTok::Binary;
        // The first digit of a byte waiting for its second, or -1 between bytes. For "3F" it holds
        // 3 until F arrives, and 3 * 16 + 15 gives 63.
        int high = -1;
        for (;;) {
            if (FPos >= FText.size())
                Error("Unterminated binary value");
            const char c = FText[FPos++];
            if (c == '}')
                break;
            // Lines are counted here because the braces bypass SkipBlanks; without it every later
            // message would name too small a line.
            if (c == '\n')
                ++FLine;
            if (static_cast<unsigned char>(c) <= ' ')
                continue;
            const int digit = HexDigitValue(c);
            if (digit < 0)
                Error(Format("Invalid character '%s' in binary value", std::string(1, c)));
            if (high < 0) {
                high = digit;
            } else {
                FToken.Bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0)
            Error("Binary value with an odd number of digits");
    }

    std::string_view FText;
    std::size_t FPos = 0;
    int FLine = 1;
    TToken FToken;
};

// Keeps the list of components a reader made, dropping those freed meanwhile.
class TReaderTracker final : public TComponent {
public:
    TReaderTracker() : TComponent(nullptr) {}

    // Asks the component to tell the tracker when it is freed. Created keeps the order of creation
    // for freeing in reverse, and Alive answers IsAlive by address alone, without touching an
    // object that may be gone.
    void Track(TComponent* component)
    {
        Created.push_back(component);
        Alive.insert(component);
        component->FreeNotification(this);
    }
    bool IsAlive(const TComponent* component) const { return Alive.contains(component); }
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        // Other components than the tracked ones may be announced here as well; the erase from
        // Alive filters them and spares the search through the vector.
        if (Operation == TOperation::opRemove && Alive.erase(AComponent) > 0)
            Created.erase(std::remove(Created.begin(), Created.end(), AComponent), Created.end());
    }
    // Lets go of the components quietly (they are not told about the tracker), the last made
    // first: each link is then the last of the tracker's.
    void Release()
    {
        for (auto it = Created.rbegin(); it != Created.rend(); ++it)
            (*it)->RemoveFreeNotification(this);
        Created.clear();
        Alive.clear();
    }

    std::vector<TComponent*> Created;
    std::unordered_set<const TComponent*> Alive;
};

// A name for messages: the component's own name where it has one, else the name path of the
// object.
std::string Describe(const TPersistent* instance)
{
    if (auto* component = dynamic_cast<const TComponent*>(instance))
        if (!component->Name().empty())
            return component->Name();
    return instance->GetNamePath();
}

// FindNestedComponent, telling whether the path began at a global component.
TComponent* FindPath(TComponent* ARoot, std::string_view APath, bool* AViaGlobal)
{
    if (AViaGlobal != nullptr)
        *AViaGlobal = false;
    if (ARoot == nullptr)
        return nullptr;
    std::size_t dot = APath.find('.');
    const std::string_view first = APath.substr(0, dot);
    if (first.empty())
        return nullptr;
    // The root's own name comes first, then a part of the root, and only then a global component.
    // With a root Form1, "Form2.Button1" finds no part Form2, so it takes the global Form2 and
    // looks for Button1 in it.
    TComponent* found = SameText(ARoot->Name(), first) ? ARoot : ARoot->FindPart(first);
    if (found == nullptr) {
        found = FindGlobalComponent(first);
        if (AViaGlobal != nullptr)
            *AViaGlobal = found != nullptr;
    }
    // On each round dot is the place of the first dot in what is left of APath. When it is npos
    // the last segment has been looked up; a segment that finds nothing ends the walk with null.
    while (found != nullptr && dot != std::string_view::npos) {
        APath.remove_prefix(dot + 1);
        dot = APath.find('.');
        found = found->FindPart(APath.substr(0, dot));
    }
    return found;
}

} // namespace

namespace {

// The counterpart of ReadString. A line feed between a and b gives 'a'#10'b', with the quotes
// closed before the code and opened again after it, and it's gives 'it''s'.
std::string QuotedString(std::string_view text)
{
    // Printable characters (and all bytes of UTF-8 sequences) go between quotes; control
    // characters as #codes.
    std::string out;
    bool inQuotes = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            if (inQuotes) {
                out += '\'';
                inQuotes = false;
            }
            out += '#';
            out += std::to_string(byte);
            continue;
        }
        if (!inQuotes) {
            out += '\'';
            inQuotes = true;
        }
        if (c == '\'')
            out += '\'';
        out += c;
    }
    if (inQuotes)
        out += '\'';
    // An empty text needs its two quotes, or the property would be written without a value.
    if (out.empty())
        out = "''";
    return out;
}

// NAN, INF and -INF are written as the words that ReadFloatText accepts. A whole number comes out
// without a decimal point, 5.0 as "5", which is why the reader takes integer tokens for float
// properties.
std::string FloatText(double value, bool single)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buffer[64];
    // The shortest text that reads back to the same value of the property's precision.
    const auto result = single ? std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(value))
                               : std::to_chars(buffer, buffer + sizeof(buffer), value);
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    return std::string(buffer, result.ptr);
}

// A value in the form's syntax, but a string as it is (the writer quotes it).
std::string ValueText(const TValue& value)
{
    const TTypeInfo* type = value.TypeInfo();
    switch (value.Kind()) {
    case TTypeKind::tkFloat: return FloatText(value.AsExtended(), type->FloatType() == TFloatType::Single);
    case TTypeKind::tkEnumeration: return type->EnumName(value.AsOrdinal());
    case TTypeKind::tkSet: return type->SetText(static_cast<std::uint64_t>(value.AsOrdinal()), ", ");
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
        // A named constant goes before a number: when the type has a table of names and the value
        // is in it, its name is the text.
        const std::int64_t ordinal = value.AsOrdinal();
        std::string ident;
        if (type->Idents().IntToIdent != nullptr && type->Idents().IntToIdent(ordinal, ident))
            return ident;
        if (type->HexDisplay()) {
            int digits = 8;
            switch (type->OrdType()) {
            case TOrdType::SByte:
            case TOrdType::UByte: digits = 2; break;
            case TOrdType::SWord:
            case TOrdType::UWord: digits = 4; break;
            case TOrdType::SInt64:
            case TOrdType::UInt64: digits = 16; break;
            default: break;
            }
            std::uint64_t bits = static_cast<std::uint64_t>(ordinal);
            // A negative value is sign-extended to 64 bits; the mask keeps the digits of the
            // property's own size. For a two-byte type, -2 becomes FFFE. Sixteen digits need no
            // mask, and a shift by 64 would be undefined.
            if (digits < 16)
                bits &= (std::uint64_t{1} << (digits * 4)) - 1;
            return "$" + IntToHex(bits, digits);
        }
        // Ordinals travel as signed 64-bit values, so the upper half of an unsigned type has to be
        // cast back or it would print as negative.
        if (type->OrdType() == TOrdType::UInt64)
            return std::to_string(static_cast<std::uint64_t>(ordinal));
        return IntToStr(ordinal);
    }
    default: return value.ToString();
    }
}

} // namespace

// Adapts handlers that work on streams to the overload that works on byte vectors, through a
// memory stream for each call. A missing handler stays an empty function, so the reader and the
// writer can still tell that there is none.
void TFiler::DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                                  bool hasData)
{
    TBinaryReadProc readBytes;
    if (readData != nullptr)
        readBytes = [readData](const std::vector<std::uint8_t>& bytes) {
            TMemoryStream stream;
            stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            // Writing leaves the position behind the last byte; the handler expects to read from
            // the start.
            stream.SetPosition(0);
            readData(stream);
        };
    TBinaryWriteProc writeBytes;
    if (writeData != nullptr)
        writeBytes = [writeData](std::vector<std::uint8_t>& bytes) {
            TMemoryStream stream;
            writeData(stream);
            bytes = stream.Bytes();
        };
    DefineBinaryProperty(name, readBytes, writeBytes, hasData);
}

// ---------------------------------------------------------------------------------------
// Reader

class TReader::TImpl {
public:
    TImpl(TReader& reader, std::string_view text) : Reader(reader), Parser(text) {}

    // A reference by name, set once the whole form is read. Its holder (a component, a
    // collection item, an object a component made for itself) may be freed meanwhile, by a line
    // read later, by the setter of a reference resolved before it or by a component's Loaded,
    // whatever engine code that runs: the reference then goes with it (Instance none).
    struct TFixup {
        // Null once the holder was freed or a later line replaced the reference. The entry itself
        // stays in Fixups, because the indexes refer to it by position.
        TObject* Instance;
        const TPropInfo* Property;
        std::string Name;
        // The property as the line names it.
        std::string Path;
        int Line;
        // Set once the name found a component, Target being that component until it is freed;
        // ViaGlobal when the path began at a global component.
        bool Resolved = false;
        bool ViaGlobal = false;
        TComponent* Target = nullptr;
    };

    TReader& Reader;
    TParser Parser;
    // The object the form describes: it owns the components read below it, its class supplies the
    // event methods, and references are looked up from it.
    TComponent* Root = nullptr;
    // Watches the components this reader created, not a root that was handed in.
    TObjectPtr<TReaderTracker> Tracker;
    // The components in the order their objects begin, a parent before its children. Some may have
    // been freed since, so an entry is checked for life before it is used.
    std::vector<TComponent*> LoadedList;
    // In the order of their lines.
    std::vector<TFixup> Fixups;
    using TFixupIndex = std::unordered_map<const TObject*, std::vector<std::size_t>>;
    // The pending fixups of each holder, by position in Fixups.
    TFixupIndex HolderFixups;
    TLifeWatchSet Holders{[this](const TObject* AGone) { Freed(HolderFixups, AGone, &TFixup::Instance); }};
    // The fixups set to each component, by position in Fixups.
    TFixupIndex TargetFixups;
    TLifeWatchSet Targets{[this](const TObject* AGone) { Freed(TargetFixups, AGone, &TFixup::Target); }};
    // The name ReadProperty looks for while a holder runs DefineProperties, and whether a
    // definition has claimed it. The view points into ReadProperty's path and is reset before that
    // string goes.
    std::string_view DefinedName;
    bool DefinedFound = false;
    std::vector<TUnresolvedReference> Unresolved;

    [[noreturn]] void Error(std::string_view message) const { ErrorAt(Parser.Line(), message); }
    [[noreturn]] static void ErrorAt(int line, std::string_view message)
    {
        throw EReadError(LineMessage(line, message));
    }

    // Runs an operation of the component model, naming the line when it fails.
    template <class F>
    void Guard(int line, std::string_view what, F&& operation)
    {
        // An EReadError already names its line and passes unchanged, so nested guards do not put a
        // second line in front. Other exceptions derived from Exception are turned into one with
        // the line and the operation.
        try {
            operation();
        } catch (const EReadError&) {
            throw;
        } catch (const Exception& e) {
            ErrorAt(line, Format("%s: %s", what, e.Message()));
        }
    }

    // A holder or a component set went: the fixups it stands in (by their index of AIndex)
    // read none of it in AField.
    template <class T>
    void Freed(TFixupIndex& AIndex, const TObject* AGone, T* TFixup::*AField) noexcept
    {
        // The indexes hold positions rather than pointers, since Fixups may move its elements as
        // it grows. AField selects what is cleared: Instance when a holder went, Target when a
        // component that was set went.
        const auto found = AIndex.find(AGone);
        if (found == AIndex.end())
            return;
        for (const std::size_t index : found->second)
            Fixups[index].*AField = nullptr;
        AIndex.erase(found);
    }

    // A later line for the same property wins: the reference an earlier one left pending goes.
    void DropFixup(const TObject* AHolder, const TPropInfo* AProperty) noexcept
    {
        const auto found = HolderFixups.find(AHolder);
        if (found == HolderFixups.end())
            return;
        std::erase_if(found->second, [&](std::size_t AIndex) {
            if (Fixups[AIndex].Property != AProperty)
                return false;
            // Marked and not erased, since erasing would shift the positions stored in both
            // indexes.
            Fixups[AIndex].Instance = nullptr;
            return true;
        });
    }

    void AddFixup(TPersistent* AHolder, const TPropInfo* AProperty, const std::string& AName, const std::string& APath,
                  int ALine)
    {
        // Without this, two lines for one property would leave two fixups, and the earlier one
        // would still run its setter.
        DropFixup(AHolder, AProperty);
        Holders.Watch(AHolder);
        // The size before the push is the position the new fixup is about to take.
        HolderFixups[AHolder].push_back(Fixups.size());
        Fixups.push_back({AHolder, AProperty, AName, APath, ALine});
    }

    void ForgetFixups() noexcept
    {
        // The watches end before the tables they lead to are emptied, so an object freed later
        // calls nothing back. Unresolved is left alone, as the caller asks for it after the read.
        Holders.Clear();
        HolderFixups.clear();
        Targets.Clear();
        TargetFixups.clear();
        Fixups.clear();
    }

    // Reads the whole form in a fixed order: objects and plain values, references, the end of the
    // reading state, the Loaded calls, and then the references still open. Each step may run code
    // of the components that frees others, so the root is checked in between.
    TComponent* ReadRoot(TComponent* givenRoot, TComponent* owner)
    {
        Unresolved.clear();
        Tracker.reset(new TReaderTracker());
        const TLifeWatch givenRootLife(givenRoot);
        // When the read fails, the components created so far are freed; a root that was handed in
        // belongs to the caller and only has its loading state taken back, if it still exists.
        const TOnFailure freeCreated([&] {
            ForgetFixups();
            Unresolved.clear();
            // Newest first; freeing one may free others, which then leave the list.
            while (!Tracker->Created.empty()) {
                TComponent* component = Tracker->Created.back();
                // Taken off the list by hand, because the tracker stops listening to this
                // component before it is freed. Components freed along with it still report to the
                // tracker and drop out of the list on their own.
                Tracker->Created.pop_back();
                Tracker->Alive.erase(component);
                component->RemoveFreeNotification(Tracker.get());
                component->Free();
            }
            if (givenRootLife.Alive())
                givenRoot->SetLoadingState(false, false);
        });
        if (!Parser.IsKeyword("object"))
            Parser.Error(Format("'object' expected but %s found", Parser.Describe()));
        const int rootLine = Parser.Line();
        TComponent* root = ReadObject(nullptr, givenRoot, owner);
        // Copied now, since the message of CheckRead needs the name when the root itself is gone.
        const std::string rootName = root->Name();
        const TLifeWatch rootLife(root);
        if (Parser.Token().Kind != TTok::Eof)
            Parser.Error(Format("End of text expected but %s found", Parser.Describe()));
        // The setter of a reference, or a component's Loaded, may free any component read, the
        // root too: a root freed is no form read.
        ResolveFixups();
        CheckRead(rootLife, rootLine, rootName);
        // The tracker does not know a root that was handed in, so that one is asked through its
        // own watch. The address is only compared here; a freed component is not touched.
        const auto alive = [&](TComponent* AComponent) {
            return AComponent == givenRoot ? givenRootLife.Alive() : Tracker->IsAlive(AComponent);
        };
        // Every surviving component gets its changed state before the first Loaded runs, so a
        // Loaded that looks at another component does not find it still marked as before.
        for (TComponent* component : LoadedList)
            if (alive(component))
                component->SetLoadingState(true, false);
        // The loop runs over a copy, so a change to LoadedList during a Loaded cannot invalidate
        // it.
        const std::vector<TComponent*> loaded = LoadedList;
        // The text is used up by now, so an error from a Loaded names the line where the text
        // ended, along with the component.
        for (TComponent* component : loaded)
            if (alive(component))
                Guard(Parser.Line(), Format("%s.Loaded", Describe(component)), [&] { component->Loaded(); });
        CheckRead(rootLife, rootLine, rootName);
        ResolveLoadedFixups();
        CheckRead(rootLife, rootLine, rootName);
        ForgetFixups();
        // The read succeeded: from here on the components belong to their owners, and the tracker
        // must no longer hear of them.
        Tracker->Release();
        return root;
    }

    // Raises when the class is not registered, and also when it is registered but is no component
    // class or cannot be created; the caller gets a usable class or an exception.
    TClass LookupComponentClass(const std::string& className, int line)
    {
        TClass found = GetClass(className);
        if (found == nullptr)
            ErrorAt(line, Format(SClassNotFound, className));
        if (!found->IsComponentClass() || !found->CanCreateComponent())
            ErrorAt(line, Format("Class %s is not a component class that can be created", className));
        return found;
    }

    // Nesting deeper than this is refused rather than allowed to exhaust the stack.
    static constexpr int MaxDepth = 256;
    int Depth = 0;

    struct TDepthGuard {
        TImpl& Impl;
        explicit TDepthGuard(TImpl& impl) : Impl(impl)
        {
            // The check comes before the increment: when it raises, the constructor has not
            // finished, the destructor does not run and Depth stays balanced. Depths 0 to 255
            // pass, so the 257th level is refused.
            if (Impl.Depth >= MaxDepth)
                Impl.Parser.Error(Format("Nesting deeper than %d levels", MaxDepth));
            ++Impl.Depth;
        }
        ~TDepthGuard() { --Impl.Depth; }
    };

    // Reads one object from its "object" line to its "end" and calls itself for nested ones. The
    // parent is null only for the root; givenRoot and owner matter only there.
    TComponent* ReadObject(TComponent* parent, TComponent* givenRoot, TComponent* owner)
    {
        const TDepthGuard depth(*this);
        const int line = Parser.Line();
        Parser.Next(); // "object"
        const std::string name = Parser.ExpectIdent("Object name");
        // Dotted names are one token, so a name such as "A.B" gets this far and has to be turned
        // down here.
        if (!IsValidIdent(name))
            ErrorAt(line, Format(SInvalidComponentName, name));
        Parser.ExpectSymbol(':');
        const std::string className = Parser.ExpectIdent("Class name");

        TComponent* instance = nullptr;
        if (parent == nullptr && givenRoot != nullptr) {
            bool fits = false;
            // Climbs from the class of the given root to its ancestors, so the text may name the
            // root's class or a base class. An instance of a derived class can thus be filled from
            // the form of its ancestor.
            for (TClass c = givenRoot->ClassType(); c != nullptr && !fits; c = c->ClassParent())
                fits = SameText(c->ClassName(), className);
            if (!fits)
                ErrorAt(line, Format("The form describes a %s, not a %s", className, givenRoot->ClassName()));
            instance = givenRoot;
            // A given root exists already and is put into the loading state here; a created
            // component gets the flags while it is being created.
            instance->SetLoadingState(true, true);
        } else {
            TClass componentClass = LookupComponentClass(className, line);
            Guard(line, Format("Creating %s", name), [&] {
                // Nested components are owned by the root and not by the object around them;
                // nesting only decides the parent. The root goes to the owner the caller gave.
                instance = CreateComponent(componentClass, parent == nullptr ? owner : Root,
                                           {TComponentStateFlag::Loading, TComponentStateFlag::Reading});
            });
            // Tracked before anything else can fail, so that an error while naming or parenting
            // still frees the component.
            Tracker->Track(instance);
        }
        // Set before the lines of the root are read, as nested objects, event methods and
        // definitions already rely on it.
        if (parent == nullptr) {
            Root = instance;
            Reader.FRoot = instance;
        }
        LoadedList.push_back(instance);
        // What a line runs may free the object being read (or its parent with it): the lines
        // after it have nothing to go into.
        const TLifeWatch life(instance);
        Guard(line, Format("Naming %s", name), [&] { instance->SetName(name); });
        CheckRead(life, line, name);
        if (parent != nullptr)
            Guard(line, Format("Parenting %s to %s", name, Describe(parent)),
                  [&] { instance->SetParentComponent(parent); });
        CheckRead(life, line, name);

        for (;;) {
            // Lines of properties and nested objects may come in any order until "end". The end of
            // the text is caught first; its message names the line where the object began, which
            // is easier to find than the end.
            const TToken& token = Parser.Token();
            if (token.Kind == TTok::Eof)
                Parser.Error(Format("'end' of object %s (line %d) expected but end of text found", name, line));
            if (Parser.IsKeyword("end")) {
                Parser.Next();
                break;
            }
            // Noted now, because the parser has moved on by the time CheckRead may need the line.
            const int lineRead = Parser.Line();
            if (Parser.IsKeyword("object")) {
                ReadObject(instance, nullptr, nullptr);
            } else {
                if (token.Kind != TTok::Ident)
                    Parser.Error(Format("Property name expected but %s found", Parser.Describe()));
                ReadProperty(instance);
            }
            CheckRead(life, lineRead, name);
        }
        return instance;
    }

    // Raises "<what> was freed while it was read" when the line just read freed it.
    static void CheckRead(const TLifeWatch& ALife, int ALine, std::string_view AWhat)
    {
        if (!ALife.Alive())
            ErrorAt(ALine, Format(SFreedWhileRead, AWhat));
    }

    // Reads one "path = value" line. Published properties go first; a name that is not among them
    // is offered to the holder's DefineProperties.
    void ReadProperty(TPersistent* instance)
    {
        const int line = Parser.Line();
        // Copied before Next() replaces the token; rest and DefinedName are views into this copy.
        const std::string path = Parser.Token().Text;
        Parser.Next();
        Parser.ExpectSymbol('=');

        TPersistent* holder = instance;
        std::string_view rest = path;
        // Follows the dots to the object that holds the last property. For "Position.X" the
        // property Position must be of a class kind and hold a persistent object; then X is looked
        // up in that object.
        for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
            const std::string_view segment = rest.substr(0, dot);
            const TPropInfo* property = holder->ClassType()->FindProperty(segment);
            if (property == nullptr || property->Kind() != TTypeKind::tkClass)
                ErrorAt(line, Format(SUnknownProperty, path, Describe(instance)));
            TObject* object = property->GetValue(holder).AsObject();
            auto* persistent = dynamic_cast<TPersistent*>(object);
            if (persistent == nullptr)
                ErrorAt(line, Format("Property %s of %s holds no object", segment, Describe(instance)));
            holder = persistent;
            rest.remove_prefix(dot + 1);
        }

        if (const TPropInfo* property = holder->ClassType()->FindProperty(rest)) {
            ReadPropValue(holder, property, path, line);
            return;
        }
        // The holder defines its extra properties one by one, and the reader answers only the one
        // with this name. A handler may read nested lines that use these two fields again; those
        // either find their name, leaving DefinedFound true, or raise, so the result here still
        // holds.
        DefinedName = rest;
        DefinedFound = false;
        holder->DefineProperties(Reader);
        const bool found = DefinedFound;
        DefinedName = {};
        if (!found)
            ErrorAt(line, Format(SUnknownProperty, path, Describe(instance)));
    }

    void SetValue(TPersistent* holder, const TPropInfo* property, const std::string& path, int line,
                  const TValue& value)
    {
        // Asked before the setter, so the message names the full path from the line.
        if (!property->IsWritable())
            ErrorAt(line, Format(SPropertyReadOnly, path));
        Guard(line, Format("Setting %s.%s", Describe(holder), path), [&] { property->SetValue(holder, value); });
    }

    // Reads the value for a property according to its kind. Plain values, arrays and events are
    // set at once; a component is only noted by name, because it may be described further down.
    void ReadPropValue(TPersistent* holder, const TPropInfo* property, const std::string& path, int line)
    {
        const TTypeInfo* type = property->PropType();
        switch (type->Kind()) {
        case TTypeKind::tkClass: {
            // A collection is filled in place through the object the property holds, so the
            // property need not be writable, but it must already hold one.
            if (Parser.IsSymbol('<')) {
                auto* collection = dynamic_cast<TCollection*>(property->GetValue(holder).AsObject());
                if (collection == nullptr)
                    ErrorAt(line, Format("Property %s holds no collection", path));
                ReadCollection(*collection);
                return;
            }
            if (Parser.Token().Kind != TTok::Ident)
                Parser.Error(Format("Component name expected for %s but %s found", path, Parser.Describe()));
            const std::string name = Parser.Token().Text;
            Parser.Next();
            if (SameText(name, "nil")) {
                // "nil" cancels a name from an earlier line, which would otherwise be resolved
                // later and overwrite the nil.
                DropFixup(holder, property);
                SetValue(holder, property, path, line, TValue::FromObject(type, nullptr));
                return;
            }
            // Checked here already, since SetFixup runs the setter without asking again.
            if (!property->IsWritable())
                ErrorAt(line, Format(SPropertyReadOnly, path));
            AddFixup(holder, property, name, path, line);
            return;
        }
        case TTypeKind::tkMethod: {
            const std::string name = Parser.ExpectIdent("Method name");
            if (SameText(name, "nil")) {
                SetValue(holder, property, path, line, type->EmptyValue());
                return;
            }
            // Events are handled by methods of the root, whatever object the event belongs to.
            const TMethodInfo* method = Root->ClassType()->FindMethod(name);
            if (method == nullptr)
                ErrorAt(line, Format("Method %s not found in %s", name, Root->ClassName()));
            // The types are compared by address: the method fits only when it was declared for
            // this very event type.
            if (method->EventType() != type)
                ErrorAt(line, Format("Method %s does not fit the event %s", name, path));
            SetValue(holder, property, path, line, method->Bind(Root));
            return;
        }
        case TTypeKind::tkDynArray: SetValue(holder, property, path, line, ReadArray(type, path)); return;
        default: SetValue(holder, property, path, line, ReadSimpleValue(type, path)); return;
        }
    }

    template <class T>
    TValue ReadArrayOf(const TTypeInfo* type, const std::string& path)
    {
        std::vector<T> values;
        Parser.ExpectSymbol('(');
        // Elements follow each other without commas. In ('a' + 'b' 'c') the plus joins the first
        // two strings, so the list has two elements, ab and c.
        while (!Parser.IsSymbol(')')) {
            if (Parser.Token().Kind == TTok::Eof)
                Parser.Error(SUnterminatedList);
            values.push_back(ReadSimpleValue(type->ElementType(), path).template AsType<T>());
        }
        Parser.Next();
        return TValue::FromAny(type, std::any(std::move(values)));
    }

    TValue ReadArray(const TTypeInfo* type, const std::string& path)
    {
        // The list has to be built as the exact C++ vector the property holds. These four types
        // are also the ones WriteProperty writes; any other raises an error.
        const std::type_info& cpp = type->CppType();
        if (cpp == typeid(std::vector<std::string>))
            return ReadArrayOf<std::string>(type, path);
        if (cpp == typeid(std::vector<std::int32_t>))
            return ReadArrayOf<std::int32_t>(type, path);
        if (cpp == typeid(std::vector<float>))
            return ReadArrayOf<float>(type, path);
        if (cpp == typeid(std::vector<double>))
            return ReadArrayOf<double>(type, path);
        Parser.Error(Format(SPropertyNotReadable, path, type->Name()));
    }

    std::string ReadStringValue()
    {
        if (Parser.Token().Kind != TTok::String)
            Parser.Error(Format("String expected but %s found", Parser.Describe()));
        std::string text = Parser.Token().Text;
        Parser.Next();
        // Long strings may be split and joined with "+", also across lines, since line breaks
        // between tokens are blanks.
        while (Parser.IsSymbol('+')) {
            Parser.Next();
            if (Parser.Token().Kind != TTok::String)
                Parser.Error(Format("String expected after '+' but %s found", Parser.Describe()));
            text += Parser.Token().Text;
            Parser.Next();
        }
        return text;
    }

    // Accepts decimal integers, floats and the words for values that are not finite. On false the
    // token is left in place, so the caller can describe it in its message.
    bool ReadFloatText(double& value)
    {
        const TToken& token = Parser.Token();
        if (token.Kind == TTok::Integer && token.Text[0] != '$')
            value = static_cast<double>(token.Int);
        else if (token.Kind == TTok::Float)
            value = token.Float;
        else if (token.Kind == TTok::Ident &&
                 (SameText(token.Text, "NAN") || SameText(token.Text, "INF") || SameText(token.Text, "-INF")))
            TryStrToFloat(token.Text, value);
        else
            return false;
        Parser.Next();
        return true;
    }

    // Reads a value that is no list, class or event, and leaves the token after it current. The
    // type decides which tokens are accepted; most checks run before Next(), while the token's
    // text is still there for the message.
    TValue ReadSimpleValue(const TTypeInfo* type, const std::string& path)
    {
        const TToken& token = Parser.Token();
        switch (type->Kind()) {
        case TTypeKind::tkInteger:
        case TTypeKind::tkInt64: {
            std::int64_t value = 0;
            // A number is taken as it is. An identifier is tried against the type's table of
            // names, and the call in the condition already stores the value, which is why that
            // branch is empty.
            if (token.Kind == TTok::Integer) {
                value = token.Int;
            } else if (token.Kind == TTok::Ident && type->Idents().IdentToInt != nullptr &&
                       type->Idents().IdentToInt(token.Text, value)) {
            } else {
                Parser.Error(Format("Invalid value %s for %s: %s expected", Parser.Describe(), path,
                                    type->Idents().IdentToInt != nullptr ? "a number or a name" : "an integer"));
            }
            if (!detail::OrdinalFits(value, type))
                Parser.Error(Format("Value %s out of range for %s (%s)", token.Text, path, type->Name()));
            Parser.Next();
            return TValue::FromOrdinal(type, value);
        }
        case TTypeKind::tkFloat: {
            double value = 0;
            if (!ReadFloatText(value))
                Parser.Error(Format("Invalid value %s for %s: a number expected", Parser.Describe(), path));
            // A finite number beyond the range of float, such as 1e39, is refused instead of
            // turning into infinity. INF and NAN written as such pass.
            if (type->FloatType() == TFloatType::Single && std::isfinite(value) &&
                std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
                ErrorAt(Parser.Line(), Format("Value out of range for %s (Single)", path));
            return TValue::FromFloat(type, value);
        }
        case TTypeKind::tkEnumeration: {
            if (token.Kind != TTok::Ident)
                Parser.Error(
                    Format("Invalid value %s for %s: a member of %s expected", Parser.Describe(), path, type->Name()));
            // A negative result means that the enumeration has no member of that name.
            const std::int64_t ordinal = type->EnumValue(token.Text);
            if (ordinal < 0)
                Parser.Error(Format(SInvalidValue, token.Text, type->Name(), path));
            Parser.Next();
            return TValue::FromOrdinal(type, ordinal);
        }
        case TTypeKind::tkSet: {
            if (!Parser.IsSymbol('['))
                Parser.Error(Format("Invalid value %s for %s: a set expected", Parser.Describe(), path));
            Parser.Next();
            const TTypeInfo* element = type->ElementType();
            std::uint64_t bits = 0;
            bool first = true;
            while (!Parser.IsSymbol(']')) {
                // A comma is expected before each member but the first. After a trailing comma the
                // "]" is no identifier, so "[A,]" raises an error.
                if (!first)
                    Parser.ExpectSymbol(',');
                first = false;
                if (Parser.Token().Kind != TTok::Ident)
                    Parser.Error(Format("Set member expected but %s found", Parser.Describe()));
                const std::int64_t ordinal = element->EnumValue(Parser.Token().Text);
                if (ordinal < 0 || ordinal >= 64)
                    Parser.Error(Format(SInvalidValue, Parser.Token().Text, element->Name(), path));
                // Each member sets the bit of its ordinal: members 0 and 2 give 5. A member named
                // twice changes nothing. Ordinals from 64 up were refused above, as they have no
                // bit in the mask.
                bits |= std::uint64_t{1} << ordinal;
                Parser.Next();
            }
            Parser.Next();
            return TValue::FromOrdinal(type, static_cast<std::int64_t>(bits));
        }
        case TTypeKind::tkUString:
            if (token.Kind != TTok::String)
                Parser.Error(Format("Invalid value %s for %s: a string expected", Parser.Describe(), path));
            return TValue::FromString(ReadStringValue());
        default: Parser.Error(Format(SPropertyNotReadable, path, type->Name()));
        }
    }

    // Replaces the contents of the collection with the items between "<" and ">". The items are
    // read in place, and their lines go through ReadProperty like those of an object.
    void ReadCollection(TCollection& collection)
    {
        Parser.ExpectSymbol('<');
        // A line of an item may free the collection (with its holder) or the item.
        const TLifeWatch life(&collection);
        // Copied for the messages, as the collection may be gone when they are needed.
        const std::string what = collection.GetNamePath();
        collection.BeginUpdate();
        // Ends the update on errors as well, so a collection that survives a failed read is not
        // left in its updating state.
        const TFinally endUpdate([&] {
            if (life.Alive())
                collection.EndUpdate();
        });
        // A collection read again frees the items read before: their references go with them.
        collection.Clear();
        while (!Parser.IsSymbol('>')) {
            if (!Parser.IsKeyword("item"))
                Parser.Error(Format("'item' expected but %s found", Parser.Describe()));
            const int line = Parser.Line();
            Parser.Next();
            TCollectionItem* item = nullptr;
            Guard(line, "Adding a collection item", [&] { item = collection.Add(); });
            const TLifeWatch itemLife(item);
            while (!Parser.IsKeyword("end")) {
                if (Parser.Token().Kind != TTok::Ident)
                    Parser.Error(Format("Property name or 'end' expected but %s found", Parser.Describe()));
                const int lineRead = Parser.Line();
                ReadProperty(item);
                // The collection is checked before the item: when it was freed, its message tells
                // more than one about an item that went with it.
                CheckRead(life, lineRead, what);
                if (!itemLife.Alive())
                    ErrorAt(lineRead, Format(SFreedWhileRead, Format("An item of %s", what)));
            }
            Parser.Next();
        }
        Parser.Next();
    }

    // Steps over a value of any form without using it, for a defined property that has no reader.
    // Afterwards the token behind the value is current, just as if it had been read.
    void SkipValue()
    {
        const TDepthGuard depth(*this);
        const TToken& token = Parser.Token();
        if (token.Kind == TTok::String) {
            ReadStringValue();
        } else if (Parser.IsSymbol('[')) {
            // The first round steps over the "[" itself, because the loop only stops at "]".
            while (!Parser.IsSymbol(']')) {
                if (Parser.Token().Kind == TTok::Eof)
                    Parser.Error("Unterminated set");
                Parser.Next();
            }
            Parser.Next();
        } else if (Parser.IsSymbol('(')) {
            Parser.Next();
            while (!Parser.IsSymbol(')')) {
                if (Parser.Token().Kind == TTok::Eof)
                    Parser.Error(SUnterminatedList);
                SkipValue();
            }
            Parser.Next();
        } else if (Parser.IsSymbol('<')) {
            Parser.Next();
            while (!Parser.IsSymbol('>')) {
                if (Parser.Token().Kind == TTok::Eof)
                    Parser.Error("Unterminated collection");
                // "item" and "end" are skipped as single words without matching them up; what lies
                // between them are "name = value" lines, whose values may be nested again.
                if (Parser.IsKeyword("item") || Parser.IsKeyword("end")) {
                    Parser.Next();
                    continue;
                }
                Parser.ExpectIdent("Property name");
                Parser.ExpectSymbol('=');
                SkipValue();
            }
            Parser.Next();
        } else if (token.Kind == TTok::Eof || token.Kind == TTok::Symbol) {
            Parser.Error(Format("Value expected but %s found", Parser.Describe()));
        } else {
            Parser.Next();
        }
    }

    // The writer writes the path this finds (TWriter::ReferenceName).
    TComponent* FindReference(std::string_view name, bool& AViaGlobal) const
    {
        return FindPath(Root, name, &AViaGlobal);
    }

    // Before the components are loaded: each reference whose name finds a component is set to
    // it; one that finds nothing waits until every component is loaded (a model builds the
    // nodes of its package's model as it is loaded), as does one that finds a global component
    // of another class than its property's (the root may build a part of that name). A setter
    // may free the holders of the references after its own (they then read none), and the
    // components other references were set to: those stay as their holders cleared them.
    void ResolveFixups()
    {
        for (std::size_t i = 0; i < Fixups.size(); ++i) {
            if (Fixups[i].Instance == nullptr)
                continue;
            bool viaGlobal = false;
            TComponent* target = FindReference(Fixups[i].Name, viaGlobal);
            // A component found through the root goes on even when its class is wrong, and
            // SetFixup then raises the error. Only a global one of the wrong class is passed over
            // and tried again after loading.
            if (target != nullptr && (!viaGlobal || Fits(Fixups[i], target)))
                SetFixup(i, target, viaGlobal);
        }
        // A component that went during this pass was freed by a setter, and its reference is given
        // up. One freed later, by a Loaded, keeps its Instance and gets the second look-up in
        // ResolveLoadedFixups.
        for (TFixup& fixup : Fixups)
            if (fixup.Resolved && fixup.Target == nullptr)
                fixup.Instance = nullptr;
    }

    // Once every component is loaded: a reference that found nothing before is set now; one
    // whose component a Loaded freed (a model showing its package's model in place of the nodes
    // its bytes built), and one that found a global component where the root now holds a part
    // of that name (one its Loaded built), are set to the component the name finds now, unless
    // its property was given another meanwhile. A name that finds nothing then costs the
    // reference alone: it is left unset and named.
    void ResolveLoadedFixups()
    {
        for (std::size_t i = 0; i < Fixups.size(); ++i) {
            const TFixup& fixup = Fixups[i];
            // Settled references are passed over: those whose holder is gone and those still set
            // to a component that was found through the root.
            if (fixup.Instance == nullptr || (fixup.Resolved && fixup.Target != nullptr && !fixup.ViaGlobal))
                continue;
            if (fixup.Resolved) {
                bool holds = false;
                Guard(fixup.Line, Format("Reading %s", fixup.Property->Name()), [&] {
                    // Compares what the property holds now with what was set. When the component
                    // was freed, Target is null, so a property that was cleared since counts as
                    // unchanged, while one given another component does not.
                    holds = fixup.Property->GetValue(fixup.Instance).AsObject() == static_cast<TObject*>(fixup.Target);
                });
                // The getter runs code of the component, so the holder is checked again.
                if (!holds || fixup.Instance == nullptr)
                    continue;
            }
            bool viaGlobal = false;
            TComponent* target = FindReference(fixup.Name, viaGlobal);
            if (target == nullptr) {
                // With a live Target the reference stays as it is, although the name finds nothing
                // any more; only a reference that is really empty is reported.
                if (fixup.Target == nullptr)
                    AddUnresolved(fixup);
                continue;
            }
            if (target == fixup.Target)
                continue;
            // Without this the old component, when freed later, would clear the Target that by
            // then stands for the new one.
            UnwatchTarget(i);
            SetFixup(i, target, viaGlobal);
        }
    }

    // Records a reference that stays empty and logs a warning; the read goes on. Path and name are
    // shortened here, so the list does not hold names of unlimited length.
    void AddUnresolved(const TFixup& AFixup)
    {
        TUnresolvedReference reference{AFixup.Line, Readable(AFixup.Path), Readable(AFixup.Name)};
        Log::d("<WARNING> %s: left unset", reference.Text());
        Unresolved.push_back(std::move(reference));
    }

    // The fixup no longer stands for the component it was set to.
    void UnwatchTarget(std::size_t AIndex)
    {
        TFixup& fixup = Fixups[AIndex];
        if (fixup.Target == nullptr)
            return;
        // Only the entry in the index goes. The watch on the component may remain, and its
        // callback then finds nothing of this fixup.
        if (const auto found = TargetFixups.find(fixup.Target); found != TargetFixups.end())
            std::erase(found->second, AIndex);
        fixup.Target = nullptr;
    }

    static bool Fits(const TFixup& AFixup, const TComponent* ATarget)
    {
        const TMetaClass* wanted = AFixup.Property->PropType()->ClassType();
        // A property type without class information accepts any component.
        return wanted == nullptr || ATarget->InheritsFrom(wanted);
    }

    // Sets the fixup's property to the component its name found, watching the component.
    void SetFixup(std::size_t AIndex, TComponent* ATarget, bool AViaGlobal)
    {
        TFixup& fixup = Fixups[AIndex];
        const std::string& propName = fixup.Property->Name();
        if (!Fits(fixup, ATarget))
            ErrorAt(fixup.Line, Format("%s is a %s, not a %s (property %s)", fixup.Name, ATarget->ClassName(),
                                       fixup.Property->PropType()->ClassType()->ClassName(), propName));
        // Recorded and watched before the setter runs: should the setter free the component, the
        // watch clears Target, and the passes over the fixups can see it.
        fixup.Resolved = true;
        fixup.ViaGlobal = AViaGlobal;
        fixup.Target = ATarget;
        Targets.Watch(ATarget);
        TargetFixups[ATarget].push_back(AIndex);
        Guard(fixup.Line, Format("Setting %s", propName), [&] {
            fixup.Property->SetValue(fixup.Instance, TValue::FromObject(fixup.Property->PropType(), ATarget));
        });
    }
};

TReader::TReader(std::string_view text) : FImpl(std::make_unique<TImpl>(*this, text))
{
    // Reads the first token, since the other methods expect a current one. A text that starts with
    // an invalid character therefore raises from the constructor.
    FImpl->Parser.Next();
}

// Reads a single value without a form around it. There is no property path here, so the type's
// name stands in for it in messages.
TValue TReader::ReadValue(const TTypeInfo* type)
{
    if (type->Kind() == TTypeKind::tkDynArray)
        return FImpl->ReadArray(type, type->Name());
    return FImpl->ReadSimpleValue(type, type->Name());
}

TReader::~TReader() = default;

TComponent* TReader::ReadRootComponent(TComponent* root, TComponent* owner)
{
    // Gives callers one exception type: other exceptions derived from Exception become an
    // EReadError with the current line. What was read and created has been cleaned up by ReadRoot
    // at this point.
    try {
        return FImpl->ReadRoot(root, owner);
    } catch (const EReadError&) {
        throw;
    } catch (const Exception& e) {
        throw EReadError(LineMessage(Line(), e.Message()));
    }
}

std::string TUnresolvedReference::Text() const
{
    return Format(SLineMessage, Line, Format(SUnresolvedReference, Name, Property));
}

const std::vector<TUnresolvedReference>& TReader::UnresolvedReferences() const noexcept
{
    return FImpl->Unresolved;
}

int TReader::Line() const noexcept
{
    return FImpl->Parser.Line();
}

bool TReader::EndOfText() const noexcept
{
    return FImpl->Parser.Token().Kind == TTok::Eof;
}

void TReader::Error(std::string_view message) const
{
    FImpl->Error(message);
}

// Tells what comes next without consuming it, so a handler can choose the matching read method. A
// closing symbol such as ")" or ">" answers End, the same as the end of the text.
TValueType TReader::NextValue()
{
    const TToken& token = FImpl->Parser.Token();
    switch (token.Kind) {
    case TTok::Eof: return TValueType::End;
    case TTok::Integer: return TValueType::Integer;
    case TTok::Float: return TValueType::Float;
    case TTok::String: return TValueType::String;
    case TTok::Binary: return TValueType::Binary;
    case TTok::Ident: return SameText(token.Text, "nil") ? TValueType::Null : TValueType::Ident;
    case TTok::Symbol:
        switch (token.Symbol) {
        case '[': return TValueType::Set;
        case '(': return TValueType::List;
        case '<': return TValueType::Collection;
        default: return TValueType::End;
        }
    }
    return TValueType::End;
}

std::string TReader::ReadString()
{
    return FImpl->ReadStringValue();
}

// Takes decimal and hexadecimal numbers, not names of constants. The whole 64-bit range passes, so
// a caller with a smaller type checks the range itself.
std::int64_t TReader::ReadInteger()
{
    const TToken& token = FImpl->Parser.Token();
    if (token.Kind != TTok::Integer)
        FImpl->Parser.Error(Format("Integer expected but %s found", FImpl->Parser.Describe()));
    const std::int64_t value = token.Int;
    FImpl->Parser.Next();
    return value;
}

double TReader::ReadFloat()
{
    double value = 0;
    if (!FImpl->ReadFloatText(value))
        FImpl->Parser.Error(Format("Number expected but %s found", FImpl->Parser.Describe()));
    return value;
}

bool TReader::ReadBoolean()
{
    const std::string ident = FImpl->Parser.ExpectIdent("True or False");
    if (SameText(ident, "True"))
        return true;
    if (SameText(ident, "False"))
        return false;
    Error(Format("True or False expected but '%s' found", ident));
}

std::string TReader::ReadIdent()
{
    return FImpl->Parser.ExpectIdent("Identifier");
}

void TReader::ReadListBegin()
{
    FImpl->Parser.ExpectSymbol('(');
}

// Looks without consuming; ReadListEnd takes the ")". Raising at the end of the text keeps a loop
// that runs until EndOfList from going on forever.
bool TReader::EndOfList()
{
    if (FImpl->Parser.Token().Kind == TTok::Eof)
        FImpl->Parser.Error(SUnterminatedList);
    return FImpl->Parser.IsSymbol(')');
}

void TReader::ReadListEnd()
{
    FImpl->Parser.ExpectSymbol(')');
}

void TReader::ReadCollection(TCollection& collection)
{
    FImpl->ReadCollection(collection);
}

std::vector<std::uint8_t> TReader::ReadBinary()
{
    if (FImpl->Parser.Token().Kind != TTok::Binary)
        FImpl->Parser.Error(Format("Binary data expected but %s found", FImpl->Parser.Describe()));
    // Copied, because the next call resets the token and its bytes.
    std::vector<std::uint8_t> bytes = FImpl->Parser.Token().Bytes;
    FImpl->Parser.Next();
    return bytes;
}

// The reading half of DefineProperties: of all the definitions a holder makes, only the first with
// the wanted name reads the value; the others return at once.
void TReader::DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& /*writeData*/,
                             bool /*hasData*/)
{
    if (FImpl->DefinedFound || !SameText(name, FImpl->DefinedName))
        return;
    // Set before the handler runs, so that a definition made while it reads does not claim the
    // name a second time.
    FImpl->DefinedFound = true;
    const int line = Line();
    if (readData == nullptr) {
        // The definition has no reader, but its value still has to be consumed, or the parser
        // would take it for the next line.
        FImpl->SkipValue();
        return;
    }
    FImpl->Guard(line, Format(SReadingData, name), [&] { readData(*this); });
}

void TReader::DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                                   const TBinaryWriteProc& /*writeData*/, bool /*hasData*/)
{
    if (FImpl->DefinedFound || !SameText(name, FImpl->DefinedName))
        return;
    FImpl->DefinedFound = true;
    const int line = Line();
    // Read even when there is no handler, which takes the value out of the way. The line is noted
    // before, since reading moves the parser on.
    std::vector<std::uint8_t> bytes = ReadBinary();
    if (readData != nullptr)
        FImpl->Guard(line, Format(SReadingData, name), [&] { readData(bytes); });
}

// ---------------------------------------------------------------------------------------
// Writer

TWriter::TWriter() = default;
TWriter::~TWriter() = default;

// Starts with an empty text and no indent, so one writer can write several roots one after the
// other, each replacing the text before it.
void TWriter::WriteRootComponent(TComponent* root)
{
    FText.clear();
    FIndent = 0;
    FRoot = root;
    WriteObject(root);
}

// Writes the "object" line, the properties two columns further in, then the children by calling
// itself, and the "end" at the old indent. The children come from GetChildren with the root given
// along.
void TWriter::WriteObject(TComponent* instance)
{
    FText.append(static_cast<std::size_t>(FIndent), ' ');
    FText += "object " + instance->Name() + ": " + instance->ClassName() + "\n";
    FIndent += 2;
    WriteProperties(instance, std::string());
    instance->GetChildren([this](TComponent* child) { WriteObject(child); }, FRoot);
    FIndent -= 2;
    FText.append(static_cast<std::size_t>(FIndent), ' ');
    FText += "end\n";
}

// Writes the properties of an object, each name with the prefix in front; a nested object gets
// "Name." as its prefix, which gives lines like "Position.X = 5".
void TWriter::WriteProperties(TPersistent* instance, const std::string& prefix)
{
    for (const TPropInfo* property : instance->ClassType()->Properties())
        WriteProperty(instance, property, prefix);
    // DefineProperties takes no prefix, so it is handed over in FPrefix. It is put back
    // afterwards, because a call from inside a nested object must not change the prefix of the
    // outer one.
    const std::string saved = FPrefix;
    FPrefix = prefix;
    instance->DefineProperties(*this);
    FPrefix = saved;
}

void TWriter::BeginProperty(const std::string& name)
{
    FText.append(static_cast<std::size_t>(FIndent), ' ');
    FText += name;
    FText += " = ";
    FListDepth = 0;
}

// Outside a list the value follows "name = " in the same line. Inside one it gets its own line:
// with an indent of 2 and one open list, at column 4.
void TWriter::BeginValue()
{
    if (FListDepth > 0)
        NewLine(FIndent + 2 * FListDepth);
}

void TWriter::NewLine(int indent)
{
    FText += '\n';
    FText.append(static_cast<std::size_t>(indent), ' ');
}

void TWriter::WriteRaw(std::string_view text)
{
    FText += text;
}

// Writes one property, or nothing when it is not stored, holds its default or has nothing the
// reader could use. A property that holds an object may turn into many lines with dotted names.
void TWriter::WriteProperty(TPersistent* instance, const TPropInfo* property, const std::string& prefix)
{
    if (!property->IsStored(instance))
        return;
    const std::string name = prefix + property->Name();
    const TTypeInfo* type = property->PropType();
    switch (type->Kind()) {
    case TTypeKind::tkClass: {
        TObject* object = property->GetValue(instance).AsObject();
        if (object == nullptr)
            return;
        if (auto* collection = dynamic_cast<TCollection*>(object)) {
            // An empty collection gets no "<>" line, but its own settings below are still written.
            if (collection->Count() > 0) {
                BeginProperty(name);
                WriteCollection(*collection);
                FText += '\n';
            }
            // Settings of the collection itself ("Bitmaps.DeclareAsArray").
            WriteProperties(collection, name + ".");
            return;
        }
        if (auto* component = dynamic_cast<TComponent*>(object)) {
            // A subcomponent owned by this object is part of it, so its properties are written in
            // place under dotted names. Any other component is written as a reference by name.
            if (component->IsSubComponent() && component->Owner() == instance) {
                WriteProperties(component, name + ".");
                return;
            }
            // The reader refuses to set a reference to a property that is read-only, so such a
            // line must not be written.
            if (!property->IsWritable())
                return;
            // Empty when no path leads back from the root to this very component; the property is
            // then left out instead of naming something else.
            const std::string reference = ReferenceName(component);
            if (reference.empty())
                return;
            BeginProperty(name);
            FText += reference + "\n";
            return;
        }
        if (auto* persistent = dynamic_cast<TPersistent*>(object))
            WriteProperties(persistent, name + ".");
        return;
    }
    case TTypeKind::tkMethod: {
        const std::string method = MethodName(property->GetValue(instance));
        if (method.empty())
            return;
        BeginProperty(name);
        FText += method + "\n";
        return;
    }
    case TTypeKind::tkDynArray: {
        if (!property->IsWritable())
            return;
        const TValue value = property->GetValue(instance);
        const std::any& held = value.AsAny();
        // any_cast on a pointer gives null when the value holds another type, so of the four calls
        // below at most the one with the matching vector writes. An empty list writes no line.
        const auto writeList = [&](const auto* values, auto writeOne) {
            if (values == nullptr || values->empty())
                return;
            BeginProperty(name);
            WriteListBegin();
            for (const auto& element : *values)
                writeOne(element);
            WriteListEnd();
            FText += '\n';
        };
        writeList(std::any_cast<std::vector<std::string>>(&held), [this](const std::string& v) { WriteString(v); });
        writeList(std::any_cast<std::vector<std::int32_t>>(&held), [this](std::int32_t v) { WriteInteger(v); });
        writeList(std::any_cast<std::vector<float>>(&held), [this](float v) { WriteSingle(v); });
        writeList(std::any_cast<std::vector<double>>(&held), [this](double v) { WriteFloat(v); });
        return;
    }
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
    case TTypeKind::tkFloat:
    case TTypeKind::tkUString: {
        if (!property->IsWritable())
            return;
        const TValue value = property->GetValue(instance);
        // A value equal to the declared default is left out. A property without a default is
        // written whatever it holds.
        if (property->HasDefault() && value == property->Default())
            return;
        BeginProperty(name);
        // ValueText returns strings without quotes, so strings go through QuotedString instead.
        FText += type->Kind() == TTypeKind::tkUString ? QuotedString(value.AsString()) : ValueText(value);
        FText += '\n';
        return;
    }
    default: return; // records and other values have no text form
    }
}

std::string TWriter::ReferenceName(const TComponent* component) const
{
    // The path the reader finds the component by; a component it would not find is not written.
    return NestedComponentPath(FRoot, component);
}

// Finds the name of an event handler by binding each method of the root's class to the root and
// comparing. A handler that is no such method has no name here, and WriteProperty leaves the event
// out.
std::string TWriter::MethodName(const TValue& event) const
{
    if (FRoot == nullptr || event.IsEmpty() || event == event.TypeInfo()->EmptyValue())
        return std::string();
    for (const TMethodInfo* method : FRoot->ClassType()->Methods())
        if (method->EventType() == event.TypeInfo() && method->Bind(FRoot) == event)
            return method->Name();
    return std::string();
}

void TWriter::WriteString(std::string_view value)
{
    BeginValue();
    FText += QuotedString(value);
}

void TWriter::WriteInteger(std::int64_t value)
{
    BeginValue();
    FText += IntToStr(value);
}

void TWriter::WriteFloat(double value)
{
    BeginValue();
    FText += FloatText(value, false);
}

// Written with the precision of float: 0.1f becomes 0.1, where the same value as a double would
// give 0.10000000149011612.
void TWriter::WriteSingle(float value)
{
    BeginValue();
    FText += FloatText(value, true);
}

void TWriter::WriteBoolean(bool value)
{
    BeginValue();
    FText += value ? "True" : "False";
}

void TWriter::WriteIdent(std::string_view value)
{
    BeginValue();
    FText += value;
}

void TWriter::WriteListBegin()
{
    // Called before the depth grows, so that the "(" of a nested list stands where an element of
    // the outer list would.
    BeginValue();
    FText += '(';
    ++FListDepth;
}

void TWriter::WriteListEnd()
{
    if (FListDepth > 0)
        --FListDepth;
    // The bracket follows the last element in the same line; only values start new lines.
    FText += ')';
}

void TWriter::WriteCollection(const TCollection& collection)
{
    BeginValue();
    FText += '<';
    const int savedIndent = FIndent;
    const int savedDepth = FListDepth;
    // With an indent of 2 and no open list, "item" and "end" stand at column 4 and the item's
    // properties at column 6. Each open list around the collection moves them two further.
    const int itemIndent = FIndent + 2 + 2 * FListDepth;
    for (int i = 0; i < collection.Count(); ++i) {
        NewLine(itemIndent);
        FText += "item\n";
        // The item's properties are written as if they stood outside any list. Indent and depth
        // are put back after the loop, for the rest of the line around the collection.
        FIndent = itemIndent + 2;
        FListDepth = 0;
        WriteProperties(collection.Items(i), std::string());
        FText.append(static_cast<std::size_t>(itemIndent), ' ');
        FText += "end";
    }
    FIndent = savedIndent;
    FListDepth = savedDepth;
    FText += '>';
}

void TWriter::WriteBinary(const std::vector<std::uint8_t>& bytes)
{
    BeginValue();
    FText += '{';
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each 32 bytes, 64 digits, begin a new line, the first right after the brace. Empty data
        // gives "{}". The reader skips the blanks in between.
        if (i % 32 == 0)
            NewLine(FIndent + 2 + 2 * FListDepth);
        FText += digits[bytes[i] >> 4];
        FText += digits[bytes[i] & 15];
    }
    FText += '}';
}

// The writing half of DefineProperties: names the property with the current prefix and lets the
// handler write its value. The read handler is not used here.
void TWriter::DefineProperty(std::string_view name, const TReaderProc& /*readData*/, const TWriterProc& writeData,
                             bool hasData)
{
    if (!hasData || writeData == nullptr)
        return;
    BeginProperty(FPrefix + std::string(name));
    const std::string prefix = FPrefix;
    writeData(*this);
    // The handler may have changed the prefix, or left a list open by writing fewer ends than
    // begins; neither may reach the next property.
    FPrefix = prefix;
    FListDepth = 0;
    FText += '\n';
}

void TWriter::DefineBinaryProperty(std::string_view name, const TBinaryReadProc& /*readData*/,
                                   const TBinaryWriteProc& writeData, bool hasData)
{
    if (!hasData || writeData == nullptr)
        return;
    // Collected before the name is written, so a handler that raises leaves no half-written line
    // in the text.
    std::vector<std::uint8_t> bytes;
    writeData(bytes);
    BeginProperty(FPrefix + std::string(name));
    WriteBinary(bytes);
    FText += '\n';
}

// ---------------------------------------------------------------------------------------

TComponent* FindNestedComponent(TComponent* ARoot, std::string_view APath)
{
    return FindPath(ARoot, APath, nullptr);
}

// Builds the path by which FindNestedComponent finds a component again from the root, and tests
// each candidate with that very function. An empty result means there is none.
std::string NestedComponentPath(TComponent* ARoot, const TComponent* AComponent)
{
    const auto join = [](const std::string& AFirst, const std::string& ARest) {
        return ARest.empty() ? AFirst : AFirst + "." + ARest;
    };
    // Up the owners, each a place the path may start from: the first path that finds the
    // component back is the one. A part goes by the name its owner gives it, else (when that
    // finds another) by its own: the path below the step both ways.
    std::string below;
    std::string belowNamed;
    for (const TComponent* step = AComponent; step != nullptr; step = step->Owner()) {
        // A step without a name cannot stand in a path, so nothing above it can help either.
        if (step->Name().empty())
            return std::string();
        std::vector<std::string> firsts;
        // A path may begin at the root, at a part the root owns or at a global component. For
        // Button1 on a global Form2, the first step gives no start and only fills below; the step
        // to Form2 then tries "Form2.Button1".
        if (step == ARoot)
            firsts = {step->Name()};
        else if (step->Owner() == ARoot)
            firsts = {ARoot->PartName(step), step->Name()};
        else if (FindGlobalComponent(step->Name()) == step)
            firsts = {step->Name()};
        std::vector<std::string> tried;
        for (const std::string& first : firsts)
            for (const std::string* rest : {&below, &belowNamed}) {
                // The given and the own name are often the same; tried spares a second search for
                // an equal path.
                std::string path = join(first, *rest);
                if (std::find(tried.begin(), tried.end(), path) != tried.end())
                    continue;
                if (FindNestedComponent(ARoot, path) == AComponent)
                    return path;
                tried.push_back(std::move(path));
            }
        below = join(step->Owner() != nullptr ? step->Owner()->PartName(step) : step->Name(), below);
        belowNamed = join(step->Name(), belowNamed);
    }
    return std::string();
}

// Gives a string property as it is, without quotes, and other values in the syntax of the form.
std::string GetPropText(const TObject* instance, std::string_view path)
{
    const TValue value = GetPropValue(instance, path);
    return value.Kind() == TTypeKind::tkUString ? value.AsString() : ValueText(value);
}

void SetPropText(TObject* instance, std::string_view path, std::string_view text)
{
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    if (!FindPropPath(instance, path, holder, property))
        throw EPropertyError(Format(SPropertyNotFound, path));
    if (!property->IsWritable())
        throw EPropertyError(Format(SPropertyReadOnly, path));
    // A string takes the whole text unparsed, quotes included, to match GetPropText.
    if (property->Kind() == TTypeKind::tkUString) {
        property->SetValue(holder, TValue::FromString(std::string(text)));
        return;
    }
    TReader reader(text);
    const TValue value = reader.ReadValue(property->PropType());
    // The text must hold one value and nothing more, so "5 6" is refused for an integer. The
    // property is set only after this check and keeps its old value when the text is wrong.
    if (!reader.EndOfText())
        reader.Error(Format("Text after the value of %s", path));
    property->SetValue(holder, value);
}

// Reads into root when one is given, else creates the root and gives it to owner. A failure leaves
// as an exception.
TComponent* ReadComponentFromText(std::string_view text, TComponent* root, TComponent* owner,
                                  std::vector<TUnresolvedReference>* unresolved)
{
    // Emptied before the read, so a read that raises does not leave the caller with the references
    // of an earlier one.
    if (unresolved != nullptr)
        unresolved->clear();
    TReader reader(text);
    TComponent* read = reader.ReadRootComponent(root, owner);
    if (unresolved != nullptr)
        *unresolved = reader.UnresolvedReferences();
    return read;
}

std::string WriteComponentToText(TComponent* root)
{
    TWriter writer;
    writer.WriteRootComponent(root);
    return writer.Text();
}

void ReadComponentRes(std::string_view resourceName, TComponent* instance)
{
    ReadComponentFromText(GetResource(resourceName), instance);
}

// Fills an instance from the form stored under the name of its class. False only means that there
// is no such form, and the instance is then untouched; a form that cannot be read raises.
bool InitInheritedComponent(TComponent* instance)
{
    // Resource names are found without regard to case.
    std::string_view text;
    if (!FindResource(instance->ClassName(), text))
        return false;
    ReadComponentFromText(text, instance);
    return true;
}

} // namespace fmx
