// A read's budget counts what reading a model document takes (the parser's copy and stack, the
// JSON tree, every definition with its heap) before it is taken, and refuses the document once
// the count would pass the budget; budgets of nested reads all count.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "HostileDocuments.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.DefTypes.ReadBudget.h"

// Under either sanitizer the heap is the sanitizer's allocator, which glibc's count does not see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_TEST_SANITIZED_HEAP 1
#endif
#endif
#ifdef ZV_TEST_SANITIZED_HEAP
// The sanitizer's count of the bytes the program holds (its allocator interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace zorvane;
using zvtest::THostileShape;

namespace {

// Bytes the heap holds now: the sanitizer's count, else glibc's.
std::int64_t HeapInUse()
{
#ifdef ZV_TEST_SANITIZED_HEAP
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

// The process's limit for the time of a test.
class TProcessLimit {
public:
    explicit TProcessLimit(std::int64_t AValue) : FPrevious(TReadBudget::ProcessLimit())
    {
        TReadBudget::SetProcessLimit(AValue);
    }
    ~TProcessLimit() { TReadBudget::SetProcessLimit(FPrevious); }

private:
    std::int64_t FPrevious;
};

constexpr std::int64_t MiB = 1 << 20;

// A document of ACount entries of a mesh's vertex map, or of a node's properties.
std::string EntriesJSON(bool AVertexMap, int ACount)
{
    std::string text = AVertexMap
                           ? R"({"Children":[{"Type":"Zorvane.DefTypes.TMeshDef","VertexCount":1,"VertexIndexMap":{)"
                           : R"({"Children":[{"Type":"Zorvane.DefTypes.TTransformDef","Properties":[)";
    for (int i = 0; i < ACount; ++i) {
        if (i > 0)
            text += ',';
        const std::string n = std::to_string(i);
        text += AVertexMap ? "\"" + n + "\":[" + n + "]" : R"({"Name":"property)" + n + R"(","Value":)" + n + "}";
    }
    return text + (AVertexMap ? "}}]}" : "]}]}");
}

} // namespace

// What the budget counts for the tree and the definitions covers the heap they hold: for empty
// children, each a mesh definition (which holds less than it once did: 800 bytes from three
// bytes of JSON), and for a mesh's vertex map and a node's properties, which the read fills
// from the tree's values.
TEST(ReadBudgetTest, CountsAtLeastTheHeapOfWhatItReads)
{
    std::size_t count = 0;
    const struct {
        const char* Name;
        std::string Text;
    } rows[] = {
        {"children", zvtest::HostileModelJSON(THostileShape::Children, 64 << 10, &count)},
        {"vertex map", EntriesJSON(true, 30000)},
        {"properties", EntriesJSON(false, 30000)},
    };
    for (const auto& row : rows) {
        const std::int64_t before = HeapInUse();
        ASSERT_GT(before, 0) << "cannot measure the heap";
        const TReadBudget budget(static_cast<std::int64_t>(row.Text.size()));
        const TJSONObject object = TJSONObject::Parse(row.Text);
        const std::int64_t tree = HeapInUse() - before;
        auto model = std::make_unique<TModelDef>();
        model->FromJSON(object.AsValue());
        const std::int64_t held = HeapInUse() - before;
        EXPECT_GE(budget.Used(), held) << row.Name << ": counted " << budget.Used() << " for " << held << " bytes held";
        EXPECT_LE(budget.Peak(), budget.Limit()) << row.Name;
        if (row.Name == std::string("children")) {
            ASSERT_EQ(model->Children()->size(), count);
            const double perChild = static_cast<double>(held - tree) / static_cast<double>(count);
            EXPECT_LT(perChild, 560) << "bytes of heap per empty child";
        } else {
            ASSERT_EQ(model->Children()->size(), 1u) << row.Name;
        }
    }
}

// A mesh's vertex map is reserved for the entries it reads at once: each pair counts once with
// its index entry and its indices, where a map grown entry by entry held up to twice its pairs.
TEST(ReadBudgetTest, AVertexMapCountsEachPairOnce)
{
    constexpr int Count = 30000;
    const std::string text = EntriesJSON(true, Count);
    const TReadBudget budget(static_cast<std::int64_t>(text.size()));
    const TJSONObject object = TJSONObject::Parse(text);
    const std::int64_t tree = budget.Used();
    auto model = std::make_unique<TModelDef>();
    model->FromJSON(object.AsValue());
    const auto* mesh = dynamic_cast<const TMeshDef*>(model->Children()->front().get());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->VertexIndexMap().Count(), static_cast<std::size_t>(Count));
    const std::int64_t entry =
        sizeof(TVertexIndexMap::TPair) + TReadBudget::DictionaryEntryOverhead + sizeof(std::uint32_t);
    // Besides the entries: the model and the mesh, their lists, the one vertex.
    EXPECT_LE(budget.Used() - tree, Count * entry + 16 * 1024);
}

// Past the budget the read stops with the budget's error before the memory is taken: what the
// model keeps of the children read before (and the tree) stays within the limit.
TEST(ReadBudgetTest, RefusesBeforeTakingMoreThanItsLimit)
{
    const TProcessLimit limit(8 * MiB);
    const std::string text = zvtest::HostileModelJSON(THostileShape::Children, 256 << 10);
    const std::int64_t before = HeapInUse();
    ASSERT_GT(before, 0) << "cannot measure the heap";
    auto model = std::make_unique<TModelDef>();
    std::unique_ptr<TJSONObject> object;
    {
        const TReadBudget budget(static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(zvtest::Raised<EReadBudgetExceeded>([&] {
                      object = std::make_unique<TJSONObject>(TJSONObject::Parse(text));
                      model->FromJSON(object->AsValue());
                  }),
                  fmx::Format("damaged model data: reading it takes more than %d bytes of memory, the most a file of "
                              "%d stored bytes may take",
                              8 * MiB, text.size()));
        EXPECT_LE(budget.Used(), 8 * MiB);
    }
    ASSERT_NE(model->Children(), nullptr);
    EXPECT_GT(model->Children()->size(), 0u);
    EXPECT_LE(HeapInUse() - before, 8 * MiB);
}

// A charge counts against every budget of the thread: an inner read with room left is refused
// when the read around it has none; a budget that ends leaves the outer one counting alone.
TEST(ReadBudgetTest, NestedBudgetsAllCount)
{
    const TProcessLimit limit(8 * MiB);
    EXPECT_EQ(TReadBudget::Room(), -1);
    const TReadBudget outer(0);
    TReadBudget::Charge(6 * MiB);
    {
        const TReadBudget inner(0);
        EXPECT_EQ(TReadBudget::Room(), 2 * MiB);
        EXPECT_THROW(TReadBudget::Charge(3 * MiB), EReadBudgetExceeded);
        EXPECT_EQ(inner.Used(), 0);
        TReadBudget::Charge(MiB);
        EXPECT_EQ(inner.Used(), MiB);
    }
    EXPECT_EQ(outer.Used(), 7 * MiB);
    EXPECT_EQ(TReadBudget::Room(), MiB);
    // The budget of a read grows with its stored bytes up to the process's limit.
    EXPECT_EQ(TReadBudget::LimitFor(1000), 8 * MiB);
    const TProcessLimit high(std::int64_t(1) << 40);
    EXPECT_EQ(TReadBudget::LimitFor(1000), TReadBudget::BaseBytes + 1000 * TReadBudget::BytesPerStoredByte);
    EXPECT_EQ(TReadBudget::LimitFor(std::int64_t(1) << 62), std::int64_t(1) << 40);
}

namespace {

// Asked for and set while the program starts, before main: the limit is there to be read, and a
// setting made then stands. One byte over the default, which no test minds.
const std::int64_t LimitSeenAtStartUp = TReadBudget::ProcessLimit();
const bool LimitSetAtStartUp = [] {
    TReadBudget::SetProcessLimit(TReadBudget::DefaultProcessLimit() + 1);
    return true;
}();

} // namespace

TEST(ReadBudgetTest, TheProcessLimitIsThereBeforeMain)
{
    ASSERT_TRUE(LimitSetAtStartUp);
    EXPECT_EQ(LimitSeenAtStartUp, TReadBudget::DefaultProcessLimit());
    EXPECT_EQ(TReadBudget::ProcessLimit(), TReadBudget::DefaultProcessLimit() + 1);
    TReadBudget::SetProcessLimit(TReadBudget::DefaultProcessLimit());
}

// Any setting is a limit every budget keeps to: below 0 it counts as 0, and INT64_MAX (no
// limit) leaves the budget of a read to the bytes it stores and unpacks, saturating instead of
// overflowing. A small document reads under every limit that holds it and is refused under the
// others.
TEST(ReadBudgetTest, TheProcessLimitHoldsAtItsExtremes)
{
    constexpr std::int64_t Max = INT64_MAX;
    const std::string text = R"({"Children":[{"Type":"Zorvane.DefTypes.TTransformDef","Id":"Node"}]})";
    const struct {
        std::int64_t Setting, Limit;
        bool Reads;
    } cases[] = {
        {INT64_MIN, 0, false},    {-1, 0, false},           {0, 0, false},    {1, 1, false}, {4096, 4096, false},
        {8 * MiB, 8 * MiB, true}, {Max - 1, Max - 1, true}, {Max, Max, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        const TProcessLimit limit(c.Setting);
        EXPECT_EQ(TReadBudget::ProcessLimit(), c.Limit);
        for (const std::int64_t stored : {std::int64_t(0), std::int64_t(1000), Max / 64, Max / 64 + 1, Max})
            for (const std::int64_t unpacked : {std::int64_t(0), Max / TReadBudget::BytesPerUnpackedByte + 1, Max}) {
                const std::int64_t budget = TReadBudget::LimitFor(stored, unpacked);
                EXPECT_GE(budget, 0) << stored << " " << unpacked;
                EXPECT_LE(budget, c.Limit) << stored << " " << unpacked;
                if (stored >= Max / 64 + 1 || unpacked >= Max / TReadBudget::BytesPerUnpackedByte + 1) {
                    EXPECT_EQ(budget, c.Limit) << stored << " " << unpacked;
                }
            }
        EXPECT_EQ(TReadBudget::LimitFor(0), std::min(c.Limit, TReadBudget::BaseBytes));

        auto model = std::make_unique<TModelDef>();
        const TReadBudget budget(static_cast<std::int64_t>(text.size()));
        TReadBudget::CountUnpacked(Max);
        const auto read = [&] {
            const TJSONObject object = TJSONObject::Parse(text);
            model->FromJSON(object.AsValue());
        };
        if (c.Reads) {
            EXPECT_NO_THROW(read());
            EXPECT_GT(budget.Used(), 0);
        } else {
            EXPECT_THROW(read(), EReadBudgetExceeded);
        }
        EXPECT_LE(budget.Used(), c.Limit);
    }
}

// docs/limits.md states the budget a read keeps to in figures: the ones the reader uses. The
// page's two statements of what an unpacked byte is allowed once disagreed (12 and 25).
TEST(ReadBudgetTest, TheLimitsPageStatesTheBudgetsFigures)
{
    const char* data = std::getenv("ZORVANE_TEST_DATA");
    ASSERT_NE(data, nullptr);
    std::ifstream in(std::string(data) + "/../../docs/limits.md");
    ASSERT_TRUE(in) << "docs/limits.md";
    std::string page(std::istreambuf_iterator<char>(in), {});
    std::replace(page.begin(), page.end(), '\n', ' ');
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page, found,
                                  std::regex("takes at most (\\d+) times the bytes the file stores, plus (\\d+) times "
                                             "the bytes they unpack to \\([^)]*\\), plus (\\d+) MiB")))
        << "the budget's statement";
    EXPECT_EQ(std::stoll(found[1]), TReadBudget::BytesPerStoredByte);
    EXPECT_EQ(std::stoll(found[2]), TReadBudget::BytesPerUnpackedByte);
    EXPECT_EQ(std::stoll(found[3]) * MiB, TReadBudget::BaseBytes);
    ASSERT_TRUE(std::regex_search(page, found, std::regex("for each byte it unpacks \\((\\d+)\\)")))
        << "the unpacked byte's allowance";
    EXPECT_EQ(std::stoll(found[1]), TReadBudget::BytesPerUnpackedByte);
}
