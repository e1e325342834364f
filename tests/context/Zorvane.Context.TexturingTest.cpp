/*
 * Checks the pixel format tables, the choice of a client format, the CPU-side storage of texture
 * bitmaps and the sharing of that storage with textures. The parameterised tests feed rows of
 * settings through one body, so a new case is a new row. Bitmap tests follow the same path:
 * settings go in, inside a BeginSetup and EndSetup pair where several change together, the storage
 * is settled when the outermost pair closes, and the result is read back. The later tests push
 * numbered pixels through SavePixelsToBytes and LoadPixelsFromBytes, first unharmed and then with
 * single faults. Tests that need a texture with a GPU object create a TRecordingBackend before
 * anything else.
 */
#include "Zorvane.Context.Texturing.h"

#include "LogCapture.h"
#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace zorvane;
using F = TPixelFormatEx;
using D = TZorvaneTextureDataType;

namespace {

// No range check is made, so callers must stay within 0 to PixelFormatExCount - 1, the ordinals
// the loop below runs through.
F Fmt(int AOrdinal)
{
    return static_cast<F>(AOrdinal);
}

// Walks every ordinal once and compares the tables through it, so an entry added to one table but
// shifted in another shows up as a mismatch under its name. The single assertions after the loop
// pin a few entries, because tables that are all wrong in the same way would still agree with each
// other.
TEST(PixelFormatExTest, TablesAgreeWithEachOther)
{
    std::set<std::string> names;
    for (int i = 0; i < PixelFormatExCount; ++i) {
        const F format = Fmt(i);
        const std::string name = TPixelFormatExHelper::ToString(format);
        // The second member of the pair insert returns is false when the name was already in the
        // set, which catches two ordinals sharing one text.
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
        const F basis = TPixelFormatExHelper::GetCorrespondingFormat(format);
        const bool integerBasis =
            basis == F::RedInteger || basis == F::RGInteger || basis == F::RGBInteger || basis == F::RGBAInteger;
        // Compared in both directions: a format counts as integer exactly when its basis is one of
        // the four integer bases, so a missing flag fails as well as a surplus one.
        EXPECT_EQ(TPixelFormatExHelper::IsIntegerTexture(format), integerBasis) << name;
        if (TPixelFormatExHelper::IsBasisFormat(format)) {
            EXPECT_EQ(basis, format) << name << " is its own basis";
        }
        // The extended enumeration begins with the framework's own formats at the same ordinals,
        // so the conversion must hand back the same number. From PixelFormatCount upwards there is
        // no counterpart and the conversion throws.
        if (i < fmx::PixelFormatCount) {
            EXPECT_EQ(static_cast<int>(TPixelFormatExHelper::ToPixelFormat(format)), i);
            // Ordinal 17 is left out of the name comparison only; its conversion is still checked
            // above.
            if (i != 17) {
                EXPECT_EQ(name, fmx::PixelFormatName(static_cast<fmx::TPixelFormat>(i)));
            }
        } else {
            EXPECT_THROW(TPixelFormatExHelper::ToPixelFormat(format), fmx::Exception) << name;
        }
    }
    EXPECT_EQ(TPixelFormatExHelper::ToString(F::Alpha), "Alpha");
    EXPECT_EQ(PixelFormatExBytes[static_cast<int>(F::RGBA32F)], 16);
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(F::RGB8), F::BGR);
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(F::RGBA8), F::BGRA);
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(F::Depth32), D::dtFloat);
    // If nothing is thrown here the block passes silently; the loop's EXPECT_THROW is what demands
    // the exception, and this part only pins its text.
    try {
        TPixelFormatExHelper::ToPixelFormat(F::R8);
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to convert to TPixelFormat: R8 is only valid in TPixelFormatEx");
    }
}

// Comp is the internal format, Format the client format offered for it and Expected the one
// chosen. Logs says whether the call must also write its one mismatch line.
struct CompatibleCase {
    const char* Name;
    F Comp;
    F Format;
    F Expected;
    bool Logs;
};

class CompatibleFormatTest : public testing::TestWithParam<CompatibleCase> {};

TEST_P(CompatibleFormatTest, PicksTheClientFormat)
{
    const CompatibleCase& c = GetParam();
    // The capture has to exist before the call, or the line written during it would be missed.
    zvtest::TLogCapture log;
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(c.Comp, c.Format), c.Expected);
    // The whole list is compared, so a second line fails too. For R8 with BGRA the text names BGRA
    // as given and the basis of R8 as expected, while the result is still the BGRA that was passed
    // in.
    if (c.Logs)
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{
                      "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n" +
                      TPixelFormatExHelper::ToString(c.Format) + " (given) <> " +
                      TPixelFormatExHelper::ToString(TPixelFormatExHelper::GetCorrespondingFormat(c.Comp)) +
                      " (expected) (expected basis formats is different)"}));
    else
        EXPECT_TRUE(log.Lines().empty());
}

// Two things are decided separately. The internal format settles the channel order and kind: BGRA
// data for RGBA32F becomes RGBA, for RGBA8UI RGBAInteger, and for RGBA8 it stays BGRA. The data
// settles the number of components: BGR for RGBA32F becomes RGB, not RGBA. A differing component
// count alone, as with BGRA data for RGB8, is not logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompatibleFormatTest,
    testing::Values(CompatibleCase{"FloatTakesRGBA", F::RGBA32F, F::BGRA, F::RGBA, false},
                    CompatibleCase{"RGBA8KeepsBGRA", F::RGBA8, F::BGRA, F::BGRA, false},
                    CompatibleCase{"IntegerTakesRGBAInteger", F::RGBA8UI, F::BGRA, F::RGBAInteger, false},
                    CompatibleCase{"MismatchIsLoggedAndIgnored", F::R8, F::BGRA, F::BGRA, true},
                    CompatibleCase{"MatchingBasisIsNotLogged", F::BGRA4, F::BGRA, F::BGRA, false},
                    CompatibleCase{"OtherFormatsPassUnchecked", F::R8, F::R, F::R, false},
                    // The data's component count stays: three-byte pixels are never read as four.
                    CompatibleCase{"ThreeComponentDataStaysThree", F::RGBA8, F::BGR, F::BGR, false},
                    CompatibleCase{"ThreeComponentFloatData", F::RGBA32F, F::BGR, F::RGB, false},
                    CompatibleCase{"FourComponentDataIntoRGB", F::RGB8, F::BGRA, F::BGRA, false},
                    CompatibleCase{"FourComponentIntegerIntoRGB", F::RGB16UI, F::BGRA, F::RGBAInteger, false}),
    [](const testing::TestParamInfo<CompatibleCase>& info) { return std::string(info.param.Name); });

TEST(TextureHelpersTest, NamesAndWrapModesFromText)
{
    EXPECT_EQ(TZorvaneTextureDataTypeHelper::ToString(D::dtHalfFloat), "HalfFloat");
    EXPECT_EQ(TZorvaneTextureDataTypeHelper::ToString(D::dt2Bytes), "2Bytes");
    // Surrounding blanks, tabs and line breaks are dropped and case is ignored. Text that matches
    // no mode gives ClampToEdge instead of an error, and that includes "repeated": the accepted
    // word is "repeat", although the enumerator is called Repeated.
    const std::pair<const char*, TZorvaneTextureWrap> cases[] = {
        {" Repeat  ", TZorvaneTextureWrap::Repeated},
        {"CLAMP", TZorvaneTextureWrap::Clamp},
        {"clamp_to_border", TZorvaneTextureWrap::ClampToBorder},
        {"\tmirrored_repeat\n", TZorvaneTextureWrap::MirroredRepeat},
        {"clamp_to_edge", TZorvaneTextureWrap::ClampToEdge},
        {"repeated", TZorvaneTextureWrap::ClampToEdge},
        {"", TZorvaneTextureWrap::ClampToEdge},
    };
    for (const auto& [text, wrap] : cases)
        EXPECT_EQ(TextureWrapFromString(text), wrap) << "'" << text << "'";
}

// No backend is set up here, so the helpers have no platform class to ask and must throw rather
// than return a made-up value.
TEST(TextureHelpersTest, PlatformValuesNeedThePlatformClasses)
{
    EXPECT_THROW(TPixelFormatExHelper::ToValue(F::RGBA8), fmx::EAbstractError);
    EXPECT_THROW(TZorvaneTextureWrapHelper::ToValue(TZorvaneTextureWrap::Clamp), fmx::EAbstractError);
    // The braces fix the argument's type as std::intptr_t, which selects the overload for platform
    // values instead of the one for TPixelFormatEx used in the table test.
    EXPECT_THROW(TPixelFormatExHelper::IsIntegerTexture(std::intptr_t{0x8D94}), fmx::EAbstractError);
}

// Both start as RGBA8 with BGRA data, but a texture repeats while a bitmap clamps to its edge.
// Code that moves settings between the two therefore can't rely on equal defaults for the wrap
// modes.
TEST(ZorvaneTextureTest, DefaultsDifferFromTheBitmapsWhereTheyShould)
{
    TZorvaneTexture texture;
    EXPECT_EQ(texture.Kind(), TZorvaneTextureKind::Texture2D);
    EXPECT_EQ(texture.TextureUnit(), -1);
    EXPECT_EQ(texture.Components(), F::RGBA8);
    EXPECT_EQ(texture.Format(), F::BGRA);
    EXPECT_EQ(texture.WrapS(), TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(texture.WrapR(), TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(texture.Buffer(), nullptr);

    TZorvaneTextureBitmap bitmap;
    EXPECT_TRUE(bitmap.BitmapStates().IsEmpty());
    EXPECT_EQ(bitmap.Kind(), TZorvaneTextureKind::Texture2D);
    EXPECT_EQ(bitmap.Components(), F::RGBA8);
    EXPECT_EQ(bitmap.Format(), F::BGRA);
    EXPECT_EQ(bitmap.DataType(), D::dtUnsignedByte);
    EXPECT_EQ(bitmap.MinFilter(), fmx::TTextureFilter::Linear);
    EXPECT_EQ(bitmap.MagFilter(), fmx::TTextureFilter::Linear);
    EXPECT_EQ(bitmap.WrapS(), TZorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(bitmap.WrapT(), TZorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(bitmap.WrapR(), TZorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(bitmap.BorderColor().A, 0.0f);
    EXPECT_EQ(bitmap.Depth(), 0);
    EXPECT_EQ(bitmap.AttachedCubeMapFace(), TZorvaneCubeMapFace::PositiveX);
    EXPECT_TRUE(bitmap.Style().IsEmpty());
    EXPECT_EQ(bitmap.MipMapLevels(), 0);
    EXPECT_EQ(bitmap.Buffer(), nullptr);
    EXPECT_FALSE(bitmap.IsCompressed());
    EXPECT_EQ(bitmap.CompressedData(), nullptr);
}

TEST(ZorvaneTextureTest, TheFactoriesUseTheClassReferences)
{
    auto texture = TZorvaneTexture::Create();
    EXPECT_STREQ(texture->ClassName(), "TZorvaneTexture");
    // An object from the factory is of the base class while no backend is present, so creating it
    // works but an operation that needs the platform throws.
    EXPECT_THROW(texture->Clear(), fmx::EAbstractError);
    auto bitmap = TZorvaneTextureBitmap::Create(3, 2);
    EXPECT_EQ(bitmap->Width(), 3);
    EXPECT_EQ(bitmap->Height(), 2);
}

// Expected is the size in bytes of the separate CPU buffer at 256 x 256, which is 65536 pixels.
// Zero means that no buffer may exist, either because the image holds the pixels or because the
// kind keeps none.
struct BufferCase {
    const char* Name;
    TZorvaneTextureKind Kind;
    F Format;
    D DataType;
    std::int64_t Expected;
};

class TextureBitmapBufferTest : public testing::TestWithParam<BufferCase> {};

TEST_P(TextureBitmapBufferTest, TheCpuBufferHoldsWhatTheImageCannot)
{
    const BufferCase& c = GetParam();
    TZorvaneTextureBitmap bitmap;
    // The size and the three settings are changed in one setup, so the buffer is worked out once
    // from their final combination and not from a half-changed one.
    bitmap.BeginSetup();
    bitmap.SetSize(256, 256);
    bitmap.SetKind(c.Kind);
    bitmap.SetFormat(c.Format);
    bitmap.SetDataType(c.DataType);
    EXPECT_EQ(bitmap.BufferSize(), 0) << "nothing before the setup ends";
    bitmap.EndSetup();
    EXPECT_EQ(bitmap.BufferSize(), c.Expected);
    // Pointer and size must tell the same story: a buffer exists exactly when its size is above
    // zero.
    EXPECT_EQ(bitmap.Buffer() != nullptr, c.Expected > 0);
}

// The image stores four bytes a pixel, so flat pictures and cube maps get a buffer just when their
// pixel has another size. RGBA floats take 16 bytes, 65536 x 16 = 1048576; RG floats take 8,
// giving 524288; RG half floats take 2 x 2 = 4 and stay in the image. Volumes and arrays get none
// whatever their pixel size.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureBitmapBufferTest,
    testing::Values(
        BufferCase{"FloatRGBA", TZorvaneTextureKind::Texture2D, F::RGBA, D::dtFloat, 1048576},
        BufferCase{"BytesBGRAUseTheImage", TZorvaneTextureKind::Texture2D, F::BGRA, D::dtUnsignedByte, 0},
        BufferCase{"OneByteRed", TZorvaneTextureKind::Texture2D, F::R, D::dtUnsignedByte, 65536},
        BufferCase{"FloatRG", TZorvaneTextureKind::CubeMap, F::RG, D::dtFloat, 524288},
        BufferCase{"FourByteHalfFloatRGUsesTheImage", TZorvaneTextureKind::Texture2D, F::RG, D::dtHalfFloat, 0},
        BufferCase{"ThreeBytesBGR", TZorvaneTextureKind::Texture2D, F::BGR, D::dtUnsignedByte, 196608},
        // GL packs depth and stencil into one word, or a float and a word.
        BufferCase{"PackedDepthStencil", TZorvaneTextureKind::Texture2D, F::DepthStencil, D::dtFloat, 524288},
        BufferCase{"VolumesNever", TZorvaneTextureKind::Texture3D, F::RGBA, D::dtFloat, 0},
        BufferCase{"ArraysNever", TZorvaneTextureKind::Array2D, F::R, D::dtUnsignedByte, 0}),
    [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.Name); });

TEST(TextureBitmapTest, NestedSetupsReallocateOnceAndStaleBuffersGo)
{
    TZorvaneTextureBitmap bitmap;
    bitmap.SetSize(64, 64);
    bitmap.BeginSetup();
    // The second call only raises the nesting count. Both must be matched before the new format
    // takes effect on the storage, which is why the size is still 0 after the first EndSetup and
    // 64 x 64 x 1 = 4096 after the second.
    bitmap.BeginSetup();
    EXPECT_TRUE(bitmap.BitmapStates().Contains(TZorvaneTextureBitmapState::bsUpdating));
    bitmap.SetFormat(F::R);
    bitmap.EndSetup();
    EXPECT_EQ(bitmap.BufferSize(), 0) << "the inner EndSetup does not reallocate";
    bitmap.EndSetup();
    EXPECT_EQ(bitmap.BufferSize(), 64 * 64);
    EXPECT_EQ(bitmap.SettingUp(), 0);
    bitmap.EndSetup(); // unmatched: nothing happens
    EXPECT_EQ(bitmap.SettingUp(), 0);

    // Holding on to the address shows whether ValidateBuffer replaced the memory. Callers that
    // keep the pointer depend on an unchanged size leaving it alone.
    const std::uint8_t* before = bitmap.Buffer();
    bitmap.ValidateBuffer();
    EXPECT_EQ(bitmap.Buffer(), before) << "same size keeps the buffer";

    // Back to the 32-bit image: a buffer sized for the old settings must not stay behind.
    bitmap.SetFormat(F::BGRA);
    bitmap.ValidateBuffer();
    EXPECT_EQ(bitmap.Buffer(), nullptr);
    EXPECT_EQ(bitmap.BufferSize(), 0);
}

// A client format must be a basis format. Sized formats such as RGBA8, a depth format and None are
// refused, and the refusal has to come before any change: after four failed calls both the format
// and the image's tag are still RGInteger.
TEST(TextureBitmapTest, FormatAcceptsOnlyBasisFormats)
{
    TZorvaneTextureBitmap bitmap;
    bitmap.SetSize(4, 4);
    bitmap.SetFormat(F::RGInteger);
    EXPECT_EQ(bitmap.Format(), F::RGInteger);
    // The two enumerations are different types, so they are compared by ordinal.
    EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), static_cast<int>(F::RGInteger)) << "the image tags the layout";
    for (const F wrong : {F::RGBA8, F::R8, F::Depth16, F::None}) {
        try {
            bitmap.SetFormat(wrong);
            ADD_FAILURE() << TPixelFormatExHelper::ToString(wrong) << " accepted";
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.what(), "invalid texture format");
        }
    }
    EXPECT_EQ(bitmap.Format(), F::RGInteger);
    EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), static_cast<int>(F::RGInteger));
}

TEST(TextureBitmapTest, ProtectedFormatsSurviveAssignmentButTheRestIsCopied)
{
    TZorvaneTextureBitmap source;
    source.SetSize(2, 2);
    source.SetComponents(F::RGBA32F);
    source.SetFormat(F::RGBA);
    source.SetDataType(D::dtFloat);
    source.SetMinFilter(fmx::TTextureFilter::Nearest);
    source.SetWrapS(TZorvaneTextureWrap::MirroredRepeat);
    source.SetKind(TZorvaneTextureKind::CubeMap);
    source.SetMipMapLevels(3);

    TZorvaneTextureBitmap target;
    // Protection is switched on before the target's own formats are set, which shows that it holds
    // off Assign but not the setters.
    target.SetProtectFormatSettings(true);
    target.SetComponents(F::R8);
    target.SetFormat(F::R);
    target.Assign(&source);
    EXPECT_EQ(target.Components(), F::R8);
    EXPECT_EQ(target.Format(), F::R);
    // The target never set a data type, so this is the default surviving, not the source's
    // dtFloat.
    EXPECT_EQ(target.DataType(), D::dtUnsignedByte);
    EXPECT_EQ(target.MinFilter(), fmx::TTextureFilter::Nearest);
    EXPECT_EQ(target.WrapS(), TZorvaneTextureWrap::MirroredRepeat);
    EXPECT_EQ(target.Kind(), TZorvaneTextureKind::CubeMap);
    EXPECT_EQ(target.MipMapLevels(), 3);
    EXPECT_EQ(target.Width(), 2) << "the framework copies the pixels";
    // Assign must leave no setup open, or later changes to the target would wait for an EndSetup
    // that never comes.
    EXPECT_FALSE(target.BitmapStates().Contains(TZorvaneTextureBitmapState::bsUpdating));

    // The same source assigned without protection is the counterpart: here the formats do come
    // across.
    TZorvaneTextureBitmap open;
    open.Assign(&source);
    EXPECT_EQ(open.Components(), F::RGBA32F);
    EXPECT_EQ(open.DataType(), D::dtFloat);
}

TEST(ZorvaneTextureTest, AssignedTexturesShareTheCpuBufferForAsLongAsTheyHoldIt)
{
    zvtest::TRecordingBackend backend;
    auto bitmap = std::make_unique<TZorvaneTextureBitmap>();
    bitmap->BeginSetup();
    bitmap->SetSize(8, 8);
    bitmap->SetFormat(F::R);
    bitmap->SetComponents(F::R8);
    bitmap->SetWrapT(TZorvaneTextureWrap::Clamp);
    bitmap->EndSetup();
    // At one byte a pixel the buffer holds 8 x 8 = 64 bytes, so index 63 is the last one. The
    // marker is written before the assignments and looked for again after the bitmap is gone.
    bitmap->Buffer()[63] = 0x5A;

    TZorvaneTexture texture;
    texture.SetTextureUnit(4);
    texture.Assign(bitmap.get());
    EXPECT_EQ(texture.Buffer(), bitmap->Buffer());
    EXPECT_EQ(texture.BufferSize(), 64);
    EXPECT_EQ(texture.Components(), F::R8);
    EXPECT_EQ(texture.WrapT(), TZorvaneTextureWrap::Clamp);
    EXPECT_EQ(texture.TextureUnit(), 4) << "the unit is the texture's own";
    EXPECT_EQ(texture.Width(), 8);

    TZorvaneTexture copy;
    // Assigning from a texture does copy the unit, unlike assigning from a bitmap, which has none
    // to give and so left 4 in place above.
    copy.Assign(&texture);
    EXPECT_EQ(copy.Buffer(), texture.Buffer());
    EXPECT_EQ(copy.TextureUnit(), 4);

    // The bitmap reallocates and goes; the textures still read the pixels they were given.
    bitmap->SetDataType(D::dtFloat);
    // One float channel takes four bytes, which fits the image, so validating makes the bitmap let
    // go of the 64-byte buffer. The textures must hold a share of their own; a bare copied pointer
    // would dangle from here on.
    bitmap->ValidateBuffer();
    bitmap.reset();
    EXPECT_EQ(texture.Buffer()[63], 0x5A);
    EXPECT_EQ(copy.Buffer()[63], 0x5A);
}

} // namespace

namespace {

TEST(TextureBitmapTest, TextureReferencesAndTheGpuTextureDuringAScene)
{
    zvtest::TRecordingBackend backend;
    auto bitmap = TZorvaneTextureBitmap::Create(4, 4);
    // Asking for the reference doesn't create a texture, whereas ZorvaneTexture below does, and
    // afterwards both return the same object.
    EXPECT_EQ(bitmap->TextureReference(), nullptr);
    TZorvaneTexture* own = bitmap->ZorvaneTexture(); // made on request through the context class
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(bitmap->TextureReference(), own);
    // The face is set on the bitmap after its texture exists and has to reach that texture as
    // well.
    bitmap->SetAttachedCubeMapFace(TZorvaneCubeMapFace::NegativeY);
    EXPECT_EQ(own->AttachedCubeMapFace(), TZorvaneCubeMapFace::NegativeY);

    // An open scene keeps the GPU texture through a resize; outside one it goes.
    ASSERT_TRUE(bitmap->Canvas().BeginScene());
    bitmap->SetSize(8, 8);
    EXPECT_EQ(bitmap->CurrentTexture(), own);
    bitmap->Canvas().EndScene();
    bitmap->SetSize(16, 16);
    EXPECT_EQ(bitmap->CurrentTexture(), nullptr);

    TZorvaneTexture borrowed;
    borrowed.SetSize(16, 16);
    bitmap->SetTextureReference(&borrowed);
    // The two getters differ on purpose of use: CurrentTexture returns whatever was set, while
    // TextureReference holds it back until Initialize has given it a handle.
    EXPECT_EQ(bitmap->CurrentTexture(), &borrowed);
    EXPECT_EQ(bitmap->TextureReference(), nullptr) << "no GPU object yet";
    borrowed.Initialize();
    EXPECT_EQ(bitmap->TextureReference(), &borrowed);
    bitmap->UnsetTextureReference();
    EXPECT_EQ(bitmap->CurrentTexture(), nullptr);
    EXPECT_NE(borrowed.Handle(), 0u) << "a borrowed texture is only forgotten";

    fmx::TTexture plain;
    bitmap->SetTextureReference(&plain);
    // A plain framework texture may be referenced, but asking for it as a TZorvaneTexture throws
    // instead of returning a wrongly typed pointer.
    EXPECT_THROW(bitmap->ZorvaneTexture(), fmx::EInvalidCast);
    // Locals are destroyed in reverse order, so plain goes before the bitmap; dropping the
    // reference first keeps the bitmap from holding a destroyed texture.
    bitmap->UnsetTextureReference();
}

// ---- pixels in forms ------------------------------------------------------------------------

struct PixelsCase {
    const char* Name;
    TZorvaneTextureKind Kind;
    F Components;
    F Format;
    D DataType;
    // Zero for flat pictures and cube maps; the number of layers or slices for arrays and volumes.
    std::int32_t Depth;
};

// A bitmap of the settings, 5 x 3, every pixel byte numbered (a float buffer gets exact
// values no 8-bit colour holds).
std::unique_ptr<TZorvaneTextureBitmap> NumberedBitmap(const PixelsCase& ACase)
{
    auto bitmap = std::make_unique<TZorvaneTextureBitmap>();
    bitmap->BeginSetup();
    bitmap->SetKind(ACase.Kind);
    bitmap->SetComponents(ACase.Components);
    bitmap->SetFormat(ACase.Format);
    bitmap->SetDataType(ACase.DataType);
    bitmap->Set3DSize(5, 3, ACase.Depth);
    bitmap->EndSetup();
    // Pixels live in one of two places, so the filling follows the storage that EndSetup chose. A
    // volume has neither a buffer nor an image written here and is returned without pixels.
    if (bitmap->Buffer() != nullptr) {
        for (std::int64_t i = 0; i < bitmap->BufferSize(); ++i)
            bitmap->Buffer()[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // Replaces the byte pattern, whose bits could form odd floats. The values start at -0.333
        // and rise by 0.1, so they leave the range 0 to 1 on both sides and a detour through 8-bit
        // colour would alter them.
        if (ACase.DataType == D::dtFloat)
            for (std::int64_t i = 0; i < bitmap->BufferSize() / 4; ++i) {
                const float value = 0.1f * static_cast<float>(i) - 1.0f / 3.0f;
                // Copying the four bytes avoids treating byte storage as a float object, which the
                // language doesn't allow through a cast pointer.
                std::memcpy(bitmap->Buffer() + i * 4, &value, 4);
            }
    } else if (ACase.Kind != TZorvaneTextureKind::Texture3D) {
        fmx::TBitmapData data;
        EXPECT_TRUE(bitmap->Map(fmx::TMapAccess::Write, data));
        for (std::size_t i = 0; i < data.Size; ++i)
            static_cast<std::uint8_t*>(data.Data)[i] = static_cast<std::uint8_t>(i * 5 + 1);
        bitmap->Unmap(data);
    }
    return bitmap;
}

class TextureBitmapPixelsTest : public testing::TestWithParam<PixelsCase> {};

// Into a bitmap of other settings, which takes the kind, formats, size and the very bytes,
// once told of the change.
TEST_P(TextureBitmapPixelsTest, ReadBackAsTheyWereHeld)
{
    const PixelsCase& c = GetParam();
    const auto source = NumberedBitmap(c);
    const std::vector<std::uint8_t> bytes = source->SavePixelsToBytes();

    TZorvaneTextureBitmap target;
    // The target starts with another size and a solid colour, so anything left over from before
    // the load would show in the checks.
    target.SetSize(2, 2);
    target.Clear(0xFF00FF00u);
    int changes = 0;
    // Attached after SetSize and Clear so that only the load is counted. One notification is
    // expected even though kind, formats, size and pixels all change.
    target.OnChange = [&](fmx::TBitmap&) { ++changes; };
    target.LoadPixelsFromBytes(bytes);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target.Kind(), c.Kind);
    EXPECT_EQ(target.Components(), c.Components);
    EXPECT_EQ(target.Format(), c.Format);
    EXPECT_EQ(target.DataType(), c.DataType);
    EXPECT_EQ(target.Width(), 5);
    EXPECT_EQ(target.Height(), 3);
    EXPECT_EQ(target.Depth(), c.Depth);
    // This has to stop the test on failure, because the memcmp below reads the source's size from
    // both buffers.
    ASSERT_EQ(target.BufferSize(), source->BufferSize());
    if (source->Buffer() != nullptr) {
        EXPECT_EQ(std::memcmp(target.Buffer(), source->Buffer(), static_cast<std::size_t>(source->BufferSize())), 0);
    }
    EXPECT_EQ(target.HasPixelData(), source->HasPixelData()) << "an image never made stays so";
    // Saving again covers pixels held in the image too, which the buffer comparison above doesn't
    // reach.
    EXPECT_EQ(target.SavePixelsToBytes(), bytes);
}

// The rows cover both stores and the case of no pixels. RGBA half floats take 8 bytes and RGB
// floats 12, so they need a buffer, while one float channel or four bytes fit the image.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureBitmapPixelsTest,
    testing::Values(PixelsCase{"BytesBGRA", TZorvaneTextureKind::Texture2D, F::RGBA8, F::BGRA, D::dtUnsignedByte, 0},
                    PixelsCase{"FloatRGBA", TZorvaneTextureKind::Texture2D, F::RGBA32F, F::RGBA, D::dtFloat, 0},
                    PixelsCase{"HalfFloatRGBA", TZorvaneTextureKind::Texture2D, F::RGBA16F, F::RGBA, D::dtHalfFloat, 0},
                    PixelsCase{"OneByteRed", TZorvaneTextureKind::Texture2D, F::R8, F::R, D::dtUnsignedByte, 0},
                    PixelsCase{"FloatRedInTheImage", TZorvaneTextureKind::Texture2D, F::R32F, F::R, D::dtFloat, 0},
                    PixelsCase{"FloatCube", TZorvaneTextureKind::CubeMap, F::RGB32F, F::RGB, D::dtFloat, 0},
                    PixelsCase{"ByteCube", TZorvaneTextureKind::CubeMap, F::RGBA8, F::RGBA, D::dtUnsignedByte, 0},
                    PixelsCase{"ArrayOfFour", TZorvaneTextureKind::Array2D, F::RGBA8, F::BGRA, D::dtUnsignedByte, 4},
                    PixelsCase{"VolumeNeverMadeOnTheCpu", TZorvaneTextureKind::Texture3D, F::RGBA32F, F::RGBA,
                               D::dtFloat, 8}),
    [](const testing::TestParamInfo<PixelsCase>& info) { return std::string(info.param.Name); });

// Damaged bytes are refused with what is wrong, and the bitmap keeps what it held.
TEST(TextureBitmapTest, DamagedPixelsAreRefusedAndChangeNothing)
{
    const auto floats = NumberedBitmap({"", TZorvaneTextureKind::Texture2D, F::RGBA32F, F::RGBA, D::dtFloat, 0});
    // The layout the offsets below rely on is an 18-byte header, then the pixels. Bytes 0 to 5 are
    // version, kind, internal format, format, data type and store; width, height and depth follow
    // from 6, 10 and 14, four bytes each, lowest byte first. Here 5 x 3 x 16 = 240 pixel bytes
    // follow, 258 in all.
    const std::vector<std::uint8_t> good = floats->SavePixelsToBytes();
    // Works on a copy, so each case differs from the good bytes in one place and the message can
    // be put down to that byte.
    const auto damaged = [&](std::size_t AOffset, std::uint8_t AValue) {
        std::vector<std::uint8_t> bytes = good;
        bytes[AOffset] = AValue;
        return bytes;
    };
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
    // Ten bytes end right after the width, inside the header.
    std::vector<std::uint8_t> header(good.begin(), good.begin() + 10);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    // The float pixels said to be bytes of the 32-bit image.
    std::vector<std::uint8_t> asImage = damaged(5, 1);
    // A header alone (no pixels, as volumes and arrays come) of a kind, width, height and depth.
    const auto layered = [](TZorvaneTextureKind AKind, std::uint32_t AWidth, std::uint32_t AHeight,
                            std::uint32_t ADepth) {
        // The sixth byte, 0, says that no pixels follow, which is what lets a header alone get as
        // far as the size checks.
        std::vector<std::uint8_t> bytes{1,
                                        static_cast<std::uint8_t>(AKind),
                                        static_cast<std::uint8_t>(F::RGBA32F),
                                        static_cast<std::uint8_t>(F::RGBA),
                                        static_cast<std::uint8_t>(D::dtFloat),
                                        0};
        for (const std::uint32_t value : {AWidth, AHeight, ADepth})
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return bytes;
    };
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Message;
    };
    // Offset 17 is the top byte of the depth: 0x80 there makes a signed value of -2147483648.
    // Offset 6 is the low byte of the width, so zeroing it turns 5 into 0. For the volume, 32768
    // cubed is 2 to the power of 45, which would wrap to 0 in 32 bits, so the limit must be tested
    // on a wider product. The array has 4096 x 4096 x 5 = 83886080 texels; four layers would be
    // exactly the limit.
    const TCase cases[] = {
        {"nothing", {}, "cut short at 0 bytes"},
        {"header cut", header, "cut short at 10 bytes"},
        {"version", damaged(0, 2), "unknown version 2"},
        {"kind", damaged(1, 5), "unknown texture kind 5"},
        {"internal format", damaged(2, 200), "unknown internal format 200"},
        {"format", damaged(3, static_cast<std::uint8_t>(F::RGBA8)), "format RGBA8 is no client format"},
        {"data type", damaged(4, 12), "unknown data type 12"},
        {"store", damaged(5, 3), "unknown pixel store 3"},
        // Only volumes and arrays, whose pixels never are on the CPU, come without them.
        {"no pixels for a flat picture", damaged(5, 0), "the pixels are missing"},
        {"store of another format", asImage, "pixels of this format belong in a buffer"},
        {"no width", damaged(6, 0), "size 0 x 3 x 0 out of range"},
        {"negative depth", damaged(17, 0x80), "size 5 x 3 x -2147483648 out of range"},
        {"pixels cut", cut, "239 pixel bytes where 240 belong"},
        {"pixels too many", longer, "241 pixel bytes where 240 belong"},
        // The texels of volumes and arrays are bounded as a picture's pixels are (8192 x 8192).
        {"largest volume", layered(TZorvaneTextureKind::Texture3D, 32768, 32768, 32768),
         "32768 x 32768 x 32768 texels past the limit of 67108864"},
        {"deep array", layered(TZorvaneTextureKind::Array2D, 4096, 4096, 5),
         "4096 x 4096 x 5 texels past the limit of 67108864"},
    };
    // One target takes all the cases in turn, starting from a successful load, so a change made by
    // one refused load would be carried into the following checks.
    TZorvaneTextureBitmap target;
    target.LoadPixelsFromBytes(good);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            target.LoadPixelsFromBytes(c.Bytes);
            ADD_FAILURE() << "accepted";
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), std::string("Texture bitmap pixels: ") + c.Message);
        }
        // Comparing the saved bytes covers settings and pixels together. It holds only if a load
        // checks everything, down to the pixel count at the end, before it touches the bitmap.
        EXPECT_EQ(target.SavePixelsToBytes(), good);
    }
    TZorvaneTextureBitmap empty;
    // A bitmap that was never given a size has nothing to save, and it throws rather than return
    // bytes that a load would refuse.
    EXPECT_THROW(empty.SavePixelsToBytes(), fmx::Exception);
}

} // namespace
