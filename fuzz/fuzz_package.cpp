// Whole packages read from bytes by an assets manager (groups and assets from descriptors,
// payloads, sub groups, model payloads through the Z3D loader, texture payloads decoded),
// logged, saved into memory and read again by a second package; the second reading finds every
// asset the first one kept.
#include <cstdint>

#include "Fmx.ImageCodecs.h"
#include "Fmx.Log.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"

using namespace zorvane;

namespace {

std::size_t AssetCount(TZorvaneAssetsPackage* APackage)
{
    std::size_t count = 0;
    for (int i = 0; i < APackage->Groups()->Count(); ++i)
        count += APackage->Groups()->Groups(i)->Assets().Count();
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        RegisterFormatsLayer();
        RegisterAssetsLayer();
        TZipFile::SetInflateLimit(1 << 22);
        // A model entry's read may take up to the process's limit: below the fuzzer's.
        TReadBudget::SetProcessLimit(std::int64_t(512) << 20);
        fmx::SetImagePixelLimit(std::int64_t(1) << 20);
        fmx::Log::SetSink([](std::string_view) {});
        return true;
    }();
    (void)started;
    fmx::TMemoryStream bytes;
    bytes.WriteBuffer(data, static_cast<std::int64_t>(size));
    fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* first = manager->AddEmptyPackage("first");
    try {
        first->LoadFromStream(&bytes);
    } catch (const fmx::Exception&) {
        return 0;
    }
    // Texture payloads decode by content; the data components read their streams.
    for (int i = 0; i < first->Groups()->Count(); ++i)
        for (const auto& [id, asset] : first->Groups()->Groups(i)->Assets()) {
            try {
                if (auto* texture = dynamic_cast<TZorvaneTextureAsset*>(asset))
                    (void)texture->Bitmap();
                else if (auto* dialogue = dynamic_cast<TZorvaneDialogueAsset*>(asset))
                    (void)dialogue->DialogueSystem();
            } catch (const fmx::Exception&) {
            }
        }
    (void)first->Log();
    (void)first->GetSize();
    fmx::TMemoryStream saved;
    try {
        first->SaveToStream(&saved);
    } catch (const fmx::Exception&) {
        return 0;
    }
    TZorvaneAssetsPackage* second = manager->AddEmptyPackage("second");
    second->LoadFromStream(&saved);
    if (AssetCount(second) < AssetCount(first))
        __builtin_trap();
    return 0;
}
