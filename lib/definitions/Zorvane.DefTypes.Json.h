#pragma once
// The JSON document model of the definitions.
//
// What model files rely on and what this layer keeps:
// - an object keeps its pairs in the order they were added, and may hold a name twice; a
//   plain look-up takes the first pair of a name, GetLast the last one;
// - a number remembers whether it is a float: its text held a "." or an exponent; a number
//   added from a double whose 15-digit text has neither is stored as an integer, so a tree
//   built in memory answers as the same tree read back from its text would;
// - floats are written in the general form with 15 significant digits ("." as decimal
//   point), whatever the locale;
// - a number is also a string value: it answers its text.
//
// Parsing and string escaping are RapidJSON's; numbers are converted from their own text by
// std::from_chars (correctly rounded: RapidJSON's own conversion misreads some texts). The
// values are RapidJSON values (16 bytes a value, short strings inline) that live in a
// TJSONArena. A definition's ToJSON builds its own tree; adding that tree to its parent hands
// the arena over, so no value is copied however deep the definition tree is.

#include <rapidjson/document.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Fmx.Exceptions.h"

namespace zorvane {

// A malformed JSON text; the message names the offset and what was wrong there.
FMX_DECLARE_EXCEPTION(EJSONParseError, fmx::Exception);

// Deepest nesting of arrays and objects a parsed text may have. Readers of definitions
// recurse per level, so a hostile file must not be able to exhaust the stack.
inline constexpr unsigned JSONMaxDepth = 512;

// Memory of one JSON tree. Small allocations are cut from chunks; large ones (the arrays of
// big meshes) get blocks of their own that grow with realloc, in place where the system can.
// The chunks double from 4 KiB to JSONMaxChunkSize, each beginning with a header of
// JSONChunkHeaderSize bytes; allocations of JSONBlockThreshold bytes or more are blocks (a
// header of JSONBlockHeaderSize bytes each). A chunk is left for a new one only when an
// allocation does not fit in what it has left, which is then less than JSONBlockThreshold.
inline constexpr std::size_t JSONMaxChunkSize = 64 * 1024;
inline constexpr std::size_t JSONChunkHeaderSize = 16;
inline constexpr std::size_t JSONBlockThreshold = 8 * 1024;
inline constexpr std::size_t JSONBlockHeaderSize = 16;

class TJSONArena {
public:
    TJSONArena() noexcept = default;
    ~TJSONArena();
    TJSONArena(const TJSONArena&) = delete;
    TJSONArena& operator=(const TJSONArena&) = delete;

    void* Allocate(std::size_t size);
    void* Reallocate(void* pointer, std::size_t oldSize, std::size_t newSize);
    // Takes over all memory of `other`, which is left empty; values in it stay where they are.
    void Absorb(TJSONArena& other) noexcept;

    // Bytes taken from the system (chunks and blocks), for measurements.
    std::size_t ReservedBytes() const noexcept { return FReserved; }
    // From now on every byte taken from the system counts against the read budget of this
    // thread (the bytes taken so far at once): for the trees made from a file's bytes.
    void CountAgainstReadBudget();

private:
    struct Chunk;
    struct Block;
    void* AllocateBlock(std::size_t size);
    void* AllocateFromNewChunk(std::size_t size);

    Chunk* FChunks = nullptr; // the first is the one being cut
    Chunk* FChunksTail = nullptr;
    char* FCursor = nullptr;
    char* FEnd = nullptr;
    char* FLast = nullptr; // start of the last cut, which may grow in place
    Block* FBlocks = nullptr;
    std::size_t FNextChunkSize = 4096; // the first chunk's size is cached for reuse
    std::size_t FReserved = 0;
    bool FCounted = false;
};

// RapidJSON's allocator interface over an arena.
class TJSONAllocator {
public:
    static const bool kNeedFree = false;
    TJSONAllocator() noexcept = default;
    explicit TJSONAllocator(TJSONArena* arena) noexcept : FArena(arena) {}
    void* Malloc(std::size_t size);
    void* Realloc(void* pointer, std::size_t oldSize, std::size_t newSize);
    static void Free(void*) noexcept {}
    TJSONArena* Arena() const noexcept { return FArena; }

private:
    TJSONArena* FArena = nullptr;
};

using TJSONNode = rapidjson::GenericValue<rapidjson::UTF8<>, TJSONAllocator>;

// A read-only view of a value in some tree, or of no value at all (a look-up that found
// nothing). Views are cheap to copy and valid as long as their tree lives.
class TJSONValue {
public:
    TJSONValue() noexcept = default;
    explicit TJSONValue(const TJSONNode* node) noexcept : FNode(node) {}

    // Present at all (a JSON null is present).
    bool Assigned() const noexcept { return FNode != nullptr; }
    explicit operator bool() const noexcept { return FNode != nullptr; }
    const TJSONNode* Node() const noexcept { return FNode; }

    bool IsNull() const noexcept { return FNode && FNode->IsNull(); }
    bool IsTrue() const noexcept { return FNode && FNode->IsTrue(); }
    bool IsFalse() const noexcept { return FNode && FNode->IsFalse(); }
    bool IsBoolean() const noexcept { return FNode && FNode->IsBool(); }
    bool IsNumber() const noexcept { return FNode && FNode->IsNumber(); }
    // A number whose text holds a "." or an exponent.
    bool IsFloatNumber() const noexcept { return FNode && FNode->IsDouble(); }
    bool IsString() const noexcept { return FNode && FNode->IsString(); }
    // A string, or a number, which answers its text.
    bool IsStringValue() const noexcept { return FNode && (FNode->IsString() || FNode->IsNumber()); }
    bool IsArray() const noexcept { return FNode && FNode->IsArray(); }
    bool IsObject() const noexcept { return FNode && FNode->IsObject(); }

    // The decoded text of a string; empty for any other value.
    std::string_view GetString() const noexcept;
    // The text of a string value: a string's decoded text, a number's JSON text; empty else.
    std::string StringValue() const;
    // The text of any value: a string's text, a number's JSON text, "true", "false", "null";
    // empty for arrays, objects and an absent value.
    std::string Text() const;
    // The JSON text of a number (15 significant digits for floats); empty for other values.
    std::string NumberText() const;

    // Numbers (EInvalidCast for any other value).
    double AsDouble() const;
    // The number as a 64-bit integer: a float is rounded to the nearest, ties to even;
    // EConvertError when it lies outside the 64-bit range.
    std::int64_t AsInt64() const;
    // Likewise for 32 bits.
    std::int32_t AsInteger() const;
    bool AsBoolean() const; // EInvalidCast unless true or false

    // Arrays and objects: the number of elements or pairs; 0 for every other value.
    std::uint32_t Count() const noexcept;
    // Array elements (EInvalidCast for a value that is no array, EListError out of range).
    TJSONValue Item(std::uint32_t index) const;
    std::span<const TJSONNode> Elements() const;
    // Object pairs by position.
    std::string_view PairName(std::uint32_t index) const;
    TJSONValue PairValue(std::uint32_t index) const;
    // The first / last pair of a name (names compare exactly); absent when the value is no
    // object or has no such pair.
    TJSONValue Get(std::string_view name) const noexcept;
    TJSONValue GetLast(std::string_view name) const noexcept;

    // Checked casts: the value itself, or EInvalidCast when it is of another kind (also when
    // absent).
    TJSONValue AsObject() const;
    TJSONValue AsArray() const;

    // Compact JSON text of the value ("" for an absent one).
    std::string ToJSON() const;

private:
    const TJSONNode* FNode = nullptr;
};

class TJSONObject;
class TJSONArray;
class TJSONTreeBuilder;
class TJSONTreeHandler;

// Editors of an array or object inside a tree; they add to it with the tree's memory.
class TJSONArrayRef {
public:
    TJSONArrayRef(TJSONNode* node, TJSONArena* arena) noexcept : FNode(node), FArena(arena) {}

    void Reserve(std::uint32_t capacity);
    TJSONArrayRef& Add(std::string_view value);
    TJSONArrayRef& Add(const char* value) { return Add(std::string_view(value ? value : "")); }
    TJSONArrayRef& Add(const std::string& value) { return Add(std::string_view(value)); }
    TJSONArrayRef& Add(bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) TJSONArrayRef& Add(T value)
    {
        if constexpr (std::is_signed_v<T>)
            return AddInt(static_cast<std::int64_t>(value));
        else
            return AddUInt(static_cast<std::uint64_t>(value));
    }
    TJSONArrayRef& Add(double value);
    TJSONArrayRef& Add(float value) { return Add(static_cast<double>(value)); }
    TJSONArrayRef& AddNull();
    TJSONArrayRef& Add(TJSONObject&& value);
    TJSONArrayRef& Add(TJSONArray&& value);
    TJSONArrayRef AddArray();
    class TJSONObjectRef AddObject();

    std::uint32_t Count() const noexcept { return FNode->Size(); }
    TJSONValue AsValue() const noexcept { return TJSONValue(FNode); }

protected:
    TJSONArrayRef() noexcept = default;
    TJSONArrayRef& AddInt(std::int64_t value);
    TJSONArrayRef& AddUInt(std::uint64_t value);
    TJSONNode* FNode = nullptr;
    TJSONArena* FArena = nullptr;
};

class TJSONObjectRef {
public:
    TJSONObjectRef(TJSONNode* node, TJSONArena* arena) noexcept : FNode(node), FArena(arena) {}

    // Adding never replaces a pair of the same name: the object then holds both.
    TJSONObjectRef& AddPair(std::string_view name, std::string_view value);
    TJSONObjectRef& AddPair(std::string_view name, const char* value)
    {
        return AddPair(name, std::string_view(value ? value : ""));
    }
    TJSONObjectRef& AddPair(std::string_view name, const std::string& value)
    {
        return AddPair(name, std::string_view(value));
    }
    TJSONObjectRef& AddPair(std::string_view name, bool value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) TJSONObjectRef& AddPair(std::string_view name, T value)
    {
        if constexpr (std::is_signed_v<T>)
            return AddInt(name, static_cast<std::int64_t>(value));
        else
            return AddUInt(name, static_cast<std::uint64_t>(value));
    }
    TJSONObjectRef& AddPair(std::string_view name, double value);
    TJSONObjectRef& AddPair(std::string_view name, float value) { return AddPair(name, static_cast<double>(value)); }
    TJSONObjectRef& AddNull(std::string_view name);
    // Takes the other tree whole (its memory joins this tree's).
    TJSONObjectRef& AddPair(std::string_view name, TJSONObject&& value);
    TJSONObjectRef& AddPair(std::string_view name, TJSONArray&& value);
    // A copy of any value of another tree.
    TJSONObjectRef& AddCopy(std::string_view name, TJSONValue value);
    TJSONArrayRef AddArray(std::string_view name, std::uint32_t capacity = 0);
    TJSONObjectRef AddObject(std::string_view name);

    std::uint32_t Count() const noexcept { return FNode->MemberCount(); }
    TJSONValue AsValue() const noexcept { return TJSONValue(FNode); }
    TJSONValue Get(std::string_view name) const noexcept { return AsValue().Get(name); }

protected:
    TJSONObjectRef() noexcept = default;
    TJSONObjectRef& AddInt(std::string_view name, std::int64_t value);
    TJSONObjectRef& AddUInt(std::string_view name, std::uint64_t value);
    TJSONObjectRef& AddNode(std::string_view name, TJSONNode& value);
    TJSONNode* FNode = nullptr;
    TJSONArena* FArena = nullptr;
};

// A tree with its memory: the root value and the arena it lives in. Move-only.
class TJSONTree {
public:
    TJSONTree() noexcept = default;
    TJSONTree(TJSONTree&& other) noexcept;
    TJSONTree& operator=(TJSONTree&& other) noexcept;
    ~TJSONTree();

    bool Assigned() const noexcept { return FRoot != nullptr; }
    TJSONValue Root() const noexcept { return TJSONValue(FRoot); }
    // Bytes the tree holds from the system.
    std::size_t ReservedBytes() const noexcept { return FArena ? FArena->ReservedBytes() : 0; }
    // The tree's memory counts against the read budget of this thread (TJSONArena).
    void CountAgainstReadBudget()
    {
        if (FArena)
            FArena->CountAgainstReadBudget();
    }

protected:
    friend class TJSONObjectRef;
    friend class TJSONArrayRef;
    friend TJSONTree BuildJSONTree(const std::function<void(TJSONTreeBuilder&)>& AEmit);
    void Create(rapidjson::Type type);
    // Hands root and memory to the caller and leaves this tree empty.
    TJSONNode* Release(TJSONArena& into);

    std::unique_ptr<TJSONArena> FArena;
    TJSONNode* FRoot = nullptr;
};

// A new JSON object with its own memory, as a definition's ToJSON returns it.
class TJSONObject : public TJSONTree, public TJSONObjectRef {
public:
    TJSONObject();
    TJSONObject(TJSONObject&& other) noexcept;
    TJSONObject& operator=(TJSONObject&& other) noexcept;

    TJSONValue AsValue() const noexcept { return Root(); }
    // Parses a text whose root must be an object (EJSONParseError otherwise).
    static TJSONObject Parse(std::string_view text);
    // The tree AEmit builds (BuildJSONTree), whose root must be an object.
    static TJSONObject Build(const std::function<void(TJSONTreeBuilder&)>& AEmit);

private:
    explicit TJSONObject(TJSONTree&& tree) noexcept;
    void Sync() noexcept;
};

class TJSONArray : public TJSONTree, public TJSONArrayRef {
public:
    TJSONArray();
    TJSONArray(TJSONArray&& other) noexcept;
    TJSONArray& operator=(TJSONArray&& other) noexcept;

    TJSONValue AsValue() const noexcept { return Root(); }

private:
    void Sync() noexcept;
};

// The values of a document in their order, as a reader of another encoding than JSON text (BSON)
// meets them, made into a tree the way the text parser makes one: each array and object takes
// exactly the room of its values once it ends (an object built pair by pair would take room for
// sixteen pairs at first, and half as many again each time it grows); names and strings are
// copied. Under a read's budget the tree counts against it, and so do the values waiting on the
// builder's stack for their array or object to end (EReadBudgetExceeded when refused).
class TJSONTreeBuilder {
public:
    void Null();
    void Bool(bool AValue);
    void Integer(std::int64_t AValue);
    // By the tree's rule: a whole value whose text has no fraction becomes an integer.
    void Number(double AValue);
    void String(std::string_view AValue);
    // The name of the next pair of the object being built.
    void Key(std::string_view AName);
    void StartObject();
    // APairs: the pairs since its start (EJSONParseError when nested deeper than JSONMaxDepth).
    void EndObject(std::uint32_t APairs);
    void StartArray();
    void EndArray(std::uint32_t AValues);

private:
    friend TJSONTree BuildJSONTree(const std::function<void(TJSONTreeBuilder&)>& AEmit);
    // The text parser feeds the builder's handler directly.
    friend TJSONTree ParseJSONInPlace(std::span<char> buffer);
    explicit TJSONTreeBuilder(TJSONTreeHandler& AHandler) noexcept : FHandler(AHandler) {}
    void Check(bool AAccepted);
    TJSONTreeHandler& FHandler;
};

// The tree of the one value (with everything in it) that AEmit builds; what AEmit raises passes
// through.
TJSONTree BuildJSONTree(const std::function<void(TJSONTreeBuilder&)>& AEmit);

// Parses any JSON text (RFC 8259; NaN and Infinity as this layer writes them); raises
// EJSONParseError with the offset and reason.
TJSONTree ParseJSON(std::string_view text);
// The same, reading the text where it lies and overwriting it: `buffer` holds the text and one
// byte more, which becomes the NUL that ends it. Saves the copy ParseJSON makes.
TJSONTree ParseJSONInPlace(std::span<char> buffer);

// The JSON text of a value, compact or indented. Appends to `out`.
void WriteJSON(TJSONValue value, std::string& out, bool indented = false);
std::string WriteJSON(TJSONValue value, bool indented = false);

// Float text of the JSON writer: general form, 15 significant digits, "NaN", "Infinity" and
// "-Infinity" for the non-finite values. The largest doubles, which 15 digits would round past
// the largest finite double to a text no reader takes, are written as the largest finite text
// of 15 digits, 1.79769313486231E308 (with their sign). Returns the end of the text in
// `buffer` (32 chars).
char* JSONFloatText(char* buffer, double value) noexcept;

// A whole double of smaller magnitude becomes an integer in a tree (its text has no fraction
// and no exponent); larger ones stay doubles, written with 15 digits.
inline constexpr double JSONWholeDoubleLimit = 1e15;

} // namespace zorvane
