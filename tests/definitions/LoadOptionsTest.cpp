/*
 * Checks that the load options keep what their constructors receive and start out importing
 * lights, cameras and animations, then tries the calls that change or query them. Constructor
 * cases sit in a table, whose last row also serves to show what a copy shares with its source. The
 * second test writes a small file and a link to it, since adding an animation depends on whether
 * the path exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.LoadOptions.h"
#include "Zorvane.DefTypes.Meta.h"

using namespace zorvane;
using TFlag = TAnimationCachingFlag;

namespace {

struct TConstructorCase {
    const char* Name;
    TZorvaneLoadOptions Options;
    const char* Ext;
    TAnimationCachingFlags Caching;
    bool HasStatus;
};

} // namespace

TEST(LoadOptionsTest, ConstructorsStoreTheirArgumentsAndImportEverything)
{
    // Addresses made from small integers are enough because the test just compares these pointers;
    // calling through them would be undefined.
    auto* package = reinterpret_cast<IZorvaneAssetsPackage*>(std::uintptr_t(0x10));
    auto* asset = reinterpret_cast<IZorvaneAsset*>(std::uintptr_t(0x20));
    int statusCalls = 0;
    // The handler captures the counter by reference, so a call through a copied event still counts
    // here.
    const TZorvaneLoadingStatus status = [&](fmx::TObject*) { ++statusCalls; };
    const TConstructorCase cases[] = {
        {"path", TZorvaneLoadOptions("a.z3d", package, asset), "", {}, false},
        {"extension", TZorvaneLoadOptions("a.z3d", ".json", package, asset), ".json", {}, false},
        {"caching", TZorvaneLoadOptions("a.z3d", {TFlag::Compressed}, package, asset), "", {TFlag::Compressed}, false},
        {"status",
         TZorvaneLoadOptions("a.z3d", {TFlag::VertexPosition}, status, package, asset),
         "",
         {TFlag::VertexPosition},
         true},
    };
    for (const TConstructorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TZorvaneLoadOptions& o = c.Options;
        EXPECT_EQ(o.FileInfo.PathOrUID, "a.z3d");
        EXPECT_EQ(o.FileInfo.Ext, c.Ext);
        EXPECT_EQ(o.Package, package);
        EXPECT_EQ(o.Asset, asset);
        EXPECT_EQ(o.Caching, c.Caching);
        EXPECT_EQ(bool(o.OnStatus), c.HasStatus);
        EXPECT_TRUE(o.ImportLights && o.ImportCameras && o.ImportAnimations);
        EXPECT_TRUE(o.AdditionalAnimations.empty());
        EXPECT_EQ(o.BitmapCache, nullptr);
        EXPECT_EQ(o.TextureLimits.X, 0);
        EXPECT_EQ(o.TextureLimits.Y, 0);
        EXPECT_FALSE(o.FileInfo.StrictFilename);
        EXPECT_EQ(o.FileInfo.OpenFormat, TZorvaneFileOpenFormat::fofLocal);
        EXPECT_TRUE(o.FileInfo.Password.empty() && o.Storage.empty());
    }
    // A copy is a value that refers to the same objects; its event still calls the same handler.
    TZorvaneLoadOptions copy = cases[3].Options;
    TZorvaneBitmapCache cache(nullptr);
    copy.BitmapCache = &cache;
    EXPECT_EQ(cases[3].Options.BitmapCache, nullptr);
    EXPECT_EQ(copy.Package, package);
    copy.OnStatus(nullptr);
    EXPECT_EQ(statusCalls, 1);
}

TEST(LoadOptionsTest, ExtensionAnimationsAndStorage)
{
    // An extension given explicitly wins; otherwise it is the part from the last dot of the file
    // name. In "models.v2/tree" the dot belongs to the folder, so the result is empty.
    const struct {
        const char* Path;
        const char* Ext;
        const char* Expected;
    } extensions[] = {{"C:\\models\\tree.z3d", "", ".z3d"},
                      {"C:\\models\\tree.z3d", ".json", ".json"},
                      {"models/tree", "", ""},
                      {"models.v2/tree", "", ""},
                      {"tree.tar.z3d", "", ".z3d"}};
    for (const auto& e : extensions)
        EXPECT_EQ(TZorvaneLoadOptions(e.Path, e.Ext).GetExtension(), e.Expected) << e.Path << " " << e.Ext;

    // Names of this process alone: test runs of other checkouts share the folder.
    const std::string stem = "zv_load_options_" + std::to_string(::getpid());
    const std::filesystem::path file = std::filesystem::temp_directory_path() / (stem + "_walk.z3d");
    // The temporary stream closes at the end of this statement, so the file exists and is complete
    // before it is added.
    std::ofstream(file) << "x";
    const std::filesystem::path link = std::filesystem::temp_directory_path() / (stem + "_link.z3d");
    // create_symlink throws if the path exists, and a process id can come round again, so a
    // leftover link goes first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(file, link);
    TZorvaneLoadOptions options("model.z3d");
    // Switched off first to show that a refused path leaves the flag alone while an accepted one
    // turns it on.
    options.ImportAnimations = false;
    EXPECT_EQ(options.AddAnimation((file.string() + ".missing")), -1);
    EXPECT_FALSE(options.ImportAnimations);
    EXPECT_EQ(options.AddAnimation(file.string()), 0);
    EXPECT_TRUE(options.ImportAnimations);
    EXPECT_EQ(options.AddAnimation(link.string()), 1);
    EXPECT_EQ(options.AdditionalAnimations, (std::vector<std::string>{file.string(), link.string()}));
    std::filesystem::remove(link);
    std::filesystem::remove(file);

    fmx::TMemoryStream first, second;
    // A null stream is refused with -1. A repeated name is accepted and gets the next index, but
    // the look-up returns the first stream, and names compare with case.
    EXPECT_EQ(options.AddStorage("Anim", nullptr), -1);
    EXPECT_EQ(options.AddStorage("Anim", &first), 0);
    EXPECT_EQ(options.AddStorage("Anim", &second), 1);
    EXPECT_EQ(options.GetStorage("Anim"), &first);
    EXPECT_EQ(options.GetStorage("anim"), nullptr);
}
