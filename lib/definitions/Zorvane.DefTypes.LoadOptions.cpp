/*
 * Fills in the options for loading a model and answers lookups on them. The constructors delegate
 * to one another, so the first one sets the import flags for them all. The add methods append to
 * public lists and return an index, or -1 when they refuse the input and change nothing.
 */
#include "Zorvane.DefTypes.LoadOptions.h"

#include "Fmx.Files.h"

namespace zorvane {

TZorvaneLoadOptions::TZorvaneLoadOptions(std::string_view APathOrUID, IZorvaneAssetsPackage* APackage,
                                         IZorvaneAsset* AAsset)
    : Package(APackage), Asset(AAsset), ImportLights(true), ImportCameras(true), ImportAnimations(true)
{
    FileInfo.PathOrUID = APathOrUID;
}

TZorvaneLoadOptions::TZorvaneLoadOptions(std::string_view APathOrUID, std::string_view AExt,
                                         IZorvaneAssetsPackage* APackage, IZorvaneAsset* AAsset)
    : TZorvaneLoadOptions(APathOrUID, APackage, AAsset)
{
    FileInfo.Ext = AExt;
}

TZorvaneLoadOptions::TZorvaneLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                         IZorvaneAssetsPackage* APackage, IZorvaneAsset* AAsset)
    : TZorvaneLoadOptions(APathOrUID, APackage, AAsset)
{
    Caching = ACaching;
}

TZorvaneLoadOptions::TZorvaneLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                         const TZorvaneLoadingStatus& AOnStatus, IZorvaneAssetsPackage* APackage,
                                         IZorvaneAsset* AAsset)
    : TZorvaneLoadOptions(APathOrUID, ACaching, APackage, AAsset)
{
    OnStatus = AOnStatus;
}

std::string TZorvaneLoadOptions::GetExtension() const
{
    // An explicit extension wins and is returned as stored: "model.dae" with Ext ".obj" gives
    // ".obj".
    if (!FileInfo.Ext.empty())
        return FileInfo.Ext;
    return std::string(fmx::ExtractFileExt(FileInfo.PathOrUID));
}

std::int32_t TZorvaneLoadOptions::AddAnimation(const std::string& AFilename)
{
    // The file is checked now, not when it is loaded, so it may still be gone by then.
    if (!fmx::FileExists(AFilename))
        return -1;
    ImportAnimations = true;
    AdditionalAnimations.push_back(AFilename);
    return static_cast<std::int32_t>(AdditionalAnimations.size() - 1);
}

std::int32_t TZorvaneLoadOptions::AddStorage(std::string_view AName, fmx::TStream* AStream)
{
    if (!AStream)
        return -1;
    // The name is copied but the stream is not, so it must outlive its use through these options.
    Storage.push_back({std::string(AName), AStream});
    return static_cast<std::int32_t>(Storage.size() - 1);
}

fmx::TStream* TZorvaneLoadOptions::GetStorage(std::string_view AName) const
{
    // After adding "a" twice, at indexes 0 and 1, this returns the stream at index 0.
    for (const TZorvaneLoadStorage& entry : Storage)
        if (entry.Name == AName)
            return entry.Stream;
    return nullptr;
}

} // namespace zorvane
