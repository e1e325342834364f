// Every operation of the engine that waits for a thread or a file's lock, run from inside every
// place where a program's code runs while the engine holds a lock: a checked build does the work
// and ends nothing, but where the order of locks refuses it for a deadlock that could truly
// happen (a package read or saved inside a frame, a canvas scene or a handler a package runs
// under its archive: Fmx.LockOrder.h), and there it ends at once, naming both locks and why.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../rendering/RenderingTestSupport.h"
#include "../rendering/TestPasses.h"
#include "AssetTestSupport.h"
#include "PuppetModel.h"

#include "Fmx.Dialogs.h"
#include "Fmx.LockOrder.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

constexpr float Size = 32;

struct TCell {
    std::string Operation;
    std::string Place;
};

void PrintTo(const TCell& ACell, std::ostream* AOut)
{
    *AOut << ACell.Operation << " in " << ACell.Place;
}

// The engine's operations that wait for a thread or a file's lock.
const char* const Operations[] = {"ModelFromAFile", "ModelFromAPackage", "ModelFromItsBytes",
                                  "PackageRead",    "PackageSaved",      "Bake",
                                  "ProgressWindow", "Screenshot",        "ScreenshotOfAnotherViewport"};
// Where a program's code runs under an engine lock.
const char* const Places[] = {"NodesOnRender", "PassesOnBeginRender", "BakesOnEndFrame", "BitmapsScene",
                              "PackagesOnModifyWhileItReadsItsArchive"};

// The message a checked build ends with for a refused cell, or empty for one that must pass: a
// package is read (its archives' table first) or saved (its archive) while a frame holds the
// viewport, a bitmap's scene the canvas, or another package's handler that package's archive.
std::string EndsWith(const TCell& ACell)
{
    if (!fmx::lockorder::Checked || (ACell.Operation != "PackageRead" && ACell.Operation != "PackageSaved"))
        return {};
    const std::string taken = ACell.Operation == "PackageRead" ? "ArchiveReferences" : "ArchiveReference";
    std::string held;
    if (ACell.Place == "NodesOnRender" || ACell.Place == "PassesOnBeginRender")
        held = ".Viewport.";
    else if (ACell.Place == "BitmapsScene")
        held = ".Canvas.";
    else if (ACell.Place == "PackagesOnModifyWhileItReadsItsArchive")
        held = std::string(ACell.Operation == "PackageSaved" ? "another " : "") + ".ArchiveReference.";
    else
        return {};
    return "Lock order: taking ." + taken + ". while holding " + held +
           " \\(Fmx.LockOrder.h\\): a package's handlers run while its archive is held and may draw";
}

class WaitsUnderEngineLocksGLTest : public zvtest::ViewportGLTest, public ::testing::WithParamInterface<TCell> {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        zvtest::RegisterModelLayers();
        FWindows.emplace(FMessages);
    }
    void TearDown() override
    {
        FOwner.reset();
        ViewportGLTest::TearDown();
        FWindows.reset();
        EXPECT_TRUE(FMessages.empty()) << FMessages.front();
    }

    // A package of the manager on its own file, holding the model file, saved and read back.
    TZorvaneAssetsPackage* NewPackage(TZorvaneAssetsManager* AManager, const std::string& AName,
                                      const std::string& AModelFile)
    {
        TZorvaneAssetsPackage* package = AManager->AddEmptyPackage(AName);
        package->SetFilename(FFolder / (AName + ".pkg"));
        package->AddAssetFromFile(AModelFile);
        package->SaveToFile(package->Filename());
        package->LoadFromFile(package->Filename());
        return package;
    }

    // The operation, ready to run: it answers whether its work was done.
    std::function<bool()> Operation(const std::string& AName)
    {
        if (AName == "ModelFromAFile")
            return [this] {
                auto* model = fmx::Create<TZorvaneModel>(FOwner.get());
                model->SetSource(FModelFile);
                return model->Def() != nullptr;
            };
        if (AName == "ModelFromAPackage")
            return [this] {
                auto* model = fmx::Create<TZorvaneModel>(FOwner.get());
                model->SetAssetsManager(FManager);
                model->SetPackageName("models");
                model->SetSource("puppet.z3d");
                return model->Def() != nullptr;
            };
        if (AName == "ModelFromItsBytes")
            return [this] {
                FKept->ReloadFromBinaryData();
                return FKept->Def() != nullptr;
            };
        if (AName == "PackageRead")
            return [this] {
                FPackage->LoadFromFile(FPackage->Filename());
                return FPackage->AssetExists("puppet.z3d");
            };
        if (AName == "PackageSaved")
            return [this] {
                FPackage->SaveToFile(FPackage->Filename());
                return FPackage->AssetExists("puppet.z3d");
            };
        if (AName == "Bake")
            return [this] {
                TZorvaneModel* model = TZorvaneModel::LoadNewModelFromDef(
                    FOwner.get(), zvtest::MakePuppetDef(0.1f).release(), {TAnimationCachingFlag::VertexPosition});
                return model->Def()->FindAnimationById("bend")->BufferingState() == TAnimationBufferingState::Ready;
            };
        if (AName == "ProgressWindow")
            return [] {
                bool ran = false;
                TProgressForm::Open("Working", [&](TProgressForm*) { ran = true; });
                return ran;
            };
        if (AName == "Screenshot")
            return [this] {
                const std::unique_ptr<fmx::TBitmap> shot = FViewport->MakeScreenshot();
                return shot && shot->Width() == Size;
            };
        if (AName == "ScreenshotOfAnotherViewport")
            return [this] {
                const std::unique_ptr<fmx::TBitmap> shot = FOtherViewport->MakeScreenshot();
                return shot && shot->Width() == Size;
            };
        ADD_FAILURE() << "no operation " << AName;
        return [] { return false; };
    }

    // Runs the body once from inside the place, which holds an engine lock meanwhile.
    void RunInside(const std::string& APlace, const std::function<void()>& ABody)
    {
        bool ran = false;
        const auto once = [&] {
            if (ran)
                return;
            ran = true;
            if (fmx::lockorder::Checked) {
                EXPECT_GT(fmx::lockorder::HeldCount(), 0) << "the place holds no engine lock";
            }
            ABody();
        };
        if (APlace == "NodesOnRender") {
            auto* node = fmx::Create<zvtest::TTestQuad>(FScene.get());
            node->SetParent(FViewport);
            node->SetOnRender([&](fmx::TObject*, fmx::TContext3D*) { once(); });
            Tick(*FViewport);
        } else if (APlace == "PassesOnBeginRender") {
            auto* pass = fmx::Create<zvtest::TCopyPass>(FScene.get(), "Copy");
            pass->SetViewport(FViewport);
            pass->SetOnBeginRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { once(); });
            Tick(*FViewport);
        } else if (APlace == "BakesOnEndFrame") {
            TZorvaneModel* model = TZorvaneModel::LoadNewModelFromDef(
                FOwner.get(), zvtest::MakePuppetDef(0.1f).release(), TAnimationCachingFlags());
            TAnimationCaching baker(model->Def(), {TAnimationCachingFlag::VertexPosition}, model);
            baker.SetOnEndFrame([&](TAnimationDef*, IZorvaneModelAnimation*, std::int32_t, std::int32_t) { once(); });
            model->Def()->FindAnimationById("bend")->Cache(&baker);
        } else if (APlace == "BitmapsScene") {
            fmx::TBitmap bitmap(8, 8);
            ASSERT_TRUE(bitmap.Canvas().BeginScene());
            once();
            bitmap.Canvas().EndScene();
        } else if (APlace == "PackagesOnModifyWhileItReadsItsArchive") {
            // An asset added as the package reads its archive's structure.
            FOtherPackage->SetOnModifyAfter([&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject*) {
                if (AEvent == TZorvanePackageEvent::AssetAdd)
                    once();
            });
            FOtherPackage->LoadFromFile(FOtherPackage->Filename());
        } else {
            ADD_FAILURE() << "no place " << APlace;
        }
        EXPECT_TRUE(ran) << "the place ran no program code";
    }

    void MakeScene()
    {
        FViewport = NewViewport(Size, Size);
        FOtherViewport = fmx::Create<TZorvaneViewport>(FScene.get());
        FOtherViewport->SetAlign(fmx::TAlignLayout::None);
        FOtherViewport->SetUseFixedFrameRate(false);
        FOtherViewport->SetSize(Size, Size);
        FOtherViewport->ForceUpdateEffects();
        Tick(*FOtherViewport);
        FModelFile = FFolder / "puppet.z3d";
        const std::unique_ptr<TModelDef> puppet = zvtest::MakePuppetDef(0.1f);
        TZorvaneZ3DExporter::SaveModelDefToFile(puppet.get(), FModelFile, TZorvaneZ3DFormat::JSONFormat, {});
        FKept = fmx::Create<TZorvaneModel>(FOwner.get());
        FKept->SetSource(FModelFile);
        FManager = fmx::Create<TZorvaneAssetsManager>(FOwner.get());
        FPackage = NewPackage(FManager, "models", FModelFile);
        FOtherPackage = NewPackage(FManager, "others", FModelFile);
    }

    zvtest::TTempFolder FFolder;
    std::vector<std::string> FMessages;
    fmx::TObjectPtr<zvtest::TAssetTestForm> FOwner{fmx::Create<zvtest::TAssetTestForm>(nullptr)};
    TZorvaneViewport* FViewport = nullptr;
    TZorvaneViewport* FOtherViewport = nullptr;
    std::string FModelFile;
    TZorvaneModel* FKept = nullptr;
    TZorvaneAssetsManager* FManager = nullptr;
    TZorvaneAssetsPackage* FPackage = nullptr;
    TZorvaneAssetsPackage* FOtherPackage = nullptr;

private:
    std::optional<zvtest::TAnsweredWindows> FWindows;
};

TEST_P(WaitsUnderEngineLocksGLTest, TheWorkIsDoneOrARealDeadlockIsNamed)
{
    const TCell cell = GetParam();
    const std::string ends = EndsWith(cell);
    if (!ends.empty()) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(
            {
                MakeScene();
                RunInside(cell.Place, Operation(cell.Operation));
            },
            ends);
        return;
    }
    MakeScene();
    bool done = false;
    const std::function<bool()> operation = Operation(cell.Operation);
    RunInside(cell.Place, [&] { done = operation(); });
    EXPECT_TRUE(done);
}

std::vector<TCell> Cells()
{
    std::vector<TCell> cells;
    for (const char* operation : Operations)
        for (const char* place : Places)
            cells.push_back({operation, place});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, WaitsUnderEngineLocksGLTest, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<TCell>& AInfo) {
                             return AInfo.param.Operation + "_In_" + AInfo.param.Place;
                         });

} // namespace
