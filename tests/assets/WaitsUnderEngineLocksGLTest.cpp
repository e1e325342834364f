// Every operation of the engine that waits for a thread or a file's lock, or frees what holds
// one, run from inside every place where a program's code runs while the engine holds a lock (by
// hand, and through the viewport's own frame timer): a checked build does the work and ends
// nothing, but where the order of locks refuses it for a deadlock that could truly happen (a
// package read or saved inside a handler a package runs under its archive: Fmx.LockOrder.h), and
// there it ends at once, saying what was done to which package, why, and what to do instead.
// Then the same deadlocks on threads other than the main one, which end there.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../rendering/RenderingTestSupport.h"
#include "../rendering/TestPasses.h"
#include "AssetTestSupport.h"
#include "HangWatch.h"
#include "PuppetModel.h"

#include "Fmx.Dialogs.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.LockOrder.h"
#include "Fmx.Threads.h"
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

// The engine's operations that wait for a thread or a file's lock, or free what holds one.
const char* const Operations[] = {"ModelFromAFile",
                                  "ModelFromAPackage",
                                  "ModelFromAPackageNotReadYet",
                                  "ModelFromItsBytes",
                                  "PackageRead",
                                  "PackageSaved",
                                  "PackageFreed",
                                  "ManagerFreed",
                                  "FormOwningAManagerFreed",
                                  "Bake",
                                  "ProgressWindow",
                                  "Screenshot",
                                  "ScreenshotOfAnotherViewport"};
// Where a program's code runs under an engine lock.
const char* const Places[] = {"NodesOnRender",       "NodesOnRenderByTheFrameTimer",
                              "PassesOnBeginRender", "BakesOnEndFrame",
                              "BitmapsScene",        "PackagesOnModifyWhileItReadsItsArchive"};

// How the lock order names a package's archive: the act and the package's file (in the folder of
// the process that ends, a death test's own).
std::string Doing(const std::string& AAct, const std::string& AFileName)
{
    return AAct + " the package \"[^\"]*/" + AFileName + "\"";
}

// The message a checked build ends with for a refused cell, or empty for one that must pass: a
// package is read (by itself or by a model given it, not read yet) or saved inside another
// package's handler, which holds that package's archive.
std::string EndsWith(const TCell& ACell)
{
    if (!fmx::lockorder::Checked || ACell.Place != "PackagesOnModifyWhileItReadsItsArchive")
        return {};
    const char* act = nullptr;
    if (ACell.Operation == "PackageRead" || ACell.Operation == "ModelFromAPackageNotReadYet")
        act = "reading";
    else if (ACell.Operation == "PackageSaved")
        act = "saving";
    else
        return {};
    return "Lock order: " + Doing(act, "models\\.pkg") +
           ": taking .ArchiveReference. while holding another .ArchiveReference. \\(" +
           Doing("reading", "others\\.pkg") +
           "\\) \\(Fmx.LockOrder.h\\): a package's handlers run while its archive is held and may read another "
           "package, and two packages whose handlers read each other's, on two threads, would wait for each other. "
           "Read or save it outside the handler, or hand it to a later round of the loop with TThread::ForceQueue";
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
                                      const std::string& AFile)
    {
        TZorvaneAssetsPackage* package = AManager->AddEmptyPackage(AName);
        package->SetFilename(FFolder / (AName + ".pkg"));
        package->AddAssetFromFile(AFile);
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
            return [this] { return ModelFromThePackage() != nullptr; };
        if (AName == "ModelFromAPackageNotReadYet") {
            // The package lets go of its archive and its content: a model given it reads it.
            FPackage->Close();
            FPackage->Clear(false);
            return [this] { return ModelFromThePackage() != nullptr && FPackage->HasArchive(); };
        }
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
        if (AName == "PackageFreed")
            return [this] {
                FPackage->Free();
                return FManager->GetPackage("models") == nullptr;
            };
        if (AName == "ManagerFreed")
            return [this] {
                const fmx::TLifeWatch package(FPackage);
                FManager->Free();
                return !package.Alive();
            };
        if (AName == "FormOwningAManagerFreed")
            return [this] {
                const fmx::TLifeWatch manager(FFormsManager);
                FForm.reset();
                return !manager.Alive();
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

    // A model given the package "models" and its model's name, loaded from it.
    TModelDef* ModelFromThePackage()
    {
        auto* model = fmx::Create<TZorvaneModel>(FOwner.get());
        model->SetAssetsManager(FManager);
        model->SetPackageName("models");
        model->SetSource("puppet.z3d");
        return model->Def();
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
        } else if (APlace == "NodesOnRenderByTheFrameTimer") {
            auto* node = fmx::Create<zvtest::TTestQuad>(FScene.get());
            node->SetParent(FViewport);
            node->SetOnRender([&](fmx::TObject*, fmx::TContext3D*) { once(); });
            FViewport->SetFixedFrameRate(100);
            FViewport->SetUseFixedFrameRate(true);
            EXPECT_TRUE(zvtest::StepUntil([&] { return ran; }, [] { fmx::TThread::CheckSynchronize(10); }))
                << "the frame timer ran no frame";
            FViewport->SetUseFixedFrameRate(false);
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
        // The package whose handler is a place has a manager of its own: the manager freed there
        // is not the one reading.
        FOtherPackage = NewPackage(fmx::Create<TZorvaneAssetsManager>(FOwner.get()), "others", FModelFile);
        FForm.reset(fmx::Create<zvtest::TAssetTestForm>(nullptr));
        FFormsManager = fmx::Create<TZorvaneAssetsManager>(FForm.get());
        NewPackage(FFormsManager, "forms", FModelFile);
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
    fmx::TObjectPtr<zvtest::TAssetTestForm> FForm;
    TZorvaneAssetsManager* FFormsManager = nullptr;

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

// Two viewports, each loading a model into the other inside its own frame: each takes the other's
// section inside its own, in one order and then the other, both inside the canvas lock that
// guards them (ThreadSanitizer, which does not count that lock, reported a cycle).
TEST_F(WaitsUnderEngineLocksGLTest, TwoViewportsEachLoadAModelIntoTheOtherInsideItsFrame)
{
    MakeScene();
    std::vector<TZorvaneModel*> loaded;
    const auto loadInto = [&](TZorvaneViewport* AFrom, TZorvaneViewport* AInto) {
        auto* node = fmx::Create<zvtest::TTestQuad>(FScene.get());
        node->SetParent(AFrom);
        node->SetOnRender([&, AInto, done = false](fmx::TObject*, fmx::TContext3D*) mutable {
            if (std::exchange(done, true))
                return;
            auto* model = fmx::Create<TZorvaneModel>(FOwner.get());
            model->SetParent(AInto);
            model->SetSource(FModelFile);
            loaded.push_back(model);
        });
        Tick(*AFrom);
    };
    loadInto(FViewport, FOtherViewport);
    loadInto(FOtherViewport, FViewport);
    ASSERT_EQ(loaded.size(), 2u);
    for (TZorvaneModel* model : loaded)
        EXPECT_NE(model->Def(), nullptr);
    EXPECT_EQ(loaded[0]->Parent(), FOtherViewport);
    EXPECT_EQ(loaded[1]->Parent(), FViewport);
}

// The deadlocks the order of locks keeps off, on a thread other than the main one, where the
// main thread may meanwhile hold the canvas (a frame) and wait for the package's archive: a
// package's handler drawing, or handing the drawing over and waiting for it, while the thread
// holds the archive; a package read inside a canvas scene; two packages whose handlers read each
// other's. A checked build ends each at once, saying what was done to which package, why, and
// what to do instead; the same thread reads, saves and frees packages with nothing held.
TEST(WaitsUnderEngineLocksOnOtherThreads, DeadlocksWithTheMainThreadEndAtOnce)
{
    if (!fmx::lockorder::Checked)
        GTEST_SKIP() << "this build does not check the lock order";
    zvtest::RegisterModelLayers();
    struct TRow {
        const char* Name;
        // Run on the other thread, with the two packages: the first one's handler, run for each
        // asset its read adds, and what the thread then does.
        std::function<void(TZorvaneAssetsPackage*, TZorvaneAssetsPackage*)> Handler;
        std::function<void(TZorvaneAssetsPackage*)> Then;
        std::string Ends;
    };
    const std::string reading = Doing("reading", "first\\.pkg");
    const std::vector<TRow> rows = {
        {"a package's handler drawing",
         [](TZorvaneAssetsPackage*, TZorvaneAssetsPackage*) {
             fmx::TBitmap bitmap(8, 8);
             if (bitmap.Canvas().BeginScene())
                 bitmap.Canvas().EndScene();
         },
         nullptr,
         "Lock order: taking .Canvas. while holding .ArchiveReference. \\(" + reading +
             "\\) \\(Fmx.LockOrder.h\\): a frame on the main thread may be waiting for that archive, so no thread "
             "but the main one draws while it holds a package's archive. Hand the drawing to the main thread with "
             "TThread::Queue"},
        {"a package's handler handing its drawing to the main thread and waiting for it",
         [](TZorvaneAssetsPackage*, TZorvaneAssetsPackage*) { fmx::TThread::Synchronize(nullptr, [] {}); }, nullptr,
         "Lock order: waiting in .TThread.Synchronize. while holding .ArchiveReference. \\(" + reading +
             "\\) \\(Fmx.LockOrder.h\\): a frame on the main thread may be waiting for that archive. Hand the call "
             "to the main thread with TThread::Queue, which does not wait"},
        {"a package's handler reading another package",
         [](TZorvaneAssetsPackage*, TZorvaneAssetsPackage* AOther) { AOther->LoadFromFile(AOther->Filename()); },
         nullptr,
         "Lock order: " + Doing("reading", "second\\.pkg") +
             ": taking .ArchiveReference. while holding another .ArchiveReference. \\(" + reading +
             "\\) \\(Fmx.LockOrder.h\\): a package's handlers run while its archive is held and may read another "
             "package, and two packages whose handlers read each other's, on two threads, would wait for each "
             "other. Read or save it outside the handler, or hand it to a later round of the loop with "
             "TThread::ForceQueue"},
        {"a package saved inside a canvas scene", nullptr,
         [](TZorvaneAssetsPackage* APackage) {
             fmx::TBitmap bitmap(8, 8);
             if (!bitmap.Canvas().BeginScene())
                 return;
             APackage->SaveToFile(APackage->Filename());
             bitmap.Canvas().EndScene();
         },
         "Lock order: " + Doing("saving", "first\\.pkg") +
             ": taking .ArchiveReference. while holding .Canvas. \\(Fmx.LockOrder.h\\): on the main thread a "
             "package's handlers may draw while its archive is held, so no other thread reads or saves a package "
             "inside a canvas scene. Read or save it outside the scene, or hand it to the main thread with "
             "TThread::Queue"},
        {"packages read, saved and freed with nothing held", nullptr,
         [](TZorvaneAssetsPackage* APackage) {
             APackage->LoadFromFile(APackage->Filename());
             APackage->SaveToFile(APackage->Filename());
             fmx::TObjectPtr<TZorvaneAssetsManager> manager(APackage->Manager());
         },
         ""},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const auto run = [&row] {
            zvtest::TTempFolder folder;
            const std::string notes = folder / "notes.txt";
            std::ofstream(notes) << "notes";
            auto* manager = fmx::Create<TZorvaneAssetsManager>(nullptr);
            TZorvaneAssetsPackage* first = manager->AddEmptyPackage("first");
            TZorvaneAssetsPackage* second = manager->AddEmptyPackage("second");
            for (TZorvaneAssetsPackage* package : {first, second}) {
                package->SetFilename(folder / (package->DisplayName() + ".pkg"));
                package->AddAssetFromFile(notes);
                package->SaveToFile(package->Filename());
            }
            if (row.Handler)
                first->SetOnModifyAfter([&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject*) {
                    if (AEvent == TZorvanePackageEvent::AssetAdd)
                        row.Handler(first, second);
                });
            std::thread([&] {
                if (row.Handler)
                    first->LoadFromFile(first->Filename());
                if (row.Then)
                    row.Then(first);
            }).join();
            return fmx::lockorder::HeldCount();
        };
        if (!row.Ends.empty())
            EXPECT_DEATH(run(), row.Ends);
        else
            EXPECT_EQ(run(), 0);
    }
}

} // namespace
