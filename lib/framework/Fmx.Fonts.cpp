#include "Fmx.Fonts.h"
#include "Fmx.LockOrder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "Fmx.Log.h"

namespace fmx {

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;
// Coverage bytes the glyph cache keeps before it starts again from nothing: the text of every
// window at a few sizes is a small fraction of it.
constexpr std::size_t GlyphCacheLimit = std::size_t(32) << 20;
// Fontconfig's sorted list holds every installed face; the first few are all a family needs.
constexpr std::size_t CandidateLimit = 16;
// Tab stops, in widths of a space.
constexpr std::int64_t TabSpaces = 8;

std::atomic<std::int64_t> GlyphRenders{0};

struct TFace {
    FT_Face Face = nullptr;
    bool HasKerning = false;
    std::string Path;
    // The 26.6 size the face is set to now; -1 for none.
    std::int32_t CurrentSize = -1;
};

struct TGlyph {
    std::shared_ptr<const TGlyphImage> Image;
    FT_UInt Index = 0;
    // 26.6 pixels.
    std::int32_t Advance = 0;
    // The image's top-left pixel from the pen on the baseline (Top counts up).
    std::int32_t Left = 0;
    std::int32_t Top = 0;
};

struct TGlyphKey {
    const TFace* Face;
    std::int32_t Size;
    char32_t Code;
    bool operator==(const TGlyphKey&) const = default;
};

struct TGlyphKeyHash {
    std::size_t operator()(const TGlyphKey& k) const noexcept
    {
        const std::size_t h = std::hash<const void*>()(k.Face);
        return h ^ (std::size_t(k.Size) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(k.Code) << 20);
    }
};

std::int32_t SizeOf(float AValue)
{
    // NaN and sizes below the least go to the least; nothing renders past the largest.
    const float size = AValue >= MinFontSize ? std::min(AValue, MaxFontSize) : MinFontSize;
    return std::int32_t(std::lround(size * 64.0f));
}

std::vector<TFontFile> FontconfigMatches(const std::string& AFamily)
{
    std::vector<TFontFile> result;
    if (FcInit() != FcTrue)
        return result;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return result;
    const std::string family = AFamily.empty() ? std::string("sans-serif") : AFamily;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult status = FcResultNoMatch;
    if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &status)) {
        for (int i = 0; i < set->nfont && result.size() < CandidateLimit; ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch)
                index = 0;
            result.push_back({reinterpret_cast<const char*>(file), index});
        }
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
    return result;
}

// The faces opened, the family look-ups made and the glyphs rendered, under one lock. Made
// once and never freed: faces and glyphs are used until the process ends.
class TFontSystem {
public:
    static TFontSystem& Instance()
    {
        static auto* instance = new TFontSystem();
        return *instance;
    }

    TRankedMutex Lock{TLockRank::Fonts};

    // The face for a family; none when no candidate opens.
    TFace* FaceFor(const std::string& AFamily)
    {
        if (const auto found = FFamilies.find(AFamily); found != FFamilies.end())
            return found->second;
        const std::vector<TFontFile> candidates = FMatcher ? FMatcher(AFamily) : FontconfigMatches(AFamily);
        TFace* face = nullptr;
        for (const TFontFile& candidate : candidates)
            if ((face = Open(candidate)) != nullptr)
                break;
        if (face == nullptr)
            Log::d("no font face found for the family \"%s\": its text is not drawn", AFamily);
        FFamilies.emplace(AFamily, face);
        return face;
    }

    // Sets the face's size; false when FreeType refuses.
    bool SetSize(TFace& AFace, std::int32_t ASize)
    {
        if (AFace.CurrentSize == ASize)
            return true;
        FT_Face face = AFace.Face;
        FT_Error error = 0;
        if (FT_IS_SCALABLE(face) || face->num_fixed_sizes <= 0) {
            // 72 dots per inch: one point is one pixel.
            error = FT_Set_Char_Size(face, 0, ASize, 72, 72);
        } else {
            int best = 0;
            for (int i = 1; i < face->num_fixed_sizes; ++i)
                if (std::labs(face->available_sizes[i].y_ppem - ASize) <
                    std::labs(face->available_sizes[best].y_ppem - ASize))
                    best = i;
            error = FT_Select_Size(face, best);
        }
        AFace.CurrentSize = error == 0 ? ASize : -1;
        return error == 0;
    }

    // The glyph of a character at the face's current size, rendered on first use.
    const TGlyph& Glyph(TFace& AFace, char32_t ACode)
    {
        const TGlyphKey key{&AFace, AFace.CurrentSize, ACode};
        if (const auto found = FGlyphs.find(key); found != FGlyphs.end())
            return found->second;
        TGlyph glyph = Render(AFace, ACode);
        if (glyph.Image)
            FCacheBytes += glyph.Image->Coverage.size() + sizeof(TGlyph);
        return FGlyphs.emplace(key, std::move(glyph)).first->second;
    }

    std::int32_t Kerning(const TFace& AFace, FT_UInt ALeft, FT_UInt ARight)
    {
        if (!AFace.HasKerning || ALeft == 0 || ARight == 0)
            return 0;
        FT_Vector delta{};
        if (FT_Get_Kerning(AFace.Face, ALeft, ARight, FT_KERNING_DEFAULT, &delta) != 0)
            return 0;
        return std::int32_t(std::clamp<FT_Pos>(delta.x, -(1 << 20), 1 << 20));
    }

    // Drops the glyphs when they take more than the cache may keep; run before a layout, so
    // the glyphs one layout looks up stay until it is done.
    void TrimCache()
    {
        if (FCacheBytes <= GlyphCacheLimit)
            return;
        FGlyphs.clear();
        FCacheBytes = 0;
    }

    TFontMatcher SetMatcher(TFontMatcher AMatcher)
    {
        TFontMatcher old = std::exchange(FMatcher, std::move(AMatcher));
        FFamilies.clear();
        return old;
    }

private:
    TFontSystem()
    {
        if (FT_Init_FreeType(&FLibrary) != 0) {
            FLibrary = nullptr;
            Log::d("FreeType did not start: text is not drawn");
        }
    }

    TFace* Open(const TFontFile& AFile)
    {
        const std::string key = AFile.Path + '#' + std::to_string(AFile.Index);
        if (const auto found = FFaces.find(key); found != FFaces.end())
            return found->second.get();
        std::unique_ptr<TFace> face;
        if (FLibrary != nullptr) {
            FT_Face handle = nullptr;
            FT_Error error = FT_New_Face(FLibrary, AFile.Path.c_str(), AFile.Index, &handle);
            // Text is looked up by Unicode code point; a face without that map draws nothing.
            if (error == 0 && FT_Select_Charmap(handle, FT_ENCODING_UNICODE) != 0) {
                FT_Done_Face(handle);
                error = FT_Err_Invalid_CharMap_Handle;
            }
            if (error == 0) {
                face = std::make_unique<TFace>();
                face->Face = handle;
                face->HasKerning = FT_HAS_KERNING(handle);
                face->Path = AFile.Path;
            } else {
                Log::d("font file \"%s\" refused by FreeType (error %d): taking the next match", AFile.Path,
                       int(error));
            }
        }
        return FFaces.emplace(key, std::move(face)).first->second.get();
    }

    TGlyph Render(TFace& AFace, char32_t ACode)
    {
        GlyphRenders.fetch_add(1, std::memory_order_relaxed);
        TGlyph glyph;
        FT_Face face = AFace.Face;
        glyph.Index = FT_Get_Char_Index(face, FT_ULong(ACode));
        if (FT_Load_Glyph(face, glyph.Index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0)
            return glyph;
        FT_GlyphSlot slot = face->glyph;
        glyph.Advance = std::int32_t(std::clamp<FT_Pos>(slot->advance.x, 0, 1 << 20));
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.buffer == nullptr)
            return glyph;
        auto image = std::make_shared<TGlyphImage>();
        image->Width = std::int32_t(bitmap.width);
        image->Height = std::int32_t(bitmap.rows);
        image->Coverage.resize(std::size_t(bitmap.width) * bitmap.rows);
        const std::size_t pitch = std::size_t(std::abs(bitmap.pitch));
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            // A negative pitch stores the bottom row first.
            const unsigned stored = bitmap.pitch >= 0 ? row : bitmap.rows - 1 - row;
            const unsigned char* from = bitmap.buffer + std::size_t(stored) * pitch;
            std::uint8_t* to = image->Coverage.data() + std::size_t(row) * bitmap.width;
            for (unsigned x = 0; x < bitmap.width; ++x) {
                switch (bitmap.pixel_mode) {
                case FT_PIXEL_MODE_GRAY: to[x] = from[x]; break;
                case FT_PIXEL_MODE_MONO: to[x] = (from[x / 8] & (0x80 >> (x % 8))) ? 255 : 0; break;
                case FT_PIXEL_MODE_BGRA: to[x] = from[x * 4 + 3]; break;
                default: to[x] = 0; break;
                }
            }
        }
        glyph.Image = std::move(image);
        glyph.Left = slot->bitmap_left;
        glyph.Top = slot->bitmap_top;
        return glyph;
    }

    FT_Library FLibrary = nullptr;
    TFontMatcher FMatcher;
    std::unordered_map<std::string, std::unique_ptr<TFace>> FFaces;
    std::unordered_map<std::string, TFace*> FFamilies;
    std::unordered_map<TGlyphKey, TGlyph, TGlyphKeyHash> FGlyphs;
    std::size_t FCacheBytes = 0;
};

bool IsSpace(char32_t ACode)
{
    return ACode == U' ' || ACode == U'\t';
}

// A character of a paragraph with its glyph (none for spaces and tabs).
struct TItem {
    char32_t Code;
    const TGlyph* Glyph;
    // 26.6 kerning with the character before (0 for the first).
    std::int32_t Kern;
};

std::int64_t Advance(const TItem& AItem, std::int64_t APen, std::int64_t ASpace)
{
    if (AItem.Code == U'\t') {
        const std::int64_t stop = std::max<std::int64_t>(ASpace * TabSpaces, 64);
        return (APen / stop + 1) * stop - APen;
    }
    return AItem.Glyph != nullptr ? AItem.Glyph->Advance : 0;
}

float RoundPixel(float AValue)
{
    return std::floor(AValue + 0.5f);
}

// Where a run of ASize starts between ALow and AHigh under the alignment, at a whole pixel.
float AlignedStart(float ALow, float AHigh, float ASize, TTextAlign AAlign)
{
    float start = ALow;
    if (AAlign == TTextAlign::Center)
        start = ALow + (AHigh - ALow - ASize) / 2;
    else if (AAlign == TTextAlign::Trailing)
        start = AHigh - ASize;
    return RoundPixel(start);
}

// Vertical metrics of a line: from the face; a face that gives none (or no face) takes the size.
struct TLineMetrics {
    float Ascent;
    float Height;
};

TLineMetrics LineMetrics(const TFace* AFace, std::int32_t ASize)
{
    float ascent = float(ASize) / 64.0f, descent = 0, height = 0;
    if (AFace != nullptr) {
        const FT_Size_Metrics& metrics = AFace->Face->size->metrics;
        ascent = std::ceil(float(metrics.ascender) / 64.0f);
        descent = std::ceil(float(-metrics.descender) / 64.0f);
        height = std::round(float(metrics.height) / 64.0f);
        if (!(ascent > 0))
            ascent = std::ceil(float(ASize) / 64.0f);
        descent = std::max(descent, 0.0f);
    }
    return {ascent, std::max(height, ascent + descent)};
}

using TParagraph = std::vector<TItem>;

// The text's paragraphs (split at CR, LF and CR LF), each character with its glyph and its
// kerning with the one before. Other control characters take no room.
std::vector<TParagraph> Paragraphs(std::u32string_view ACodes, TFontSystem& AFonts, TFace* AFace)
{
    std::vector<TParagraph> paragraphs(1);
    for (std::size_t i = 0; i < ACodes.size(); ++i) {
        const char32_t code = ACodes[i];
        if (code == U'\r' || code == U'\n') {
            if (code == U'\r' && i + 1 < ACodes.size() && ACodes[i + 1] == U'\n')
                ++i;
            paragraphs.emplace_back();
            continue;
        }
        if ((code < 0x20 && code != U'\t') || code == 0x7F)
            continue;
        TParagraph& items = paragraphs.back();
        const TGlyph* glyph = AFace != nullptr && code != U'\t' ? &AFonts.Glyph(*AFace, code) : nullptr;
        std::int32_t kern = 0;
        if (glyph != nullptr && !items.empty() && items.back().Glyph != nullptr)
            kern = AFonts.Kerning(*AFace, items.back().Glyph->Index, glyph->Index);
        items.push_back({code, glyph, kern});
    }
    return paragraphs;
}

// A line: the [First, Last) items of a paragraph.
struct TLineSpan {
    std::size_t First;
    std::size_t Last;
    std::size_t Paragraph;
};

// Each paragraph broken into lines. Wrapping, a line ends where its next character would pass
// AMaxWidth (26.6 pixels): after its last space, or before that character when it has none; a
// line keeps at least one character. Without wrapping, one line per paragraph.
std::vector<TLineSpan> BreakLines(const std::vector<TParagraph>& AParagraphs, bool AWrap, std::int64_t AMaxWidth,
                                  std::int64_t ASpace)
{
    std::vector<TLineSpan> spans;
    for (std::size_t p = 0; p < AParagraphs.size(); ++p) {
        const TParagraph& items = AParagraphs[p];
        std::size_t first = 0;
        if (AWrap) {
            std::int64_t pen = 0;
            std::size_t breakAt = 0; // 0: no break opportunity in the line yet
            for (std::size_t k = first; k < items.size();) {
                const TItem& item = items[k];
                const std::int64_t kern = k > first ? item.Kern : 0;
                if (IsSpace(item.Code)) {
                    pen += kern + Advance(item, pen + kern, ASpace);
                    breakAt = k + 1;
                    ++k;
                    continue;
                }
                const std::int64_t next = pen + kern + Advance(item, pen + kern, ASpace);
                if (next > AMaxWidth && k > first) {
                    const std::size_t end = breakAt > first ? breakAt : k;
                    spans.push_back({first, end, p});
                    first = k = end;
                    pen = 0;
                    breakAt = 0;
                    continue;
                }
                pen = next;
                ++k;
            }
        }
        spans.push_back({first, items.size(), p});
    }
    return spans;
}

// A line's pen positions (26.6, from its start) into AAt; answers its width, which ends after
// the last character that is not a space.
std::int64_t PenPositions(const TParagraph& AItems, const TLineSpan& ASpan, std::int64_t ASpace,
                          std::vector<std::int64_t>& AAt)
{
    AAt.assign(ASpan.Last - ASpan.First, 0);
    std::int64_t pen = 0, width = 0;
    for (std::size_t k = ASpan.First; k < ASpan.Last; ++k) {
        const TItem& item = AItems[k];
        if (k > ASpan.First)
            pen += item.Kern;
        AAt[k - ASpan.First] = pen;
        pen += Advance(item, pen, ASpace);
        if (!IsSpace(item.Code))
            width = pen;
    }
    return width;
}

// The line's glyphs that have an image, placed from its left end on its baseline (skipped far
// outside any bitmap: nothing there to draw).
void PlaceGlyphs(const TParagraph& AItems, const TLineSpan& ASpan, const std::vector<std::int64_t>& AAt, float ALeft,
                 float ABaseline, std::vector<TPlacedGlyph>& AGlyphs)
{
    for (std::size_t k = ASpan.First; k < ASpan.Last; ++k) {
        const TItem& item = AItems[k];
        if (item.Glyph == nullptr || !item.Glyph->Image)
            continue;
        const float x = ALeft + float((AAt[k - ASpan.First] + 32) >> 6) + float(item.Glyph->Left);
        const float y = ABaseline - float(item.Glyph->Top);
        if (std::fabs(x) > 1e9f || std::fabs(y) > 1e9f)
            continue;
        AGlyphs.push_back({item.Glyph->Image, std::int32_t(x), std::int32_t(y)});
    }
}

} // namespace

std::u32string DecodeUtf8(std::string_view AText)
{
    std::u32string result;
    result.reserve(AText.size());
    const std::size_t n = AText.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(AText[i]);
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        int follow = 0;
        char32_t code = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        } else {
            result.push_back(ReplacementCharacter);
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < follow; ++k) {
            if (i >= n) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(AText[i]);
            if (next < low || next > high) {
                complete = false;
                break;
            }
            low = 0x80;
            high = 0xBF;
            code = (code << 6) | (next & 0x3F);
            ++i;
        }
        result.push_back(complete ? code : ReplacementCharacter);
    }
    return result;
}

TTextLayout::TTextLayout(const TFont& AFont, const TRectF& ARect, std::string_view AText, bool AWordWrap,
                         TTextAlign AHorz, TTextAlign AVert)
{
    const std::u32string codes = DecodeUtf8(AText);
    TFontSystem& fonts = TFontSystem::Instance();
    const std::lock_guard lock(fonts.Lock);
    fonts.TrimCache();
    const std::int32_t size = SizeOf(AFont.Size);
    TFace* face = fonts.FaceFor(AFont.Family);
    if (face != nullptr && !fonts.SetSize(*face, size))
        face = nullptr;
    const TLineMetrics metrics = LineMetrics(face, size);
    FAscent = metrics.Ascent;
    FLineHeight = metrics.Height;

    const std::int64_t space = face != nullptr ? fonts.Glyph(*face, U' ').Advance : 0;
    const bool wrap = AWordWrap && std::isfinite(ARect.Width());
    // 26.6 pixels; a width far past any bitmap wraps nothing.
    const std::int64_t maxWidth = wrap ? std::int64_t(std::clamp(double(ARect.Width()), 0.0, 1e12) * 64.0) : 0;
    const std::vector<TParagraph> paragraphs = Paragraphs(codes, fonts, face);
    const std::vector<TLineSpan> spans = BreakLines(paragraphs, wrap, maxWidth, space);

    // The block of lines, then each line, at whole pixels.
    const float total = FLineHeight * float(spans.size());
    const float top = AlignedStart(ARect.Top, ARect.Bottom, total, AVert);
    FLines.reserve(spans.size());
    std::vector<std::int64_t> at;
    for (std::size_t l = 0; l < spans.size(); ++l) {
        const TParagraph& items = paragraphs[spans[l].Paragraph];
        const float lineWidth = float(PenPositions(items, spans[l], space, at)) / 64.0f;
        const float left = AlignedStart(ARect.Left, ARect.Right, lineWidth, AHorz);
        const float lineTop = top + FLineHeight * float(l);
        FLines.emplace_back(left, lineTop, left + lineWidth, lineTop + FLineHeight);
        if (std::isfinite(left) && std::isfinite(lineTop))
            PlaceGlyphs(items, spans[l], at, left, lineTop + FAscent, FGlyphs);
    }
}

TRectF TTextLayout::TextRect() const
{
    if (FLines.empty())
        return {};
    TRectF result = FLines.front();
    for (const TRectF& line : FLines) {
        result.Left = std::min(result.Left, line.Left);
        result.Top = std::min(result.Top, line.Top);
        result.Right = std::max(result.Right, line.Right);
        result.Bottom = std::max(result.Bottom, line.Bottom);
    }
    return result;
}

TRectF MeasureText(const TFont& AFont, const TRectF& ARect, std::string_view AText, bool AWordWrap, TTextAlign AHorz,
                   TTextAlign AVert)
{
    return TTextLayout(AFont, ARect, AText, AWordWrap, AHorz, AVert).TextRect();
}

std::string FontFileOf(const std::string& AFamily)
{
    TFontSystem& fonts = TFontSystem::Instance();
    const std::lock_guard lock(fonts.Lock);
    const TFace* face = fonts.FaceFor(AFamily);
    return face != nullptr ? face->Path : std::string();
}

std::int64_t GlyphRenderCount() noexcept
{
    return GlyphRenders.load(std::memory_order_relaxed);
}

TFontMatcher SetFontMatcher(TFontMatcher AMatcher)
{
    TFontSystem& fonts = TFontSystem::Instance();
    const std::lock_guard lock(fonts.Lock);
    return fonts.SetMatcher(std::move(AMatcher));
}

} // namespace fmx
