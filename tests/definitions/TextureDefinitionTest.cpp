// Texture and sampler definitions without assets: their exact JSON, what missing keys and the
// two namings of wraps read as, and the extension list. Textures with assets are tested with
// the assets manager (tests/assets).
#include <gtest/gtest.h>

#include <string>

#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Texture.h"

using namespace zorvane;

namespace {

// Both exact-text expectations of the first test use this string, once alone and once nested under
// the texture's "Sampler" key. A changed default, key order or number format in the sampler
// therefore fails both.
constexpr const char* NewSampler =
    R"({"Type":"Zorvane.DefTypes.TSamplerDef","Id":"","Kind":"Texture2D","InternalFormat":59,"Format":4,)"
    R"("DataType":1,"BorderColor":"0.0000 0.0000 0.0000 0.0000","MinFilter":"Linear","MagFilter":"Linear",)"
    R"("WrapS":"ClampToEdge","WrapT":"ClampToEdge","WrapR":"ClampToEdge"})";

// Adds the braces, so a test lists only the members it is about. The returned object is a
// temporary that lives to the end of the full expression, which is long enough for AsValue() to be
// passed straight into FromJSON.
TJSONObject Object(const std::string& AMembers)
{
    return TJSONObject::Parse("{" + AMembers + "}");
}

TEST(TextureDefinitionTest, NewSamplerAndTextureWriteTheirDefaults)
{
    TSamplerDef sampler;
    EXPECT_EQ(WriteJSON(sampler.ToJSON().AsValue()), NewSampler);

    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    // A texture without an asset still writes the key, as null, while "Extensions" is left out
    // until a list exists.
    EXPECT_EQ(WriteJSON(texture.ToJSON().AsValue()),
              std::string(R"({"Type":"Zorvane.DefTypes.TTextureDef","Id":"","Channel":0,"Flipping":"Vertical",)"
                          R"("Tiling":"1.0000000 1.0000000","IsDynamic":false,"IgnoreInArray":false,)"
                          R"("Destination":"PixelShader","Sampler":)") +
                  NewSampler + R"(,"Asset":null})");

    // A sampler written with other values reads them back.
    sampler.SetTextureKind(TZorvaneTextureKind::ImageTexture3D);
    sampler.SetInternalFormat(TPixelFormatEx::R32F);
    sampler.SetDataType(TZorvaneTextureDataType::dtFloat);
    sampler.SetBorderColor({1, 0.5f, 0, 1});
    sampler.SetMagFilter(fmx::TTextureFilter::Nearest);
    sampler.SetWrapT(TZorvaneTextureWrap::Repeated);
    sampler.SetWrapR(TZorvaneTextureWrap::ClampToBorder);
    // Reads into a fresh sampler and compares the two texts, so each key that is written is
    // checked without naming it here.
    TSamplerDef read;
    read.FromJSON(nullptr, sampler.ToJSON().AsValue());
    EXPECT_EQ(WriteJSON(read.ToJSON().AsValue()), WriteJSON(sampler.ToJSON().AsValue()));
}

TEST(TextureDefinitionTest, SamplerKeysReadWithTheirOwnDefaults)
{
    TSamplerDef sampler;
    // The values set here differ from those of a new sampler, so that a key that resets its field
    // can be told from one that leaves it alone.
    sampler.SetInternalFormat(TPixelFormatEx::R8);
    sampler.SetFormat(TPixelFormatEx::RGB);
    sampler.SetMinFilter(fmx::TTextureFilter::Nearest);
    sampler.SetWrapS(TZorvaneTextureWrap::Repeated);
    sampler.SetWrapR(TZorvaneTextureWrap::Repeated);
    sampler.SetBorderColor({1, 1, 1, 1});
    // Kind and filter names match in any case. "repeat" is not a wrap name here, so WrapT ends at
    // ClampToEdge, which is also what it held before.
    sampler.FromJSON(nullptr, Object(R"("Kind":"CUBEMAP","MagFilter":"NEAREST","WrapT":"repeat","WrapR":"",)"
                                     R"("BorderColor":"","DataType":12,"Format":4.5)")
                                  .AsValue());
    EXPECT_EQ(sampler.TextureKind(), TZorvaneTextureKind::CubeMap);
    EXPECT_EQ(sampler.InternalFormat(), TPixelFormatEx::RGBA8) << "a missing format resets";
    EXPECT_EQ(sampler.Format(), TPixelFormatEx::BGRA) << "4.5 rounds to even";
    EXPECT_EQ(sampler.DataType(), TZorvaneTextureDataType::dtUnsignedByte) << "an ordinal out of range";
    EXPECT_EQ(sampler.MinFilter(), fmx::TTextureFilter::Nearest) << "a missing filter is kept";
    EXPECT_EQ(sampler.MagFilter(), fmx::TTextureFilter::Nearest);
    EXPECT_EQ(sampler.WrapS(), TZorvaneTextureWrap::Repeated) << "a missing wrap is kept";
    EXPECT_EQ(sampler.WrapT(), TZorvaneTextureWrap::ClampToEdge) << "the sampler knows \"repeated\" only";
    EXPECT_EQ(sampler.WrapR(), TZorvaneTextureWrap::Repeated) << "an empty wrap is kept";
    // An empty colour text keeps the colour set above; it is not read as zeros.
    EXPECT_EQ(sampler.BorderColor(), fmx::TAlphaColorF(1, 1, 1, 1));

    // The same sampler is read again. Ordinals above and below the range both end at the default
    // format, and the unknown kind "3d" replaces the CubeMap read before with Texture2D, so a bad
    // kind resets the field.
    sampler.FromJSON(nullptr, Object(R"("InternalFormat":80,"Format":-1,"Kind":"3d")").AsValue());
    EXPECT_EQ(sampler.InternalFormat(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(sampler.Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(sampler.TextureKind(), TZorvaneTextureKind::Texture2D);
}

TEST(TextureDefinitionTest, TextureKeysReadWithTheirOwnDefaults)
{
    // Starts as Normal so that the Diffuse expected below can only come from the reading.
    TTextureDef texture(nullptr, TColorChannelDef::Normal, nullptr, false);
    texture.SetTiling({3, 3});
    texture.SetIsDynamic(true);
    // The texture names its wraps as other tools do; the sampler's own wraps come after.
    texture.FromJSON(nullptr, Object(R"("WrapS":" Repeat ","WrapT":"mirrored_repeat","Channel":18,)"
                                     R"("Destination":"VERTEXSHADER","Sampler":{"WrapT":"Clamp"})")
                                  .AsValue());
    // The texture's own key is trimmed, ignores case and accepts "repeat", which the sampler does
    // not. The value survives the sampler's reading because that object has no "WrapS" and a
    // missing wrap is kept.
    EXPECT_EQ(texture.WrapS(), TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(texture.WrapT(), TZorvaneTextureWrap::Clamp) << "the sampler's wraps win";
    EXPECT_EQ(texture.Channel(), TColorChannelDef::Diffuse) << "an ordinal out of range";
    EXPECT_TRUE(texture.Flipping().IsEmpty()) << "no \"Flipping\" is no flip, unlike a new texture";
    // Missing keys differ here: tiling keeps the (3, 3) set before, while IsDynamic falls back
    // from true to false.
    EXPECT_EQ(texture.Tiling(), fmx::TPointF(3, 3));
    EXPECT_FALSE(texture.IsDynamic());
    EXPECT_EQ(texture.Destination(), fmx::TContextShaderKind::VertexShader);

    // "Sampler" and "Asset" of the wrong kind are passed over without an error, unlike
    // "Extensions" in the next test. The missing "Destination" turns the VertexShader read before
    // back into PixelShader.
    texture.FromJSON(nullptr,
                     Object(R"("Channel":16,"Flipping":"Horizontal,Vertical","Sampler":3,"Asset":"x")").AsValue());
    EXPECT_EQ(texture.Channel(), TColorChannelDef::Depth);
    // The text names Horizontal first and the expected value Vertical first; the order makes no
    // difference.
    EXPECT_EQ(texture.Flipping(), (TTextureFlippings{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}));
    EXPECT_EQ(texture.Destination(), fmx::TContextShaderKind::PixelShader);
    EXPECT_EQ(texture.AssetRef(), nullptr) << "an asset that is no object is ignored";
}

TEST(TextureDefinitionTest, ExtensionsAndPackage)
{
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    // The key is missing before the first AddExtension. After ClearExtensions the emptied list is
    // still there and is written as "[]".
    EXPECT_EQ(texture.ToJSON().AsValue().Get("Extensions").Assigned(), false);
    TExtensionDef* first = texture.AddExtension("e");
    // A second extension with the same id is accepted, so lookups and removals by id have to
    // choose between duplicates.
    texture.AddExtension("e");
    EXPECT_EQ(texture.GetExtension("e"), first) << "the first match from the front";
    texture.RemoveExtension("e");
    EXPECT_EQ(texture.Extensions()->Count(), 1u) << "only that first match goes";
    texture.ClearExtensions();
    EXPECT_EQ(WriteJSON(texture.ToJSON().AsValue().Get("Extensions")), "[]");

    texture.FromJSON(nullptr, Object(R"("Extensions":[{"Id":"a"},{"Id":"b"}])").AsValue());
    EXPECT_EQ(texture.Extensions()->Count(), 2u);
    // Both the list and its elements are checked for their kind: an object in place of the array
    // raises, and so does a number inside it.
    EXPECT_THROW(texture.FromJSON(nullptr, Object(R"("Extensions":{})").AsValue()), fmx::EInvalidCast);
    EXPECT_THROW(texture.FromJSON(nullptr, Object(R"("Extensions":[1])").AsValue()), fmx::EInvalidCast);

    // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE covers
    // the case that nothing is thrown.
    try {
        texture.GetAssetsPackage();
        ADD_FAILURE() << "no error";
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to get package - material of TTextureDef not assigned");
    }
    TMaterialDef material;
    // Having a material is enough to avoid the error above; when that material has no model the
    // result is null.
    EXPECT_EQ(material.AddTexture(TColorChannelDef::AO, nullptr, false)->GetAssetsPackage(), nullptr)
        << "a material without model has no package";
    EXPECT_FALSE(texture.GetAssetBitmapInstance(false)) << "no asset, no bitmap";
}

} // namespace
