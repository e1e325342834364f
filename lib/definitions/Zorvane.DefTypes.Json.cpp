#include "Zorvane.DefTypes.Json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stream.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "Fmx.Format.h"
#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.ReadBudget.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// Arena

namespace {

constexpr std::size_t ChunkAlignment = 8;
constexpr std::size_t MaxChunkSize = JSONMaxChunkSize;
// Allocations from this size on get a block of their own: they are the big arrays, which grow.
constexpr std::size_t BlockThreshold = JSONBlockThreshold;

constexpr std::size_t AlignUp(std::size_t size) noexcept
{
    return (size + ChunkAlignment - 1) & ~(ChunkAlignment - 1);
}

constexpr bool IsBlockSize(std::size_t size) noexcept
{
    return AlignUp(size) >= BlockThreshold;
}

// Trees and texts of big meshes run to hundreds of megabytes that are written once, front to
// back: large pages take a fault per 2 MB instead of per 4 KB. Only a hint; smaller regions
// are left alone.
void AdviseLargePages(void* data, std::size_t size) noexcept
{
    constexpr std::uintptr_t LargePage = 2 * 1024 * 1024;
    if (size < 2 * LargePage)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + LargePage - 1) & ~(LargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(LargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

struct TJSONArena::Chunk {
    Chunk* Next;
    std::size_t Size;
};

// Blocks are linked both ways so that a block moved by realloc can fix its neighbours.
struct TJSONArena::Block {
    Block* Prev;
    Block* Next;
};

namespace {

// Every arena starts with one chunk of the first size; definitions build thousands of small
// trees, so those chunks are kept for reuse instead of going through malloc each time (which
// degrades badly with many free chunks of mixed sizes).
constexpr std::size_t FirstChunkSize = 4096;
constexpr std::size_t MaxCachedChunks = 4096;

struct TChunkCache {
    void* Free = nullptr;
    std::size_t Count = 0;
    ~TChunkCache()
    {
        while (Free) {
            void* next = *static_cast<void**>(Free);
            std::free(Free);
            Free = next;
        }
    }
};

thread_local TChunkCache ChunkCache;

void* AllocateChunk(std::size_t size)
{
    if (size == FirstChunkSize && ChunkCache.Free) {
        void* chunk = ChunkCache.Free;
        ChunkCache.Free = *static_cast<void**>(chunk);
        --ChunkCache.Count;
        return chunk;
    }
    void* chunk = std::malloc(size);
    if (!chunk)
        throw std::bad_alloc();
    return chunk;
}

void FreeChunk(void* chunk, std::size_t size) noexcept
{
    if (size == FirstChunkSize && ChunkCache.Count < MaxCachedChunks) {
        *static_cast<void**>(chunk) = ChunkCache.Free;
        ChunkCache.Free = chunk;
        ++ChunkCache.Count;
        return;
    }
    std::free(chunk);
}

} // namespace

TJSONArena::~TJSONArena()
{
    static_assert(sizeof(Chunk) == JSONChunkHeaderSize && sizeof(Block) == JSONBlockHeaderSize);
    Chunk* chunk = FChunks;
    while (chunk) {
        Chunk* next = chunk->Next;
        FreeChunk(chunk, chunk->Size);
        chunk = next;
    }
    Block* block = FBlocks;
    while (block) {
        Block* next = block->Next;
        std::free(block);
        block = next;
    }
}

namespace {

// Every byte an arena takes from the system passes here first: a tree made from a file's bytes
// counts it against the read budget of this thread (the tree is made and counted within the
// read, whose budget is then the innermost).
void TakeFromSystem(bool ACounted, std::size_t& AReserved, std::size_t ABytes)
{
    if (ACounted)
        TReadBudget::Charge(ABytes);
    AReserved += ABytes;
}

} // namespace

void TJSONArena::CountAgainstReadBudget()
{
    if (FCounted)
        return;
    TReadBudget::Charge(FReserved);
    FCounted = true;
}

void* TJSONArena::AllocateBlock(std::size_t size)
{
    TakeFromSystem(FCounted, FReserved, sizeof(Block) + size);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block)
        throw std::bad_alloc();
    block->Prev = nullptr;
    block->Next = FBlocks;
    if (FBlocks)
        FBlocks->Prev = block;
    FBlocks = block;
    AdviseLargePages(block, sizeof(Block) + size);
    return block + 1;
}

void* TJSONArena::AllocateFromNewChunk(std::size_t size)
{
    std::size_t capacity = FNextChunkSize;
    while (capacity < size + sizeof(Chunk))
        capacity *= 2;
    TakeFromSystem(FCounted, FReserved, capacity);
    auto* chunk = static_cast<Chunk*>(AllocateChunk(capacity));
    chunk->Size = capacity;
    chunk->Next = FChunks;
    FChunks = chunk;
    if (!FChunksTail)
        FChunksTail = chunk;
    if (FNextChunkSize < MaxChunkSize)
        FNextChunkSize *= 2;
    FCursor = reinterpret_cast<char*>(chunk + 1);
    FEnd = reinterpret_cast<char*>(chunk) + capacity;
    FLast = FCursor;
    FCursor += size;
    return FLast;
}

void* TJSONArena::Allocate(std::size_t size)
{
    size = AlignUp(size);
    if (size >= BlockThreshold)
        return AllocateBlock(size);
    if (static_cast<std::size_t>(FEnd - FCursor) < size)
        return AllocateFromNewChunk(size);
    FLast = FCursor;
    FCursor += size;
    return FLast;
}

void* TJSONArena::Reallocate(void* pointer, std::size_t oldSize, std::size_t newSize)
{
    if (!pointer)
        return Allocate(newSize);
    if (newSize <= oldSize)
        return pointer;
    if (IsBlockSize(oldSize)) {
        Block* block = static_cast<Block*>(pointer) - 1;
        const std::size_t grownSize = AlignUp(newSize);
        TakeFromSystem(FCounted, FReserved, grownSize - AlignUp(oldSize));
        auto* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + grownSize));
        if (!moved)
            throw std::bad_alloc();
        if (moved->Prev)
            moved->Prev->Next = moved;
        else
            FBlocks = moved;
        if (moved->Next)
            moved->Next->Prev = moved;
        AdviseLargePages(moved, sizeof(Block) + grownSize);
        return moved + 1;
    }
    const std::size_t oldAligned = AlignUp(oldSize);
    const std::size_t newAligned = AlignUp(newSize);
    if (newAligned <= oldAligned)
        return pointer;
    // The last cut of the current chunk grows in place while the chunk has room.
    if (pointer == FLast && newAligned < BlockThreshold && static_cast<std::size_t>(FEnd - FLast) >= newAligned) {
        FCursor = FLast + newAligned;
        return pointer;
    }
    void* moved = Allocate(newSize);
    std::memcpy(moved, pointer, oldSize);
    return moved;
}

void TJSONArena::Absorb(TJSONArena& other) noexcept
{
    if (&other == this)
        return;
    // Other's chunks go behind ours: our first chunk stays the one being cut.
    if (other.FChunks) {
        if (!FChunks) {
            FChunks = other.FChunks;
            FChunksTail = other.FChunksTail;
            FCursor = other.FCursor;
            FEnd = other.FEnd;
            FLast = nullptr;
        } else {
            FChunksTail->Next = other.FChunks;
            FChunksTail = other.FChunksTail;
        }
    }
    if (other.FBlocks) {
        Block* tail = other.FBlocks;
        while (tail->Next)
            tail = tail->Next;
        tail->Next = FBlocks;
        if (FBlocks)
            FBlocks->Prev = tail;
        FBlocks = other.FBlocks;
    }
    FReserved += other.FReserved;
    other.FChunks = other.FChunksTail = nullptr;
    other.FBlocks = nullptr;
    other.FCursor = other.FEnd = other.FLast = nullptr;
    other.FReserved = 0;
}

void* TJSONAllocator::Malloc(std::size_t size)
{
    if (size == 0)
        return nullptr;
    return FArena->Allocate(size);
}

void* TJSONAllocator::Realloc(void* pointer, std::size_t oldSize, std::size_t newSize)
{
    if (newSize == 0)
        return nullptr;
    return FArena->Reallocate(pointer, oldSize, newSize);
}

// ---------------------------------------------------------------------------------------------
// Numbers

char* JSONFloatText(char* buffer, double value) noexcept
{
    if (std::isnan(value)) {
        std::memcpy(buffer, "NaN", 3);
        return buffer + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(buffer, "-Infinity", 9);
            return buffer + 9;
        }
        std::memcpy(buffer, "Infinity", 8);
        return buffer + 8;
    }
    static constexpr std::string_view Largest = "1.79769313486231E308";
    if (std::fabs(value) > 1.79769313486231e308) {
        char* out = buffer;
        if (value < 0)
            *out++ = '-';
        std::memcpy(out, Largest.data(), Largest.size());
        return out + Largest.size();
    }
    return fmx::FloatToText(buffer, value, 15);
}

namespace {

bool TextIsFloat(const char* begin, const char* end) noexcept
{
    for (const char* p = begin; p != end; ++p)
        if (*p == '.' || *p == 'E' || *p == 'e' || *p == 'N' || *p == 'I')
            return true;
    return false;
}

// The value a double takes in a tree: an integer when its written text would read back as
// one, else the double.
TJSONNode NumberNode(double value)
{
    if (std::isfinite(value) && std::fabs(value) < JSONWholeDoubleLimit) {
        const double whole = std::nearbyint(value);
        if (whole == value)
            return TJSONNode(static_cast<int64_t>(whole));
        // Only values this close to an integer can lose their fraction in 15 digits.
        if (std::fabs(value - whole) <= std::fabs(value) * 1e-14) {
            char buffer[fmx::FloatTextCapacity];
            char* end = JSONFloatText(buffer, value);
            if (!TextIsFloat(buffer, end))
                return TJSONNode(static_cast<int64_t>(whole));
        }
    }
    return TJSONNode(value);
}

[[noreturn]] void RaiseInvalidCast()
{
    throw fmx::EInvalidCast(fmx::SInvalidCast);
}

[[noreturn]] void RaiseNotInteger(const TJSONValue& value)
{
    throw fmx::EConvertError("'" + value.NumberText() + "' is not a valid integer value");
}

// Elements and pairs by position.
void CheckIndex(std::uint32_t index, std::uint32_t count)
{
    if (index >= count)
        throw fmx::EListError(fmx::Format(fmx::SListIndexError, static_cast<std::int64_t>(index)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TJSONValue

std::string_view TJSONValue::GetString() const noexcept
{
    if (!FNode || !FNode->IsString())
        return {};
    return std::string_view(FNode->GetString(), FNode->GetStringLength());
}

std::string TJSONValue::NumberText() const
{
    if (!FNode || !FNode->IsNumber())
        return {};
    char buffer[fmx::FloatTextCapacity];
    if (FNode->IsDouble())
        return std::string(buffer, JSONFloatText(buffer, FNode->GetDouble()));
    if (FNode->IsUint64() && !FNode->IsInt64())
        return std::to_string(FNode->GetUint64());
    return std::to_string(FNode->GetInt64());
}

std::string TJSONValue::StringValue() const
{
    if (IsString())
        return std::string(GetString());
    return NumberText();
}

std::string TJSONValue::Text() const
{
    if (!FNode)
        return {};
    switch (FNode->GetType()) {
    case rapidjson::kNullType: return "null";
    case rapidjson::kFalseType: return "false";
    case rapidjson::kTrueType: return "true";
    case rapidjson::kStringType: return std::string(GetString());
    case rapidjson::kNumberType: return NumberText();
    default: return {};
    }
}

double TJSONValue::AsDouble() const
{
    if (!IsNumber())
        RaiseInvalidCast();
    return FNode->GetDouble();
}

std::int64_t TJSONValue::AsInt64() const
{
    if (!IsNumber())
        RaiseInvalidCast();
    if (FNode->IsInt64())
        return FNode->GetInt64();
    if (!FNode->IsDouble())
        RaiseNotInteger(*this); // an unsigned beyond the signed range
    const double value = FNode->GetDouble();
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        RaiseNotInteger(*this);
    // Ties go to the even neighbour, as the default rounding mode does.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::int32_t TJSONValue::AsInteger() const
{
    const std::int64_t value = AsInt64();
    if (value < INT32_MIN || value > INT32_MAX)
        RaiseNotInteger(*this);
    return static_cast<std::int32_t>(value);
}

bool TJSONValue::AsBoolean() const
{
    if (!IsBoolean())
        RaiseInvalidCast();
    return FNode->IsTrue();
}

std::uint32_t TJSONValue::Count() const noexcept
{
    if (!FNode)
        return 0;
    if (FNode->IsArray())
        return FNode->Size();
    if (FNode->IsObject())
        return FNode->MemberCount();
    return 0;
}

TJSONValue TJSONValue::Item(std::uint32_t index) const
{
    if (!IsArray())
        RaiseInvalidCast();
    CheckIndex(index, FNode->Size());
    return TJSONValue(&(*FNode)[index]);
}

std::span<const TJSONNode> TJSONValue::Elements() const
{
    if (!IsArray())
        RaiseInvalidCast();
    return std::span<const TJSONNode>(FNode->Begin(), FNode->Size());
}

std::string_view TJSONValue::PairName(std::uint32_t index) const
{
    if (!IsObject())
        RaiseInvalidCast();
    CheckIndex(index, FNode->MemberCount());
    const TJSONNode& name = (FNode->MemberBegin() + index)->name;
    return std::string_view(name.GetString(), name.GetStringLength());
}

TJSONValue TJSONValue::PairValue(std::uint32_t index) const
{
    if (!IsObject())
        RaiseInvalidCast();
    CheckIndex(index, FNode->MemberCount());
    return TJSONValue(&(FNode->MemberBegin() + index)->value);
}

TJSONValue TJSONValue::Get(std::string_view name) const noexcept
{
    if (!IsObject())
        return {};
    for (auto it = FNode->MemberBegin(), end = FNode->MemberEnd(); it != end; ++it)
        if (it->name.GetStringLength() == name.size() &&
            std::memcmp(it->name.GetString(), name.data(), name.size()) == 0)
            return TJSONValue(&it->value);
    return {};
}

TJSONValue TJSONValue::GetLast(std::string_view name) const noexcept
{
    if (!IsObject())
        return {};
    for (auto it = FNode->MemberEnd(), begin = FNode->MemberBegin(); it != begin;) {
        --it;
        if (it->name.GetStringLength() == name.size() &&
            std::memcmp(it->name.GetString(), name.data(), name.size()) == 0)
            return TJSONValue(&it->value);
    }
    return {};
}

TJSONValue TJSONValue::AsObject() const
{
    if (!IsObject())
        RaiseInvalidCast();
    return *this;
}

TJSONValue TJSONValue::AsArray() const
{
    if (!IsArray())
        RaiseInvalidCast();
    return *this;
}

std::string TJSONValue::ToJSON() const
{
    return WriteJSON(*this);
}

// ---------------------------------------------------------------------------------------------
// Editors

void TJSONArrayRef::Reserve(std::uint32_t capacity)
{
    TJSONAllocator allocator(FArena);
    FNode->Reserve(capacity, allocator);
}

TJSONArrayRef& TJSONArrayRef::Add(std::string_view value)
{
    TJSONAllocator allocator(FArena);
    TJSONNode node(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
    FNode->PushBack(node, allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::Add(bool value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(value), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::AddInt(std::int64_t value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(value), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::AddUInt(std::uint64_t value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(value), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::Add(double value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(NumberNode(value), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::AddNull()
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::Add(TJSONObject&& value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(*value.Release(*FArena), allocator);
    return *this;
}

TJSONArrayRef& TJSONArrayRef::Add(TJSONArray&& value)
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(*value.Release(*FArena), allocator);
    return *this;
}

TJSONArrayRef TJSONArrayRef::AddArray()
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(rapidjson::kArrayType), allocator);
    return TJSONArrayRef(&(*FNode)[FNode->Size() - 1], FArena);
}

TJSONObjectRef TJSONArrayRef::AddObject()
{
    TJSONAllocator allocator(FArena);
    FNode->PushBack(TJSONNode(rapidjson::kObjectType), allocator);
    return TJSONObjectRef(&(*FNode)[FNode->Size() - 1], FArena);
}

TJSONObjectRef& TJSONObjectRef::AddNode(std::string_view name, TJSONNode& value)
{
    TJSONAllocator allocator(FArena);
    TJSONNode key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
    FNode->AddMember(key, value, allocator);
    return *this;
}

TJSONObjectRef& TJSONObjectRef::AddPair(std::string_view name, std::string_view value)
{
    TJSONAllocator allocator(FArena);
    TJSONNode node(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddPair(std::string_view name, bool value)
{
    TJSONNode node(value);
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddInt(std::string_view name, std::int64_t value)
{
    TJSONNode node(value);
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddUInt(std::string_view name, std::uint64_t value)
{
    TJSONNode node(value);
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddPair(std::string_view name, double value)
{
    TJSONNode node = NumberNode(value);
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddNull(std::string_view name)
{
    TJSONNode node;
    return AddNode(name, node);
}

TJSONObjectRef& TJSONObjectRef::AddPair(std::string_view name, TJSONObject&& value)
{
    return AddNode(name, *value.Release(*FArena));
}

TJSONObjectRef& TJSONObjectRef::AddPair(std::string_view name, TJSONArray&& value)
{
    return AddNode(name, *value.Release(*FArena));
}

TJSONObjectRef& TJSONObjectRef::AddCopy(std::string_view name, TJSONValue value)
{
    TJSONAllocator allocator(FArena);
    TJSONNode node;
    if (value.Node())
        node.CopyFrom(*value.Node(), allocator);
    return AddNode(name, node);
}

TJSONArrayRef TJSONObjectRef::AddArray(std::string_view name, std::uint32_t capacity)
{
    TJSONNode node(rapidjson::kArrayType);
    AddNode(name, node);
    TJSONArrayRef array(&(FNode->MemberEnd() - 1)->value, FArena);
    if (capacity)
        array.Reserve(capacity);
    return array;
}

TJSONObjectRef TJSONObjectRef::AddObject(std::string_view name)
{
    TJSONNode node(rapidjson::kObjectType);
    AddNode(name, node);
    return TJSONObjectRef(&(FNode->MemberEnd() - 1)->value, FArena);
}

// ---------------------------------------------------------------------------------------------
// Trees

TJSONTree::TJSONTree(TJSONTree&& other) noexcept : FArena(std::move(other.FArena)), FRoot(other.FRoot)
{
    other.FRoot = nullptr;
}

TJSONTree& TJSONTree::operator=(TJSONTree&& other) noexcept
{
    if (this != &other) {
        FArena = std::move(other.FArena);
        FRoot = other.FRoot;
        other.FRoot = nullptr;
    }
    return *this;
}

TJSONTree::~TJSONTree() = default;

void TJSONTree::Create(rapidjson::Type type)
{
    FArena = std::make_unique<TJSONArena>();
    FRoot = new (FArena->Allocate(sizeof(TJSONNode))) TJSONNode(type);
}

TJSONNode* TJSONTree::Release(TJSONArena& into)
{
    if (!FRoot)
        throw fmx::EInvalidOperation("JSON value added twice");
    TJSONNode* root = FRoot;
    into.Absorb(*FArena);
    FArena.reset();
    FRoot = nullptr;
    return root;
}

TJSONObject::TJSONObject()
{
    Create(rapidjson::kObjectType);
    Sync();
}

TJSONObject::TJSONObject(TJSONTree&& tree) noexcept : TJSONTree(std::move(tree))
{
    Sync();
}

TJSONObject::TJSONObject(TJSONObject&& other) noexcept : TJSONTree(std::move(other))
{
    Sync();
    other.Sync();
}

TJSONObject& TJSONObject::operator=(TJSONObject&& other) noexcept
{
    TJSONTree::operator=(std::move(other));
    Sync();
    other.Sync();
    return *this;
}

void TJSONObject::Sync() noexcept
{
    TJSONObjectRef::FNode = FRoot;
    TJSONObjectRef::FArena = TJSONTree::FArena.get();
}

TJSONObject TJSONObject::Parse(std::string_view text)
{
    TJSONTree tree = ParseJSON(text);
    if (!tree.Root().IsObject())
        throw EJSONParseError("invalid JSON: an object was expected");
    return TJSONObject(std::move(tree));
}

TJSONArray::TJSONArray()
{
    Create(rapidjson::kArrayType);
    Sync();
}

TJSONArray::TJSONArray(TJSONArray&& other) noexcept : TJSONTree(std::move(other))
{
    Sync();
    other.Sync();
}

TJSONArray& TJSONArray::operator=(TJSONArray&& other) noexcept
{
    TJSONTree::operator=(std::move(other));
    Sync();
    other.Sync();
    return *this;
}

void TJSONArray::Sync() noexcept
{
    TJSONArrayRef::FNode = FRoot;
    TJSONArrayRef::FArena = TJSONTree::FArena.get();
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {
constexpr std::string_view SInvalidJSONAt = "invalid JSON at offset ";
} // namespace

using TJSONDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, TJSONAllocator, rapidjson::CrtAllocator>;

// Passes a reader's events to the document, stops a text nested too deep, and makes each
// number from its own text: an integer when the text has neither "." nor exponent and fits
// 64 bits, else the correctly rounded double (RapidJSON's own conversion misreads some texts,
// such as a zero with an exponent).
class TJSONTreeHandler {
public:
    explicit TJSONTreeHandler(TJSONDocument& document) : FDocument(document) {}
    ~TJSONTreeHandler() { TReadBudget::Release(FStackBytes); }
    TJSONTreeHandler(const TJSONTreeHandler&) = delete;
    TJSONTreeHandler& operator=(const TJSONTreeHandler&) = delete;
    bool TooDeep() const noexcept { return FTooDeep; }
    // The read budget's refusal that stopped the reader, if one did.
    std::exception_ptr Refusal() const noexcept { return FRefusal; }
    bool NumberTooBig() const noexcept { return FNumberTooBig; }

    bool Null() { return Push() && FDocument.Null(); }
    bool Bool(bool b) { return Push() && FDocument.Bool(b); }
    bool Int(int i) { return Push() && FDocument.Int(i); }
    bool Uint(unsigned u) { return Push() && FDocument.Uint(u); }
    bool Int64(int64_t i) { return Push() && FDocument.Int64(i); }
    bool Uint64(uint64_t u) { return Push() && FDocument.Uint64(u); }
    bool Double(double d) { return Push() && FDocument.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        if (!Push())
            return false;
        const std::string_view text(s, n);
        // The reader checked the grammar: an optional "-", then digits and a fraction or an
        // exponent, or the letters of "Infinity" or "NaN". The digits in front are read as
        // they are scanned: most numbers of a mesh are short integers.
        const bool negative = n > 0 && s[0] == '-';
        const char* const digits = s + (negative ? 1 : 0);
        const char* const end = s + n;
        const char* p = digits;
        std::uint64_t magnitude = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p)
            magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        const bool integer = p == end && p != digits;
        // Up to 18 digits every value fits both 64-bit kinds; longer ones go the general way.
        if (integer && end - digits <= 18) {
            if (negative) {
                const std::int64_t value = -static_cast<std::int64_t>(magnitude);
                return value >= INT32_MIN ? FDocument.Int(static_cast<int>(value)) : FDocument.Int64(value);
            }
            return magnitude <= UINT32_MAX ? FDocument.Uint(static_cast<unsigned>(magnitude))
                                           : FDocument.Uint64(magnitude);
        }
        if (integer) {
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(s, s + n, value).ec == std::errc())
                    return value >= INT32_MIN ? FDocument.Int(static_cast<int>(value)) : FDocument.Int64(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(s, s + n, value).ec == std::errc() && value <= INT64_MAX)
                    return value <= UINT32_MAX ? FDocument.Uint(static_cast<unsigned>(value)) : FDocument.Uint64(value);
            }
            // Beyond the signed 64-bit range on either side: a float, as no integer reader
            // takes it.
        }
        double value = 0;
        const std::from_chars_result result = std::from_chars(s, s + n, value);
        // Out of range is an underflow, which reads as zero, or a number too big.
        if (result.ec != std::errc() && !fmx::TryStrToFloat(text, value)) {
            FNumberTooBig = true;
            return false;
        }
        return FDocument.Double(value);
    }
    // The text read in place goes away after parsing: strings are copied into the tree.
    bool String(const char* s, rapidjson::SizeType n, bool) { return Push() && FDocument.String(s, n, true); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return Push() && FDocument.Key(s, n, true); }
    bool StartObject() { return Enter() && FDocument.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --FDepth;
        Pop(2 * std::size_t(count));
        return Push() && FDocument.EndObject(count);
    }
    bool StartArray() { return Enter() && FDocument.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --FDepth;
        Pop(count);
        return Push() && FDocument.EndArray(count);
    }

private:
    // A value (or a name) goes onto the reader's stack, and an array or object that ends takes
    // its values off it into the tree. A refused charge stops the reader, which answers why.
    bool Push()
    {
        try {
            TReadBudget::Charge(sizeof(TJSONNode));
        } catch (const EReadBudgetExceeded&) {
            FRefusal = std::current_exception();
            return false;
        }
        FStackBytes += sizeof(TJSONNode);
        return true;
    }
    void Pop(std::size_t ACount) noexcept
    {
        const std::size_t bytes = std::min(FStackBytes, ACount * sizeof(TJSONNode));
        TReadBudget::Release(bytes);
        FStackBytes -= bytes;
    }
    bool Enter()
    {
        if (++FDepth > JSONMaxDepth) {
            FTooDeep = true;
            return false;
        }
        return true;
    }
    TJSONDocument& FDocument;
    std::size_t FStackBytes = 0;
    std::exception_ptr FRefusal;
    unsigned FDepth = 0;
    bool FTooDeep = false;
    bool FNumberTooBig = false;
};

TJSONTree ParseJSON(std::string_view text)
{
    // Under a read's budget the copy counts while the parse lasts.
    const TReadCharge copyCharge(text.size() + 1);
    const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    AdviseLargePages(copy.get(), text.size() + 1);
    // An empty view may have no characters at all (a null data pointer).
    if (!text.empty())
        std::memcpy(copy.get(), text.data(), text.size());
    return ParseJSONInPlace({copy.get(), text.size() + 1});
}

TJSONTree ParseJSONInPlace(std::span<char> buffer)
{
    // Read in place: numbers and strings come as pieces of the text, not character by character
    // through the reader's stack. The text ends with a NUL, as the reader expects.
    constexpr unsigned flags =
        rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
    if (buffer.empty())
        throw EJSONParseError(std::string(SInvalidJSONAt) +
                              "0: " + rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty));
    const std::string_view text(buffer.data(), buffer.size() - 1);
    buffer.back() = '\0';
    // Under a read's budget the values the reader holds on its stack count until their array or
    // object ends; the tree counts for good (BuildJSONTree).
    return BuildJSONTree([&](TJSONTreeBuilder& ABuilder) {
        TJSONTreeHandler& handler = ABuilder.FHandler;
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> reader;
        const rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
        if (handler.Refusal())
            std::rethrow_exception(handler.Refusal());
        if (result.IsError()) {
            std::string reason =
                handler.TooDeep() ? "arrays and objects nested deeper than " + std::to_string(JSONMaxDepth) + " levels"
                                  : std::string(rapidjson::GetParseError_En(
                                        handler.NumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code()));
            throw EJSONParseError(std::string(SInvalidJSONAt) + std::to_string(result.Offset()) + ": " + reason);
        }
        // The stream reads a NUL byte as the end of the text; what follows it is not JSON.
        if (stream.Tell() < text.size())
            throw EJSONParseError(std::string(SInvalidJSONAt) + std::to_string(stream.Tell()) +
                                  ": The document root must not be followed by other values.");
    });
}

// ---------------------------------------------------------------------------------------------
// Trees built from events

void TJSONTreeBuilder::Check(bool AAccepted)
{
    if (AAccepted)
        return;
    if (FHandler.Refusal())
        std::rethrow_exception(FHandler.Refusal());
    if (FHandler.TooDeep())
        throw EJSONParseError("invalid JSON: arrays and objects nested deeper than " + std::to_string(JSONMaxDepth) +
                              " levels");
    throw EJSONParseError("invalid JSON: a value out of place");
}

void TJSONTreeBuilder::Null()
{
    Check(FHandler.Null());
}

void TJSONTreeBuilder::Bool(bool AValue)
{
    Check(FHandler.Bool(AValue));
}

void TJSONTreeBuilder::Integer(std::int64_t AValue)
{
    Check(FHandler.Int64(AValue));
}

void TJSONTreeBuilder::Number(double AValue)
{
    const TJSONNode node = NumberNode(AValue);
    Check(node.IsDouble() ? FHandler.Double(AValue) : FHandler.Int64(node.GetInt64()));
}

void TJSONTreeBuilder::String(std::string_view AValue)
{
    Check(FHandler.String(AValue.data(), static_cast<rapidjson::SizeType>(AValue.size()), true));
}

void TJSONTreeBuilder::Key(std::string_view AName)
{
    Check(FHandler.Key(AName.data(), static_cast<rapidjson::SizeType>(AName.size()), true));
}

void TJSONTreeBuilder::StartObject()
{
    Check(FHandler.StartObject());
}

void TJSONTreeBuilder::EndObject(std::uint32_t APairs)
{
    Check(FHandler.EndObject(APairs));
}

void TJSONTreeBuilder::StartArray()
{
    Check(FHandler.StartArray());
}

void TJSONTreeBuilder::EndArray(std::uint32_t AValues)
{
    Check(FHandler.EndArray(AValues));
}

TJSONTree BuildJSONTree(const std::function<void(TJSONTreeBuilder&)>& AEmit)
{
    TJSONTree tree;
    tree.FArena = std::make_unique<TJSONArena>();
    tree.FArena->CountAgainstReadBudget();
    TJSONAllocator allocator(tree.FArena.get());
    TJSONDocument document(&allocator);
    TJSONTreeHandler handler(document);
    TJSONTreeBuilder builder(handler);
    auto generate = [&](TJSONDocument&) {
        AEmit(builder);
        return true;
    };
    document.Populate(generate);
    tree.FRoot = new (tree.FArena->Allocate(sizeof(TJSONNode))) TJSONNode();
    tree.FRoot->Swap(document);
    return tree;
}

TJSONObject TJSONObject::Build(const std::function<void(TJSONTreeBuilder&)>& AEmit)
{
    TJSONTree tree = BuildJSONTree(AEmit);
    if (!tree.Root().IsObject())
        throw EJSONParseError("invalid JSON: an object was expected");
    return TJSONObject(std::move(tree));
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The text goes through a buffer of its own into the string, so that every write is a store
// into the buffer and the string grows by appends (no zero-filling), doubling its room.
class TTextWriter {
public:
    explicit TTextWriter(std::string& out) : FOut(out) {}
    ~TTextWriter() { Flush(); }
    TTextWriter(const TTextWriter&) = delete;
    TTextWriter& operator=(const TTextWriter&) = delete;

    // Room for `size` (at most Capacity) more characters at the cursor.
    char* Reserve(std::size_t size)
    {
        if (static_cast<std::size_t>(FEnd - FCursor) < size)
            Flush();
        return FCursor;
    }
    void Commit(char* cursor) { FCursor = cursor; }
    void Put(char c) { *Reserve(1) = c, ++FCursor; }
    void Write(const char* text, std::size_t size)
    {
        if (static_cast<std::size_t>(FEnd - FCursor) < size) {
            Flush();
            if (size > Capacity) {
                Append(text, size);
                return;
            }
        }
        std::memcpy(FCursor, text, size);
        FCursor += size;
    }
    void Indent(std::size_t count)
    {
        while (count > 0) {
            const std::size_t n = std::min(count, Capacity);
            std::memset(Reserve(n), ' ', n);
            FCursor += n;
            count -= n;
        }
    }
    void Flush()
    {
        Append(FBuffer, static_cast<std::size_t>(FCursor - FBuffer));
        FCursor = FBuffer;
    }

    static constexpr std::size_t Capacity = 16384;

private:
    void Append(const char* text, std::size_t size)
    {
        if (FOut.capacity() - FOut.size() < size) {
            // The new room is untouched until the copy below, so a large text gets its large
            // pages before the first fault (a mesh's text runs to hundreds of megabytes).
            std::string grown;
            grown.reserve(std::max(2 * FOut.capacity(), FOut.size() + size));
            AdviseLargePages(grown.data(), grown.capacity());
            grown.append(FOut);
            FOut.swap(grown);
        }
        FOut.append(text, size);
    }

    std::string& FOut;
    char FBuffer[Capacity];
    char* FCursor = FBuffer;
    char* const FEnd = FBuffer + Capacity;
};

// What a character of a string becomes: 0 itself, else the letter after the backslash ('u'
// for the six-character escape of a control character, with upper-case hex digits). The same
// escapes as RapidJSON's writer, whose text this writer reproduces.
constexpr std::array<char, 256> EscapeTable = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// The first character of [p, end) that takes an escape, or end. Eight characters at a time:
// most strings (names, matrix texts) have none, and a test a character costs more than
// copying them.
const char* FindEscape(const char* p, const char* end) noexcept
{
    constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quote = word ^ (Ones * '"'), backslash = word ^ (Ones * '\\');
        // High bit of a byte: below 0x20, or equal to '"' or '\\' (a zero after the xor). The
        // subtractions' borrows run upwards only, so the lowest flagged byte is a true one.
        const std::uint64_t found = ((word - Ones * 0x20) | (quote - Ones) | (backslash - Ones)) & ~word & Highs;
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return p + std::countr_zero(found) / 8;
            break;
        }
        p += 8;
    }
    while (p != end && EscapeTable[static_cast<unsigned char>(*p)] == 0)
        ++p;
    return p;
}

void WriteString(TTextWriter& writer, const char* text, std::size_t size)
{
    writer.Put('"');
    const char* run = text;
    const char* const end = text + size;
    for (const char* p = text; (p = FindEscape(p, end)) != end; ++p) {
        const char escape = EscapeTable[static_cast<unsigned char>(*p)];
        writer.Write(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        char* out = writer.Reserve(6);
        *out++ = '\\';
        *out++ = escape;
        if (escape == 'u') {
            static constexpr char Hex[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(*p);
            *out++ = '0';
            *out++ = '0';
            *out++ = Hex[c >> 4];
            *out++ = Hex[c & 15];
        }
        writer.Commit(out);
    }
    writer.Write(run, static_cast<std::size_t>(end - run));
    writer.Put('"');
}

void WriteNumber(TTextWriter& writer, const TJSONNode& node)
{
    char* out = writer.Reserve(fmx::FloatTextCapacity);
    if (node.IsDouble())
        out = JSONFloatText(out, node.GetDouble());
    else if (node.IsInt64())
        out = std::to_chars(out, out + fmx::FloatTextCapacity, node.GetInt64()).ptr;
    else
        out = std::to_chars(out, out + fmx::FloatTextCapacity, node.GetUint64()).ptr;
    writer.Commit(out);
}

// Compact text, or the indented form of RapidJSON's pretty writer with two spaces a level:
// members and elements each on a line of their own, ": " after a name, empty arrays and
// objects as "[]" and "{}". `depth` is the number of arrays and objects around the node.
template <bool Indented>
void WriteNode(TTextWriter& writer, const TJSONNode& node, std::size_t depth)
{
    const auto separate = [&](bool first) {
        if (!first)
            writer.Put(',');
        if constexpr (Indented) {
            writer.Put('\n');
            writer.Indent(2 * (depth + 1));
        }
    };
    const auto close = [&](bool empty, char bracket) {
        if constexpr (Indented) {
            if (!empty) {
                writer.Put('\n');
                writer.Indent(2 * depth);
            }
        }
        writer.Put(bracket);
    };
    switch (node.GetType()) {
    case rapidjson::kNullType: writer.Write("null", 4); break;
    case rapidjson::kFalseType: writer.Write("false", 5); break;
    case rapidjson::kTrueType: writer.Write("true", 4); break;
    case rapidjson::kStringType: WriteString(writer, node.GetString(), node.GetStringLength()); break;
    case rapidjson::kNumberType: WriteNumber(writer, node); break;
    case rapidjson::kArrayType: {
        writer.Put('[');
        bool first = true;
        for (const TJSONNode& item : node.GetArray()) {
            separate(first);
            first = false;
            WriteNode<Indented>(writer, item, depth + 1);
        }
        close(first, ']');
        break;
    }
    case rapidjson::kObjectType: {
        writer.Put('{');
        bool first = true;
        for (const auto& member : node.GetObject()) {
            separate(first);
            first = false;
            WriteString(writer, member.name.GetString(), member.name.GetStringLength());
            if constexpr (Indented)
                writer.Write(": ", 2);
            else
                writer.Put(':');
            WriteNode<Indented>(writer, member.value, depth + 1);
        }
        close(first, '}');
        break;
    }
    }
}

} // namespace

void WriteJSON(TJSONValue value, std::string& out, bool indented)
{
    if (!value.Node())
        return;
    TTextWriter writer(out);
    if (indented)
        WriteNode<true>(writer, *value.Node(), 0);
    else
        WriteNode<false>(writer, *value.Node(), 0);
}

std::string WriteJSON(TJSONValue value, bool indented)
{
    std::string out;
    WriteJSON(value, out, indented);
    return out;
}

} // namespace zorvane
