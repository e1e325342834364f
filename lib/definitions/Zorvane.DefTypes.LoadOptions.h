#pragma once
// What a model loader is asked to do: which file or asset to read and from where, which parts
// of the model to import, whether to bake its animations afterwards, a bitmap cache to reuse
// texture bitmaps, and settings for loaders that fetch or unpack files. Declared with the
// definitions so that definitions and loaders share it.
//
// A value record: copying it copies every field, objects as references. It owns nothing; the
// package, asset, bitmap cache and streams it names are the caller's. Nothing here logs or
// writes its fields: the download credentials stay in memory, with whoever fills them in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Rtti.h"
#include "Fmx.Streams.h"
#include "Fmx.Types.h"
#include "Zorvane.DefTypes.Animations.h"

namespace zorvane {

class IZorvaneAssetsPackage;
class IZorvaneAsset;
class TZorvaneBitmapCache;

enum class TZorvaneFileOpenFormat : std::uint8_t { fofLocal, fofDownload };
enum class TZorvaneOAuthMode : std::uint8_t { Default, AuthCode };

// Progress of a loader: the loader itself.
using TZorvaneLoadingStatus = fmx::TEventHandler<fmx::TObject* /*ALoader*/>;

struct TZorvaneFileInfo {
    // A file path, or the identifier of the model in a package.
    std::string PathOrUID;
    // Find the asset in a package by its exact file name.
    bool StrictFilename = false;
    // The extension to use, with its "."; empty for the one of PathOrUID.
    std::string Ext;
    TZorvaneFileOpenFormat OpenFormat = TZorvaneFileOpenFormat::fofLocal;
    TZorvaneOAuthMode OAuthMode = TZorvaneOAuthMode::Default;
    // The download source, its credentials and authorisation end points.
    std::string URL;
    std::string Username;
    std::string Password;
    std::string ClientId;
    std::string ClientSecret;
    std::string AuthorizationEndpoint;
    std::string AccessTokenEndpoint;
    std::string RedirectionEndpoint;
};

// A named stream offered to a loader instead of a file (not owned).
struct TZorvaneLoadStorage {
    std::string Name;
    fmx::TStream* Stream = nullptr;
};

struct TZorvaneLoadOptions {
    // Every field zero, empty, false or none.
    TZorvaneLoadOptions() = default;
    // Each also imports lights, cameras and animations.
    explicit TZorvaneLoadOptions(std::string_view APathOrUID, IZorvaneAssetsPackage* APackage = nullptr,
                                 IZorvaneAsset* AAsset = nullptr);
    TZorvaneLoadOptions(std::string_view APathOrUID, std::string_view AExt, IZorvaneAssetsPackage* APackage = nullptr,
                        IZorvaneAsset* AAsset = nullptr);
    TZorvaneLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                        IZorvaneAssetsPackage* APackage = nullptr, IZorvaneAsset* AAsset = nullptr);
    TZorvaneLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                        const TZorvaneLoadingStatus& AOnStatus, IZorvaneAssetsPackage* APackage = nullptr,
                        IZorvaneAsset* AAsset = nullptr);

    // FileInfo.Ext, else the extension of PathOrUID's file-name part with its "." (empty
    // without one).
    std::string GetExtension() const;
    // -1 when no such file exists (links followed); else imports animations, appends the name
    // to AdditionalAnimations and answers its index.
    std::int32_t AddAnimation(const std::string& AFilename);
    // -1 for no stream; else appends the pair (names may repeat) and answers its index.
    std::int32_t AddStorage(std::string_view AName, fmx::TStream* AStream);
    // The stream of the first entry of exactly that name; none when there is none.
    fmx::TStream* GetStorage(std::string_view AName) const;

    TZorvaneFileInfo FileInfo;
    IZorvaneAssetsPackage* Package = nullptr;
    IZorvaneAsset* Asset = nullptr;
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::vector<std::string> AdditionalAnimations;
    // Not empty: the loader bakes all the model's animations with these flags once it is read.
    TAnimationCachingFlags Caching;
    TZorvaneLoadingStatus OnStatus;
    std::string ExtractDirectory;
    // Bitmaps to reuse: the loader applies them to the new model.
    TZorvaneBitmapCache* BitmapCache = nullptr;
    fmx::TPoint TextureLimits;
    std::vector<TZorvaneLoadStorage> Storage;
};

} // namespace zorvane
