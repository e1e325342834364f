/*
 * Implements ASCII case-insensitive text helpers and a string list that can keep itself sorted.
 * Comparison, equality, hashing and lower-casing share one byte-folding function, so they agree on
 * which strings are the same. The list searches and sorts through Compare, which picks exact or
 * folded order from the case flag. While the list is sorted, lookups and inserts rely on the items
 * being in Compare's current order, so the setters sort again when that order may have changed.
 */
#include "Fmx.Collections.h"

namespace fmx {

namespace {

inline unsigned char LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

} // namespace

// Bytes are compared after folding, so '_' (95) sorts before 'B' (folded to 98) although 'B'
// itself is 66. When the common part is equal the shorter text comes first: "ab" against "ABC"
// gives -1.
int CompareText(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = LowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char y = LowerAscii(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string LowerCase(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
    return result;
}

std::size_t TTextHash::operator()(std::string_view s) const noexcept
{
    // FNV-1a over the lower-cased bytes.
    std::size_t h = 14695981039346656037ull;
    for (char c : s) {
        // The folding must match SameText, or keys that TTextEqual calls equal could hash
        // differently and lookups would miss them.
        h ^= LowerAscii(static_cast<unsigned char>(c));
        h *= 1099511628211ull;
    }
    return h;
}

int TStringList::Compare(std::string_view a, std::string_view b) const
{
    if (FCaseSensitive)
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return CompareText(a, b);
}

void TStringList::SetSorted(bool value)
{
    if (value && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value != FCaseSensitive) {
        // The old order may not hold under the new comparison ("B" precedes "a" by bytes but
        // follows it when folded), and binary search would then miss items.
        FCaseSensitive = value;
        if (FSorted)
            Sort();
    }
}

void TStringList::Sort()
{
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

bool TStringList::Find(std::string_view value, std::size_t& index) const
{
    if (!FSorted) {
        const std::ptrdiff_t i = IndexOf(value);
        index = i < 0 ? FItems.size() : std::size_t(i);
        return i >= 0;
    }
    // First position whose item is not less than the value.
    std::size_t lo = 0, hi = FItems.size();
    // Looking for "d" in "a", "c", "e": mid 1 is less, so lo becomes 2; mid 2 is not, so hi
    // becomes 2. The answer is false with index 2, where "d" belongs.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (Compare(FItems[mid], value) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < FItems.size() && Compare(FItems[lo], value) == 0;
}

std::ptrdiff_t TStringList::IndexOf(std::string_view value) const
{
    if (FSorted) {
        std::size_t index;
        return Find(value, index) ? std::ptrdiff_t(index) : -1;
    }
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (Compare(FItems[i], value) == 0)
            return std::ptrdiff_t(i);
    return -1;
}

std::ptrdiff_t TStringList::Add(std::string value)
{
    if (!FSorted) {
        FItems.push_back(std::move(value));
        return std::ptrdiff_t(FItems.size() - 1);
    }
    std::size_t index;
    if (Find(value, index)) {
        if (FDuplicates == TDuplicates::dupIgnore)
            return std::ptrdiff_t(index);
        if (FDuplicates == TDuplicates::dupError)
            throw EListError(SDuplicatesNotAllowed);
    }
    // Under dupAccept, index is that of the first equal item, so the new one goes in front of its
    // equals.
    FItems.insert(FItems.begin() + std::ptrdiff_t(index), std::move(value));
    return std::ptrdiff_t(index);
}

void TStringList::Insert(std::size_t index, std::string value)
{
    if (FSorted)
        throw EListError("Operation not allowed on sorted list");
    if (index > FItems.size())
        throw EListError(Format(SListIndexError, std::int64_t(index)));
    FItems.insert(FItems.begin() + std::ptrdiff_t(index), std::move(value));
}

void TStringList::Delete(std::size_t index)
{
    if (index >= FItems.size())
        throw EListError(Format(SListIndexError, std::int64_t(index)));
    FItems.erase(FItems.begin() + std::ptrdiff_t(index));
}

std::string TStringList::Text() const
{
    std::string out;
    for (const std::string& line : FItems) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    FItems.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        // Going through Add lets a sorted list order the lines and apply its duplicate rule. On an
        // unsorted list "a\r\n\r\nb" gives "a", "" and "b".
        Add(std::string(text.substr(start, end - start)));
        if (end < text.size() && text[end] == '\r') {
            ++end;
            if (end < text.size() && text[end] == '\n')
                ++end;
        } else if (end < text.size()) {
            ++end; // '\n'
        }
        start = end;
    }
}

std::string_view TrimBlanks(std::string_view text) noexcept
{
    // Without the unsigned cast, bytes from 128 up would be negative where char is signed, and
    // would be cut off as blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace fmx
