/*
 * Checks when textures create, fill and release their GPU object, by comparing the calls a
 * recording backend logs with the exact expected sequence. A texture's handle is 0 while it has no
 * GPU object, and the backend hands out 1, 2 and so on, so handles show whether an object was made
 * anew. The backend is declared before the textures in a test, so it outlives them and still
 * records the release done by their destructors.
 */
#include "Fmx.Textures.h"

#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace fmx;

namespace {

TEST(TextureTest, LifeCycleGoesThroughTheContextClass)
{
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    auto& calls = registered.Log;
    {
        // The inner scope destroys the texture before the log is compared; the last
        // DoFinalizeTexture in the expected list comes from that destructor.
        TTexture texture;
        texture.Initialize(); // empty: nothing to make
        EXPECT_TRUE(calls.empty());
        texture.SetSize(4, 4);
        texture.Initialize();
        texture.Initialize(); // made already
        EXPECT_EQ(texture.Handle(), 1u);
        texture.SetSize(8, 8); // a new size drops the GPU object
        EXPECT_EQ(texture.Handle(), 0u);
        const std::uint32_t pixels[64] = {};
        // No Initialize call after the resize: the update makes the missing object itself, hence
        // handle 2. The pitch is in bytes, 8 pixels x 4 = 32.
        texture.UpdateTexture(pixels, 32);
        EXPECT_EQ(texture.Handle(), 2u);
        EXPECT_EQ(registered.LastUploadPitch, 32);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"DoInitializeTexture", "DoFinalizeTexture", "DoInitializeTexture",
                                               "DoUpdateTexture", "DoFinalizeTexture"}));
}

TEST(TextureTest, WithoutContextClassInitializeIsAClearError)
{
    // EXPECT_EXIT runs this in a child process, so removing the registered classes can't affect
    // other tests. Exit code 0 is reached only through the expected exception; a silent return
    // from Initialize ends in 1.
    const auto body = [] {
        TContextManager::UnregisterContextClasses();
        TTexture texture;
        texture.SetSize(2, 2);
        try {
            texture.Initialize();
        } catch (const EContext3DException&) {
            std::exit(0);
        }
        std::exit(1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(TextureTest, AssignCopiesTexturesAndUploadsBitmaps)
{
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    TTexture source;
    source.SetSize(3, 2);
    source.SetStyle({TTextureStyle::RenderTarget});
    source.SetMinFilter(TTextureFilter::Nearest);
    source.SetPixelFormat(TPixelFormat::RGBA32F);
    TTexture copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.Style(), TTextureStyles{TTextureStyle::RenderTarget});
    EXPECT_EQ(copy.MinFilter(), TTextureFilter::Nearest);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::RGBA32F);
    EXPECT_EQ(copy.BytesPerPixel(), 16);
    EXPECT_EQ(copy.Handle(), 0u) << "a handle is never shared";

    TBitmap bitmap(5, 4);
    bitmap.SetBitmapScale(2.0f);
    TTexture fromBitmap;
    fromBitmap.Assign(&bitmap);
    EXPECT_EQ(fromBitmap.Width(), 5);
    EXPECT_EQ(fromBitmap.TextureScale(), 2.0f);
    EXPECT_NE(fromBitmap.Handle(), 0u);
    // 5 pixels x 4 bytes: the upload takes the bitmap's own row pitch.
    EXPECT_EQ(registered.LastUploadPitch, 20);
    EXPECT_FALSE(bitmap.IsMapped());

    // A render target's picture is drawn on the GPU: the texture is made, nothing updated
    // (an update would only generate the new texture's empty mip levels again).
    registered.Log.clear();
    TBitmap picture(6, 6);
    TTexture target;
    target.SetStyle({TTextureStyle::RenderTarget, TTextureStyle::MipMaps});
    target.Assign(&picture);
    EXPECT_NE(target.Handle(), 0u);
    EXPECT_EQ(registered.Log, std::vector<std::string>{"DoInitializeTexture"});
    // Assigning must not allocate pixels on the CPU side just to have something to upload.
    EXPECT_FALSE(picture.HasPixelData());

    EXPECT_THROW(fromBitmap.Assign(nullptr), EConvertError);
}

TEST(TextureBitmapTest, TextureIsMadeOnRequestRefreshedWhenStaleAndDroppedOnResize)
{
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    auto& calls = registered.Log;
    TTextureBitmap bitmap(4, 4);
    // CurrentTexture only reports what exists, while Texture makes or refreshes it; checking with
    // the latter would change the state under test.
    EXPECT_EQ(bitmap.CurrentTexture(), nullptr);
    TTexture* texture = bitmap.Texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(bitmap.Texture(), texture);
    EXPECT_EQ(calls, (std::vector<std::string>{"DoInitializeTexture", "DoUpdateTexture"}));

    calls.clear();
    bitmap.Clear(0xFF00FF00u);
    EXPECT_TRUE(calls.empty()) << "nothing is uploaded until the texture is asked for";
    bitmap.Texture();
    EXPECT_EQ(calls, (std::vector<std::string>{"DoUpdateTexture"}));

    calls.clear();
    bitmap.SetSize(8, 8);
    EXPECT_EQ(bitmap.CurrentTexture(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"DoFinalizeTexture"}));

    // Asked for while the pixels are mapped, the texture gets them on the next request.
    calls.clear();
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // The request during the mapping still returns a texture, but without DoUpdateTexture; the
    // upload stays owed until the request after Unmap.
    ASSERT_NE(bitmap.Texture(), nullptr);
    bitmap.Unmap(data);
    EXPECT_EQ(calls, (std::vector<std::string>{"DoInitializeTexture"}));
    bitmap.Texture();
    EXPECT_EQ(calls, (std::vector<std::string>{"DoInitializeTexture", "DoUpdateTexture"}));
}

} // namespace
