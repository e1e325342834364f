/*
 * Exercises the ordered dictionary, the string list and the GUID text conversion with GoogleTest.
 * The dictionary tests install an OnValueNotify listener that logs values as they leave, then
 * compare the log with an exact sequence, so the order of notifications is part of the tested
 * contract. Several listeners call back into the dictionary, throw or destroy it, which pins down
 * what a callback may do in mid-operation. The remaining tests check lookup and line splitting in
 * the string list, and the strictness of GUID parsing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Guid.h"

using namespace fmx;

namespace {

using TDict = TOrderedDictionary<std::string, int>;

struct TRecorder {
    std::vector<std::string> Events;
    void Attach(TDict& d)
    {
        // The lambda captures this, so the recorder must stay at the same address and outlive the
        // dictionary's last notification.
        d.OnValueNotify = [this](const int& v, TCollectionNotification n) {
            const char* what = n == TCollectionNotification::cnAdded     ? "added "
                               : n == TCollectionNotification::cnRemoved ? "removed "
                                                                         : "extracted ";
            Events.push_back(what + std::to_string(v));
        };
    }
};

TEST(Collections, DictionaryNotifiesEveryValueThatLeaves)
{
    // Declared outside the inner block so that it still exists when the dictionary's destructor
    // reports "removed 5".
    TRecorder rec;
    {
        TDict d;
        rec.Attach(d);
        d.Add("a", 1);
        d.Add("b", 2);
        d.Add("c", 3);
        // A replacement gives two events, the old value leaving before the new one arrives:
        // "removed 2", then "added 20".
        d.AddOrSetValue("b", 20); // replacement keeps the position
        EXPECT_TRUE(d.Remove("a"));
        EXPECT_FALSE(d.Remove("missing"));
        int extracted = 0;
        // Extraction hands the value to the caller and is reported as extracted, not removed, so a
        // listener that frees removed values leaves this one alone.
        EXPECT_TRUE(d.ExtractPair("c", extracted));
        EXPECT_EQ(extracted, 3);
        d.Add("d", 4);
        EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "d"}));
        d.Clear();
        d.Add("e", 5);
    } // destruction
    EXPECT_EQ(rec.Events,
              (std::vector<std::string>{"added 1", "added 2", "added 3", "removed 2", "added 20", "removed 1",
                                        "extracted 3", "added 4", "removed 20", "removed 4", "added 5", "removed 5"}));
}

TEST(Collections, DictionaryKeepsOrderAndRejectsDuplicates)
{
    TDict d;
    for (int i = 0; i < 10; ++i)
        d.Add("k" + std::to_string(i), i);
    d.Remove("k3");
    d.Remove("k7");
    std::vector<int> values;
    for (const auto& [key, value] : d)
        values.push_back(value);
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9}));
    // Positions close up after a removal: k8 began at index 8, and two earlier entries, k3 and k7,
    // are gone.
    EXPECT_EQ(d.IndexOf("k8"), 6);
    EXPECT_EQ(*d.Find("k9"), 9);
    EXPECT_THROW(d.Add("k1", 1), EListError);
    EXPECT_THROW(d.Items("k3"), EListError);
    int v = 0;
    EXPECT_FALSE(d.TryGetValue("k3", v));
}

TEST(Collections, OwningDictionaryListenerMayReenter)
{
    // Values are owned; the listener removes a partner entry while the dictionary clears.
    TOrderedDictionary<std::string, std::unique_ptr<std::string>> d;
    std::vector<std::string> freed;
    d.OnValueNotify = [&](const std::unique_ptr<std::string>& v, TCollectionNotification n) {
        if (n != TCollectionNotification::cnRemoved)
            return;
        // Logged before the nested Remove, which runs this same listener for the partner; that is
        // why "first" precedes "second".
        freed.push_back(*v);
        if (*v == "first")
            d.Remove("partner");
    };
    d.Add("x", std::make_unique<std::string>("first"));
    d.Add("partner", std::make_unique<std::string>("second"));
    d.Remove("x");
    EXPECT_EQ(freed, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(d.IsEmpty());
}

// Values whose listener frees them must all be told, also when the listener raises for one of
// them (the rest would leak), and a listener may drop the key it is told about.
TEST(Collections, DictionaryListenerErrorsLoseNoNotification)
{
    std::vector<int> told;
    {
        TDict d;
        d.OnValueNotify = [&](const int& v, TCollectionNotification n) {
            if (n != TCollectionNotification::cnRemoved)
                return;
            // Recorded before the throw, so the failing value 2 also appears in the log.
            told.push_back(v);
            if (v == 2)
                throw EListError("listener failed");
        };
        for (int i = 1; i <= 4; ++i)
            d.Add("k" + std::to_string(i), i);
        EXPECT_THROW(d.Clear(), EListError);
        EXPECT_TRUE(d.IsEmpty());
        EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4}));

        // Emptied so that the last check on this log covers only what the destructor reports.
        told.clear();
        d.Add("a", 1);
        d.Add("b", 2);
        d.Add("c", 3);
    } // destruction: the error is logged, every value told
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));

    TDict d;
    d.Add("k", 1);
    d.OnValueNotify = [&](const int&, TCollectionNotification n) {
        if (n == TCollectionNotification::cnRemoved)
            d.Remove("k");
    };
    // The listener drops "k" while its old value 1 is being replaced. The removal wins: the key
    // must not come back with the value 2.
    d.AddOrSetValue("k", 2);
    EXPECT_FALSE(d.ContainsKey("k"));
}

// A listener may destroy the dictionary while it clears (its owner freed), also from a clearing
// that runs inside another's listener: the clearing ends there, and the destruction tells every
// value not told yet, once (the sanitizers watch that nothing of the dictionary is read after).
TEST(Collections, DictionaryListenerMayDestroyItWhileItClears)
{
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "from a clearing inside another's listener" : "from its clearing");
        auto d = std::make_unique<TDict>();
        std::vector<int> told;
        d->OnValueNotify = [&](const int& v, TCollectionNotification n) {
            if (n != TCollectionNotification::cnRemoved)
                return;
            told.push_back(v);
            if (v == 2 && nested) {
                // Nested case: the outer clearing has told 1 and 2 when 9 is added. The inner
                // Clear tells only 9, whose callback resets d, and the destructor then tells 3 and
                // 4, giving 1, 2, 9, 3, 4. Those last two match neither branch, so the listener
                // does not touch the pointer, which is already null.
                d->Add("late", 9);
                d->Clear();
            } else if (v == (nested ? 9 : 2)) {
                d.reset();
            }
        };
        for (int i = 1; i <= 4; ++i)
            d->Add("k" + std::to_string(i), i);
        d->Clear();
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(told, nested ? (std::vector<int>{1, 2, 9, 3, 4}) : (std::vector<int>{1, 2, 3, 4}));
    }
}

TEST(Collections, SortedStringListIgnoresCase)
{
    TStringList list(true, false);
    list.Add("GL_EXT_b");
    list.Add("gl_arb_a");
    list.Add("GL_ARB_A"); // duplicate ignored
    list.Add("GL_c");
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0], "gl_arb_a");
    std::size_t index = 99;
    EXPECT_TRUE(list.Find("gl_ext_B", index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(list.Find("GL_D", index));
    // The order ignoring case is gl_arb_a, GL_c, GL_EXT_b, so a failed Find still sets the index,
    // here to the slot now held by GL_EXT_b.
    EXPECT_EQ(index, 2u); // where it would go: after GL_c
    EXPECT_EQ(list.IndexOf("GL_C"), 1);
    list.SetDuplicates(TDuplicates::dupError);
    // The same kind of Add was silently ignored before the duplicates setting changed.
    EXPECT_THROW(list.Add("GL_C"), EListError);
    // A sorted list determines positions itself, so inserting at a chosen index is refused.
    EXPECT_THROW(list.Insert(0, "x"), EListError);
}

TEST(Collections, StringListTextSplitsAnyLineBreak)
{
    TStringList list;
    // The pair \r\n counts as one break, a lone \n or \r also splits, and the final break adds no
    // empty fifth line.
    list.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
    // Two breaks in a row do keep the empty line between them.
    list.SetText("x\n\ny");
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[1], "");
}

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText)
{
    const TGUID g = TGUID::NewGuid();
    const std::string text = g.ToString();
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text[15], '4'); // version 4
    for (char c : text)
        EXPECT_TRUE(c == '{' || c == '}' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    EXPECT_EQ(StringToGUID(text), g);
    EXPECT_NE(TGUID::NewGuid(), g);

    const TGUID known = StringToGUID("{0123abcd-4567-89AB-CDEF-0011223344FF}");
    EXPECT_EQ(known.D1, 0x0123ABCDu);
    // D4 takes its first two bytes from the fourth group, CDEF, and the other six from the last
    // group. Parsing accepts lower case, while output is upper case.
    EXPECT_EQ(known.D4[0], 0xCD);
    EXPECT_EQ(known.D4[7], 0xFF);
    EXPECT_EQ(GUIDToString(known), "{0123ABCD-4567-89AB-CDEF-0011223344FF}");
    // Braces are mandatory, G is not a hex digit, and a plus sign cannot stand in for a hyphen.
    for (const char* bad : {"", "0123ABCD-4567-89AB-CDEF-0011223344FF", "{0123ABCD-4567-89AB-CDEF-0011223344FG}",
                            "{0123ABCD+4567-89AB-CDEF-0011223344FF}"})
        EXPECT_THROW(StringToGUID(bad), EConvertError) << bad;
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
}

} // namespace
