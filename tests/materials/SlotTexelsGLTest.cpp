// Float slots on the GPU: a slot whose texels live in its bitmap's CPU buffer uploads no byte
// past that buffer while it is being made, and every copy a user makes of it (the bitmap's
// Assign, the slot's Bitmap setter, the source's Bitmaps setter, the duplicator) keeps the
// texels bit for bit, on the CPU and in the texture read back.

#include "EngineGLFixture.h"
#include "MaterialTestSupport.h"

#include "Zorvane.Material.Phong.h"
#include "Zorvane.Utils.Duplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zorvane;
using F = TPixelFormatEx;
using D = TZorvaneTextureDataType;

namespace {

class SlotTexelsGLTest : public zvtest::EngineGLTest {
protected:
    void TearDown() override
    {
        FOwner.reset();
        EngineGLTest::TearDown();
    }

    // A float slot added to the source as a user adds one.
    static TZorvaneBitmapPoolEntry* AddFloatSlot(TZorvaneDefaultMaterialSource& ASource, const std::string& AName)
    {
        return ASource.AddBitmapEntry(AName, F::RGBA32F, F::RGBA, D::dtFloat, false, true, false,
                                      fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
    }

    // The bitmap's texture as the GPU holds it, in the bitmap's client format and type.
    static std::vector<std::uint8_t> ReadBack(TZorvaneTextureBitmap& ABitmap)
    {
        ABitmap.Texture();
        TZorvaneTexture* texture = ABitmap.ZorvaneTexture();
        EXPECT_NE(texture, nullptr);
        if (!texture)
            return {};
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        texture->RequestTextureData(bytes, size, 0);
        return bytes;
    }

    static std::vector<std::uint8_t> BufferOf(const TZorvaneTextureBitmap& ABitmap)
    {
        if (!ABitmap.Buffer())
            return {};
        return {ABitmap.Buffer(), ABitmap.Buffer() + ABitmap.BufferSize()};
    }

    // Values no 8-bit colour holds (floats or half floats, as the bitmap keeps them), written
    // into the buffer; the change is told by mapping the bitmap for writing, as a user who
    // edits its pixels does.
    static void WriteTexels(TZorvaneTextureBitmap& ABitmap)
    {
        ASSERT_NE(ABitmap.Buffer(), nullptr);
        if (ABitmap.DataType() == D::dtHalfFloat) {
            const std::uint16_t halves[] = {0x3555, 0x8000, 0x0001, 0x7BFF, 0xC500, 0x2E66, 0x4100};
            for (std::int64_t i = 0; i < ABitmap.BufferSize() / 2; ++i)
                std::memcpy(ABitmap.Buffer() + i * 2, &halves[i % 7], 2);
        } else {
            const float values[] = {1.0f / 3.0f, -0.0f, 1e-40f, 65504.5f, -7.25e12f, 0.1f, 2.5f};
            for (std::int64_t i = 0; i < ABitmap.BufferSize() / 4; ++i)
                std::memcpy(ABitmap.Buffer() + i * 4, &values[i % 7], 4);
        }
        fmx::TBitmapData data;
        ASSERT_TRUE(ABitmap.Map(fmx::TMapAccess::Write, data));
        ABitmap.Unmap(data);
    }

    zvtest::TTestOwner* Owner() { return FOwner.get(); }

private:
    std::unique_ptr<zvtest::TTestOwner> FOwner = std::make_unique<zvtest::TTestOwner>();
};

// Sized alone (its change uploads at once, before any buffer exists) or inside a setup bracket
// (the change uploads before the bracket's end makes the buffer): the texture takes zeros, never
// the bytes past the bitmap's 32-bit image, and the texels written once the buffer is there.
TEST_F(SlotTexelsGLTest, FloatSlotUploadsOnlyWhatItsBufferHolds)
{
    struct TCase {
        const char* Name;
        F Components;
        D DataType;
        bool InSetup;
    };
    for (const TCase& c : {TCase{"RGBA32F sized alone", F::RGBA32F, D::dtFloat, false},
                           TCase{"RGBA16F sized alone", F::RGBA16F, D::dtHalfFloat, false},
                           TCase{"RGBA32F sized in a setup", F::RGBA32F, D::dtFloat, true}}) {
        SCOPED_TRACE(c.Name);
        auto* source = Owner()->Make<TZorvanePhongMaterialSource>();
        TZorvaneBitmapPoolEntry* slot =
            source->AddBitmapEntry("F", c.Components, F::RGBA, c.DataType, false, true, false,
                                   fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
        TZorvaneTextureBitmap& bitmap = *slot->Bitmap();
        if (c.InSetup)
            bitmap.BeginSetup();
        bitmap.SetSize(8, 8);
        // The pool took the slot's texture when the size changed.
        TZorvaneTexturePoolEntry* texture = source->DefaultMaterial().FindTexturePoolEntryByName("F");
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->Texture(), nullptr);
        ASSERT_NE(texture->Texture()->Handle(), 0u);
        if (c.InSetup)
            bitmap.EndSetup();
        else
            bitmap.ValidateBuffer();
        const std::int64_t bytes = 8 * 8 * (c.DataType == D::dtFloat ? 16 : 8);
        ASSERT_EQ(bitmap.BufferSize(), bytes);
        EXPECT_EQ(ReadBack(bitmap), std::vector<std::uint8_t>(bytes, 0));

        WriteTexels(bitmap);
        EXPECT_EQ(ReadBack(bitmap), BufferOf(bitmap));
    }
}

// Each copy holds the float slot's texels as its own (the source's buffer changed afterwards
// leaves the copy alone) and shows them on the GPU; the copies of a whole source keep every
// slot added to it.
TEST_F(SlotTexelsGLTest, CopiesKeepFloatTexelsAndTheAddedSlots)
{
    auto* source = Owner()->Make<TZorvanePhongMaterialSource>();
    source->SetName("Phong1");
    TZorvaneTextureBitmap& texels = *AddFloatSlot(*source, "Heights")->Bitmap();
    texels.BeginSetup();
    texels.SetSize(3, 2);
    texels.EndSetup();
    WriteTexels(texels);
    const std::vector<std::uint8_t> held = BufferOf(texels);
    ASSERT_EQ(held.size(), 3u * 2 * 16);
    source->AddBitmapEntry("Mask", F::RGBA8, F::BGRA, D::dtUnsignedByte, false, true, false,
                           fmx::TContextShaderKind::PixelShader, TZorvaneTextureKind::Texture2D);
    const std::vector<std::string> slots = zvtest::SlotNames(*source);

    struct TCopy {
        const char* Name;
        // The copy's bitmap of the float slot, and the copy's source when it is a whole one.
        std::function<TZorvaneTextureBitmap*(TZorvaneDefaultMaterialSource*&)> Make;
    };
    std::vector<std::unique_ptr<TZorvaneTextureBitmap>> bitmaps;
    const std::vector<TCopy> copies = {
        {"the bitmap's Assign",
         [&](TZorvaneDefaultMaterialSource*&) {
             bitmaps.push_back(TZorvaneTextureBitmap::Create());
             bitmaps.back()->Assign(&texels);
             return bitmaps.back().get();
         }},
        {"the slot's Bitmap setter",
         [&](TZorvaneDefaultMaterialSource*&) {
             TZorvaneBitmapPoolEntry* slot = AddFloatSlot(*Owner()->Make<TZorvanePhongMaterialSource>(), "Heights");
             slot->SetBitmap(&texels);
             return slot->Bitmap();
         }},
        {"the Bitmaps setter",
         [&](TZorvaneDefaultMaterialSource*& ACopy) {
             ACopy = Owner()->Make<TZorvanePhongMaterialSource>();
             ACopy->SetBitmaps(source->Bitmaps());
             return ACopy->FindBitmapByName("Heights");
         }},
        {"the duplicator",
         [&](TZorvaneDefaultMaterialSource*& ACopy) {
             fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
             ACopy = dynamic_cast<TZorvaneDefaultMaterialSource*>(
                 duplicator->Duplicate(source, Owner()->Owner(), TDuplicationFlags{}));
             return ACopy ? ACopy->FindBitmapByName("Heights") : nullptr;
         }},
    };
    for (const TCopy& copy : copies) {
        SCOPED_TRACE(copy.Name);
        TZorvaneDefaultMaterialSource* whole = nullptr;
        TZorvaneTextureBitmap* bitmap = copy.Make(whole);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Components(), F::RGBA32F);
        EXPECT_EQ(bitmap->DataType(), D::dtFloat);
        EXPECT_EQ(BufferOf(*bitmap), held);
        EXPECT_NE(bitmap->Buffer(), texels.Buffer()) << "a buffer of its own";
        EXPECT_EQ(ReadBack(*bitmap), held);
        if (whole) {
            EXPECT_EQ(zvtest::SlotNames(*whole), slots);
            TZorvaneTexturePoolEntry* entry = whole->DefaultMaterial().FindTexturePoolEntryByName("Heights");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->Texture(), bitmap->Texture()) << "the copy's material binds the copy's texels";
        }
    }
}

} // namespace
