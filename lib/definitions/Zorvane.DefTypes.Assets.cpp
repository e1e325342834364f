/*
 * Keeps one process-wide constructor pointer through which this layer makes texture assets of a
 * class defined above it; registering again replaces it.
 */
#include "Zorvane.DefTypes.Assets.h"

#include <atomic>

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

std::atomic<TTextureAssetConstructor> TextureAssetConstructor{nullptr};

} // namespace

void RegisterTextureAssetClass(TTextureAssetConstructor AConstructor) noexcept
{
    TextureAssetConstructor.store(AConstructor);
}

TAssetPtr<IZorvaneTextureAsset> CreateTextureAsset()
{
    // Loaded once, so the pointer tested is the one called even if another thread registers
    // meanwhile.
    const TTextureAssetConstructor constructor = TextureAssetConstructor.load();
    if (!constructor)
        throw fmx::EAbstractError("no texture asset class registered - the assets manager registers it when it starts");
    return TAssetPtr<IZorvaneTextureAsset>(constructor());
}

} // namespace zorvane
