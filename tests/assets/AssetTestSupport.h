#pragma once
// Support for tests of the asset store: a folder of their own, a small picture whose flips all
// show, a model-like asset class whose sub groups sit at the standard positions, and the root
// their forms are written from and read into.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "Fmx.Classes.h"
#include "Fmx.Dialogs.h"
#include "Fmx.Graphics.h"
#include "Fmx.Streams.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Z3D.Types.h"

namespace zvtest {

// The root of a test's form: what it owns is written and read as the form's components.
class TAssetTestForm : public fmx::TFmxObject {
    FMX_CLASS(TAssetTestForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
};

// Registers the layers a model component and its package need, from the scene up to the
// assets, and the test form's class.
void RegisterModelLayers();

// While it stands, the progress window opens at once (its worker's procedure runs without the
// window's start delay) and a message box's text goes to the given list instead of a window.
class TAnsweredWindows {
public:
    explicit TAnsweredWindows(std::vector<std::string>& AMessages);
    ~TAnsweredWindows();
    TAnsweredWindows(const TAnsweredWindows&) = delete;
    TAnsweredWindows& operator=(const TAnsweredWindows&) = delete;

private:
    int FOldDelay;
    fmx::TMessageBoxHandler FOldBox;
};

// A new folder, removed with everything in it when the object goes.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-assets-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string operator/(const std::string& AName) const { return (FPath / AName).string(); }
    const std::filesystem::path& Path() const noexcept { return FPath; }

private:
    std::filesystem::path FPath;
};

// Runs in another current folder while it lives.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const std::filesystem::path& AFolder) : FPrevious(std::filesystem::current_path())
    {
        std::filesystem::current_path(AFolder);
    }
    ~TCurrentFolder() { std::filesystem::current_path(FPrevious); }

private:
    std::filesystem::path FPrevious;
};

// 2 x 2 pixels, each of its own colour:  A B
//                                        C D
inline constexpr std::uint32_t PixelA = 0xFFFF0000u, PixelB = 0xFF00FF00u, PixelC = 0xFF0000FFu, PixelD = 0xFFFFFFFFu;

inline std::vector<std::uint32_t> Pixels(fmx::TBitmap& ABitmap)
{
    std::vector<std::uint32_t> pixels;
    fmx::TBitmapData data;
    if (!ABitmap.Map(fmx::TMapAccess::Read, data))
        return pixels;
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x)
            pixels.push_back(data.GetPixel(x, y));
    ABitmap.Unmap(data);
    return pixels;
}

inline std::unique_ptr<fmx::TBitmap> Picture()
{
    auto bitmap = std::make_unique<fmx::TBitmap>(2, 2);
    fmx::TBitmapData data;
    bitmap->Map(fmx::TMapAccess::Write, data);
    data.SetPixel(0, 0, PixelA);
    data.SetPixel(1, 0, PixelB);
    data.SetPixel(0, 1, PixelC);
    data.SetPixel(1, 1, PixelD);
    bitmap->Unmap(data);
    return bitmap;
}

// Writes the picture as PNG, whatever the name's extension, and answers the name.
inline std::string WritePicture(const std::string& AName)
{
    std::filesystem::create_directories(std::filesystem::path(AName).parent_path());
    fmx::TFileStream file(AName, fmx::TFileMode::Create);
    Picture()->SaveToStream(file, ".png");
    return AName;
}

// A model of a quad of 8 x 8 at the origin facing the design camera, both sides drawn, its
// diffuse colour the picture: written as ADir/AStem.z3d (the model's id AId) in the form given,
// beside the picture ADir/AStem.png. Answers the model file's name.
std::string WriteTexturedQuadModel(const std::string& ADir, const std::string& AStem, const std::string& AId,
                                   zorvane::TZorvaneZ3DFormat AFormat);

// An asset like a model asset: its sub groups hold the standard kinds' positions, so that sub
// group 1 is its TEXTURE group.
class TTestOwnerAsset : public zorvane::TZorvaneAsset {
public:
    explicit TTestOwnerAsset(zorvane::TZorvaneAssetsGroup* AGroup) : TZorvaneAsset(AGroup)
    {
        static const zorvane::TZorvaneAssetClassRec model{
            zorvane::TZorvaneAsset::StaticClass(), 0, "MODEL", {}, nullptr};
        AddSubGroup(&model);
        AddSubGroup(zorvane::TZorvaneTextureAsset::StaticAssetClass());
    }
    zorvane::TZorvaneAssetClass AssetClass() const override { return nullptr; }
    void ImportFromStream(const std::string&, fmx::TStream*, zorvane::TAssetImportFlags) override {}
};

} // namespace zvtest
