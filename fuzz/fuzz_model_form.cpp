// Form text of the engine's components, every class the scene, materials, formats and assets
// layers register (the passes and the viewport are pass_form's): model components with
// their embedded Z3D bytes ("BinaryData", read through the Z3D reader as the model restores
// itself) and their texture cache, components naming the nodes a model builds, and assets
// managers whose packages name files (whole, relative or through placeholders; files that
// exist, are missing or lie in folders that do not exist) that models show their models from.
// Every armature a model built skins its meshes once, then the form is written back.
//
// Reading a form touches no file. The placeholders and the program's folder lead into a folder
// of the target's own, holding a package of a small model ({LIB}robot.pkg, its model asset
// "robot.z3d" of the nodes Body, Eye and Sun); after each input that folder, and every file a
// quoted name of the input leads to elsewhere (with the copy a damaged package's first write
// keeps beside it), must be as it was, or the target aborts.
#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "FormFuzzing.h"
#include "Platform.Folders.h"
#include "RobotModel.h"
#include "Zorvane.Armature.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

using TDiskState = std::map<std::string, std::string>;

fs::path Sandbox;

// A path's modification time and, for a file, its size; "-" for nothing there.
std::string EntryState(const fs::path& APath)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(APath, error);
    if (error || !fs::exists(status))
        return "-";
    std::string state = std::to_string(fs::last_write_time(APath, error).time_since_epoch().count());
    if (fs::is_regular_file(status))
        state += " " + std::to_string(fs::file_size(APath, error));
    return state;
}

TDiskState SandboxState()
{
    TDiskState state{{Sandbox.string(), EntryState(Sandbox)}};
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(Sandbox, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        state[it->path().string()] = EntryState(it->path());
    return state;
}

// The files the input's quoted names ('text', '' a quote) lead to outside the sandbox, as a
// package's name resolves (a relative one also as it stands, below the current folder), and the
// damaged copies beside them.
TDiskState NamedFilesState(std::string_view AText)
{
    TDiskState state;
    // Folders out there change as other programs work in them: only whether one is there counts.
    const auto entry = [](const std::string& AName) {
        std::error_code error;
        return fs::is_directory(fs::symlink_status(AName, error)) ? std::string("folder") : EntryState(AName);
    };
    const auto note = [&](const fs::path& APath) {
        const std::string name = APath.lexically_normal().string();
        if (name.rfind(Sandbox.string(), 0) != 0 && state.size() < 256) {
            state[name] = entry(name);
            state[name + ".damaged"] = entry(name + ".damaged");
        }
    };
    for (std::size_t at = AText.find('\''); at != std::string_view::npos; at = AText.find('\'', at + 1)) {
        std::string name;
        for (++at; at < AText.size(); ++at) {
            if (AText[at] == '\'' && at + 1 < AText.size() && AText[at + 1] == '\'')
                ++at;
            else if (AText[at] == '\'')
                break;
            name += AText[at];
        }
        if (name.empty() || name.size() > 4096 || name.find('\0') != std::string::npos)
            continue;
        const fs::path resolved = zorvane::TZorvaneAssetsPackage::ResolveFilename(name);
        note(resolved.is_relative() ? fs::current_path() / resolved : resolved);
    }
    return state;
}

// The sandbox the placeholders lead into, with the sample model's package, every entry dated a
// day back (a file made and deleted again shows in its folder's time); removed at exit.
void MakeSandbox()
{
    std::string pattern = (fs::temp_directory_path() / "zv-model-form-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    Sandbox = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Sandbox, ignored);
    });
    for (const char* folder : {"lib", "home/assets", "docs", "shared"})
        fs::create_directories(Sandbox / folder);
    platform::SetSpecialFolderResolver([](platform::TSpecialFolder AFolder) {
        using platform::TSpecialFolder;
        switch (AFolder) {
        case TSpecialFolder::Home: return (Sandbox / "home/").string();
        case TSpecialFolder::Documents: return (Sandbox / "docs/").string();
        case TSpecialFolder::Executable: return (Sandbox / "lib/").string();
        case TSpecialFolder::Public: return (Sandbox / "public/").string();
        case TSpecialFolder::Downloads: return (Sandbox / "downloads/").string();
        case TSpecialFolder::SharedDocuments: return (Sandbox / "shared/").string();
        case TSpecialFolder::SharedDownloads: return (Sandbox / "shared/Downloads/").string();
        case TSpecialFolder::Cache: return (Sandbox / "cache/").string();
        }
        return std::string();
    });
    {
        const std::unique_ptr<zorvane::TModelDef> robot(Robot(false));
        const std::string model = (Sandbox / "lib/robot.z3d").string();
        zorvane::TZorvaneZ3DExporter::SaveModelDefToFile(robot.get(), model, zorvane::TZorvaneZ3DFormat::JSONFormat,
                                                         {});
        fmx::TObjectPtr<zorvane::TZorvaneAssetsManager> manager(fmx::Create<zorvane::TZorvaneAssetsManager>(nullptr));
        zorvane::TZorvaneAssetsPackage* package = manager->AddEmptyPackage("robot");
        package->SetFilename("{LIB}robot.pkg");
        package->AddAssetFromFile(model);
        package->SaveToFile((Sandbox / "lib/robot.pkg").string());
        fs::remove(model);
    }
    const auto old = fs::last_write_time(Sandbox) - std::chrono::hours(24);
    for (const auto& entry : fs::recursive_directory_iterator(Sandbox))
        fs::last_write_time(entry.path(), old);
    fs::last_write_time(Sandbox, old);
}

void CheckUnchanged(const TDiskState& ABefore, const TDiskState& AAfter)
{
    if (ABefore == AAfter)
        return;
    for (const auto& [path, state] : AAfter) {
        const auto found = ABefore.find(path);
        if (found == ABefore.end() || found->second != state)
            std::fprintf(stderr, "reading the form changed %s (%s, before %s)\n", path.c_str(), state.c_str(),
                         found == ABefore.end() ? "nothing" : found->second.c_str());
    }
    for (const auto& [path, state] : ABefore)
        if (!AAfter.contains(path))
            std::fprintf(stderr, "reading the form removed %s\n", path.c_str());
    std::error_code ignored;
    fs::remove_all(Sandbox, ignored);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TDiskState sandbox = [] {
        zorvane::RegisterSceneLayer();
        zorvane::RegisterMaterialsLayer();
        zorvane::RegisterFormatsLayer();
        zorvane::RegisterAssetsLayer();
        // A model's read may take up to the process's limit: below the fuzzer's.
        zorvane::TReadBudget::SetProcessLimit(std::int64_t(512) << 20);
        fmx::RegisterClasses({fmx::TDummy::StaticClass(), fmx::TProxyObject::StaticClass()});
        // Nothing waits for a person here.
        fmx::SetMessageBoxHandler([](const std::string&) {});
        zorvane::TProgressForm::SetStartDelay(0);
        MakeSandbox();
        return SandboxState();
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TDiskState named = NamedFilesState(text);
    ReadAndWriteForm(data, size, [](fmx::TComponent& ARoot) {
        std::vector<fmx::TComponent*> pending{&ARoot};
        while (!pending.empty()) {
            fmx::TComponent* component = pending.back();
            pending.pop_back();
            if (auto* model = dynamic_cast<zorvane::TZorvaneModel*>(component))
                for (zorvane::TZorvaneArmature* armature : model->Armatures())
                    armature->AnimateSkin(nullptr);
            pending.insert(pending.end(), component->Components().begin(), component->Components().end());
        }
    });
    CheckUnchanged(sandbox, SandboxState());
    CheckUnchanged(named, NamedFilesState(text));
    return 0;
}
