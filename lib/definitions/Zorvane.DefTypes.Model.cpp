/*
 * Owns the parts of a model beyond its mesh tree and reads, writes, searches, bakes and detaches
 * them. FromJSON drives the reading: behaviours and materials come first, then the mesh tree,
 * lights, cameras, armatures, controllers and animations, and a late pass finishes what had to
 * wait. While it runs, the look-ups by id go through temporary indexes in FReadIndexes; outside a
 * read they search the lists directly. Texture assets sit in a registry of plain pointers, of
 * which only the standalone ones are freed with the model. The functions at the end decide what
 * happens to a shared definition when a holder or its package asset lets go.
 */
#include "Zorvane.DefTypes.Model.h"

#include <algorithm>
#include <exception>
#include <map>
#include <unordered_map>

#include "Fmx.Exceptions.h"
#include "Fmx.Files.h"
#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.NetEncoding.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Time.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Lists.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

namespace {

// "/" becomes "\", then each of "\\", "//" and "\/" becomes "\" (each replacement once over
// the whole text, left to right).
std::string NormalizedPath(std::string_view AName)
{
    // Two spellings of one path compare equal after this: "tex//a.png" first gets two backslashes
    // and then one, the same as "tex/a.png". Three separators in a row still leave two, since the
    // text is gone over once per pair.
    std::string name(AName);
    std::replace(name.begin(), name.end(), '/', '\\');
    for (std::string_view pair : {std::string_view("\\\\"), std::string_view("//"), std::string_view("\\/")}) {
        std::string replaced;
        replaced.reserve(name.size());
        std::size_t from = 0;
        for (std::size_t at = name.find(pair); at != std::string::npos; at = name.find(pair, from)) {
            replaced.append(name, from, at - from);
            replaced += '\\';
            // The search goes on behind the matched pair in the old text, so a backslash just
            // written is not matched again.
            from = at + pair.size();
        }
        replaced.append(name, from);
        name = std::move(replaced);
    }
    return name;
}

template <typename T>
T* FindById(const std::vector<std::unique_ptr<T>>* AList, std::string_view AId)
{
    // With duplicate ids the first in list order wins; the read indexes keep the same rule. A list
    // not made yet gives none.
    if (AList)
        for (const auto& item : *AList)
            if (item->Id() == AId)
                return item.get();
    return nullptr;
}

template <typename T>
T* At(const std::vector<std::unique_ptr<T>>* AList, std::int32_t AIndex)
{
    // The sign is tested before the cast, because a negative index turned into std::size_t would
    // become a huge number.
    if (!AList || AIndex < 0 || static_cast<std::size_t>(AIndex) >= AList->size())
        return nullptr;
    return (*AList)[static_cast<std::size_t>(AIndex)].get();
}

// The position of the first item of a list with each key, kept up with a list that only grows
// while a model reads: the items added since the last look-up are taken in at the next one (by
// then each has read its id, which readers read first). A list that shrank is taken in again.
template <typename T>
class TFirstByKey {
public:
    // The largest std::size_t, so that std::min of a found position and None gives the found one.
    // FindControllerById relies on this.
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    // Each item's key is taken once, so many look-ups during a read cost one pass over the list in
    // total. With ids A, B, A the first call stores A at 0 and B at 1 and sets FCount to 3; the
    // next call starts at item 3. A key changed after its item was taken in goes unnoticed.
    template <typename TKeyOf>
    std::size_t Find(const std::vector<std::unique_ptr<T>>* AList, const std::string& AKey, TKeyOf AKeyOf)
    {
        if (!AList)
            return None;
        // Only a smaller size shows that items left. One removed and one added between two
        // look-ups gives the old size again, which is why the methods that take items out call
        // Reset themselves.
        if (AList->size() < FCount)
            Reset();
        // try_emplace leaves an existing key alone, so the position of the first item with a key
        // stays.
        for (; FCount < AList->size(); ++FCount)
            FFirst.try_emplace(AKeyOf(*(*AList)[FCount]), FCount);
        const auto found = FFirst.find(AKey);
        return found == FFirst.end() ? None : found->second;
    }
    // The exact id.
    T* FindById(const std::vector<std::unique_ptr<T>>* AList, std::string_view AId)
    {
        const std::size_t at = Find(AList, std::string(AId), [](const T& AItem) { return AItem.Id(); });
        return at == None ? nullptr : (*AList)[at].get();
    }
    void Reset()
    {
        FFirst.clear();
        FCount = 0;
    }

private:
    // Positions rather than pointers, so that the hits of two look-ups can be compared for which
    // comes first in the list.
    std::unordered_map<std::string, std::size_t> FFirst;
    std::size_t FCount = 0;
};

// The elements of an array value, each of which must be an object.
template <typename F>
void ForEachObject(TJSONValue AArray, const F& ARead)
{
    // An element is checked just before it is read, so when one is not an object, those before it
    // have already been read into the model.
    for (const TJSONNode& node : AArray.AsArray().Elements())
        ARead(TJSONValue(&node).AsObject());
}

} // namespace

// Every look-up a reader makes by id goes through one of these while the model reads, so that
// reading a model costs no more than a constant times its size in look-ups. Each answers what
// the search of its list would.
struct TModelDef::TReadIndexes {
    TFirstByKey<TLightDef> Lights;
    TFirstByKey<TCameraDef> Cameras;
    TFirstByKey<TAnimationDef> Animations;
    TFirstByKey<TArmatureDef> Armatures;
    TFirstByKey<TBehaviourDef> Behaviours;
    // By id with ASCII letters in lower case.
    TFirstByKey<TControllerDef> Controllers;
    // The first joint with each id, armature by armature, each root before its joints and
    // every joint before the joints below it; and how many armatures are taken in.
    std::unordered_map<std::string, TJointDef*> Joints;
    // Armatures below this position are in Joints; FindJointById goes on from here.
    std::size_t JointArmatures = 0;
};

TModelDef::TModelDef(TMeshDef* AOwner, IZorvaneAssetsPackage* APackage)
    : TMeshDef(AOwner), FPackage(APackage), FMetaData(std::make_unique<TModelMetaDef>())
{
    // The object's own address as a decimal number, so that two models alive at the same time
    // start with different ids. Reading or SetId may replace it.
    SetId(fmx::Format("Model_%d", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))));
}

// Materials go before the texture assets because their texture definitions refer to those assets.
// The mesh tree belongs to the base class and is destroyed after this body, so controllers go
// while the transforms they target still exist.
TModelDef::~TModelDef()
{
    FMetaData.reset();
    FBehaviours.clear();
    FMaterials.Clear();
    ClearTextureAssets();
    FControllers.reset();
    FArmatures.reset();
    FAnimations.reset();
    FLights.reset();
    FCameras.reset();
}

// ---------------------------------------------------------------------------------------------
// Materials

void TModelDef::AddMaterial(std::string_view AId, TMaterialDef* AMaterial)
{
    // The dictionary takes the material only once the id is known to be free.
    if (FMaterials.ContainsKey(std::string(AId)))
        throw fmx::EListError(fmx::SDuplicatesNotAllowed);
    // From here on the model owns the material. After the raise above it is still the caller's,
    // and ReadMaterials depends on that difference.
    FMaterials.Add(std::string(AId), std::unique_ptr<TMaterialDef>(AMaterial));
}

// Searches by pointer, not by id, so another material with an equal id is not taken by mistake. On
// true the caller owns the material.
bool TModelDef::ExtractMaterial(TMaterialDef* AMaterial)
{
    for (const auto& [id, material] : FMaterials)
        if (material.get() == AMaterial) {
            std::unique_ptr<TMaterialDef> taken;
            // The key goes in as a copy because id refers into the very entry being taken out. The
            // loop must end right after, since the dictionary it walks has changed.
            FMaterials.ExtractPair(std::string(id), taken);
            (void)taken.release();
            return true;
        }
    return false;
}

TMaterialDef* TModelDef::GetMaterial(std::string_view AId) const
{
    const std::unique_ptr<TMaterialDef>* found = FMaterials.Find(std::string(AId));
    return found ? found->get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Behaviours

void TModelDef::AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour)
{
    // A null is dropped here because the searches and the writer use each entry without testing
    // it.
    if (ABehaviour)
        FBehaviours.push_back(std::move(ABehaviour));
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour()
{
    auto behaviour = std::make_unique<TMaterialBehaviourDef>();
    // Taken before the move, which leaves the local pointer empty.
    TMaterialBehaviourDef* added = behaviour.get();
    FBehaviours.push_back(std::move(behaviour));
    return added;
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const
{
    return ARef ? FindById(&FBehaviours, ARef->Id()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(std::string_view AUniqueId)
{
    // The index exists only during FromJSON, when materials resolve many behaviour references; at
    // other times the list is searched from its start.
    if (FReadIndexes)
        return FReadIndexes->Behaviours.FindById(&FBehaviours, AUniqueId);
    return FindById(&FBehaviours, AUniqueId);
}

std::int32_t TModelDef::IndexOfBehaviourById(std::string_view AUniqueId) const
{
    for (std::size_t i = 0; i < FBehaviours.size(); ++i)
        if (FBehaviours[i]->Id() == AUniqueId)
            return static_cast<std::int32_t>(i);
    return -1;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef)
{
    if (ARef)
        RemoveBehaviourById(ARef->Id());
}

void TModelDef::RemoveBehaviourById(std::string_view AUniqueId)
{
    // With duplicate ids only the first behaviour goes; a second call would remove the next.
    const std::int32_t index = IndexOfBehaviourById(AUniqueId);
    if (index >= 0) {
        FBehaviours.erase(FBehaviours.begin() + index);
        // Every position behind the removed one has moved down by one, so the stored positions no
        // longer fit.
        if (FReadIndexes)
            FReadIndexes->Behaviours.Reset();
    }
}

void TModelDef::ClearBehaviours()
{
    FBehaviours.clear();
    if (FReadIndexes)
        FReadIndexes->Behaviours.Reset();
}

// ---------------------------------------------------------------------------------------------
// Lights, cameras, armatures, controllers, animations

void TModelDef::AddLight(TLightDef* ALight)
{
    // The list takes ownership and, unlike AddArmature, does not look whether the light is already
    // there, so a light must be added only once.
    MakeList(FLights).emplace_back(ALight);
}

void TModelDef::AddCamera(TCameraDef* ACamera)
{
    MakeList(FCameras).emplace_back(ACamera);
}

namespace {

// Releases the entry of the list that holds the item, without freeing the item.
template <class TList, class TItem>
bool ExtractFrom(TList* AList, TItem* AItem)
{
    // Succeeds only when the list holds this very object; the caller then owns it. False means
    // nothing was changed.
    if (AList == nullptr || AItem == nullptr)
        return false;
    const auto at =
        std::find_if(AList->begin(), AList->end(), [&](const auto& AEntry) { return AEntry.get() == AItem; });
    if (at == AList->end())
        return false;
    (void)at->release();
    // The entry was emptied above, since erasing a unique_ptr that still holds the item would free
    // it.
    AList->erase(at);
    return true;
}

} // namespace

bool TModelDef::ExtractLight(TLightDef* ALight)
{
    // Done before the outcome is known: if the light is not in the list, the reset only costs
    // filling the index again at the next look-up.
    if (FReadIndexes)
        FReadIndexes->Lights.Reset();
    return ExtractFrom(FLights.get(), ALight);
}

bool TModelDef::ExtractCamera(TCameraDef* ACamera)
{
    if (FReadIndexes)
        FReadIndexes->Cameras.Reset();
    return ExtractFrom(FCameras.get(), ACamera);
}

TLightDef* TModelDef::GetLight(std::int32_t AIndex) const
{
    return At(FLights.get(), AIndex);
}

TCameraDef* TModelDef::GetCamera(std::int32_t AIndex) const
{
    return At(FCameras.get(), AIndex);
}

TLightDef* TModelDef::FindLightById(std::string_view AId) const
{
    // The index may still take in new items although this method is const, since it is reached
    // through a pointer.
    if (FReadIndexes)
        return FReadIndexes->Lights.FindById(FLights.get(), AId);
    return FindById(FLights.get(), AId);
}

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const
{
    if (FReadIndexes)
        return FReadIndexes->Cameras.FindById(FCameras.get(), AId);
    return FindById(FCameras.get(), AId);
}

void TModelDef::AddArmature(TArmatureDef* AArmature)
{
    // Adding the same armature twice changes nothing; a second entry would free it a second time.
    TArmatureDefList& armatures = MakeList(FArmatures);
    for (const auto& armature : armatures)
        if (armature.get() == AArmature)
            return;
    armatures.emplace_back(AArmature);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const
{
    if (!ASkeletonJoint)
        return nullptr;
    // A joint that knows its armature answers at once. Otherwise only a root joint can be matched,
    // so a lower joint without an armature gives none.
    if (TArmatureDef* own = ASkeletonJoint->Armature())
        return own;
    if (FArmatures)
        for (const auto& armature : *FArmatures)
            if (armature->Root() == ASkeletonJoint)
                return armature.get();
    return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const
{
    // An empty id means no armature, even if one in the list has an empty id.
    if (AId.empty())
        return nullptr;
    if (FReadIndexes)
        return FReadIndexes->Armatures.FindById(FArmatures.get(), AId);
    return FindById(FArmatures.get(), AId);
}

TControllerDef* TModelDef::AddController(std::unique_ptr<TControllerDef> AController)
{
    TControllerDefList& controllers = MakeList(FControllers);
    // The index is the controller's position, set from the size before the append: the first gets
    // 0, the next 1. The controller must not be null.
    AController->SetIndex(static_cast<std::int32_t>(controllers.size()));
    controllers.push_back(std::move(AController));
    return controllers.back().get();
}

TAnimationDef* TModelDef::AddAnimation(std::unique_ptr<TAnimationDef> AAnimation)
{
    return MakeList(FAnimations).emplace_back(std::move(AAnimation)).get();
}

TAnimationDef* TModelDef::AddEmptyAnimation(std::string_view AId)
{
    auto animation = std::make_unique<TAnimationDef>(this);
    // The id is set before the animation enters the list, so it is not listed without it.
    animation->SetId(AId);
    return AddAnimation(std::move(animation));
}

// ---------------------------------------------------------------------------------------------
// Look-ups

TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException)
{
    // Ids match without regard to case, and a leading "#" in the name may be part of the id or a
    // mark before it.
    if (FReadIndexes) {
        // The first controller that either text names.
        TFirstByKey<TControllerDef>& index = FReadIndexes->Controllers;
        const auto lowerId = [](const TControllerDef& AController) { return fmx::LowerCase(AController.Id()); };
        std::size_t at = index.Find(FControllers.get(), fmx::LowerCase(AName), lowerId);
        // Looking up both spellings and taking the lower position gives what the direct search
        // finds. For "#Arm" with "arm" at 2 and "#arm" at 5, the answer is 2; if only one spelling
        // is found, None is the larger number and drops out.
        if (AName.starts_with('#'))
            at = std::min(at, index.Find(FControllers.get(), fmx::LowerCase(AName.substr(1)), lowerId));
        if (at != TFirstByKey<TControllerDef>::None)
            return (*FControllers)[at].get();
    } else if (FControllers)
        for (const auto& controller : *FControllers) {
            const std::string& id = controller->Id();
            if (fmx::SameText(id, AName) || (AName.starts_with('#') && fmx::SameText(id, AName.substr(1))))
                return controller.get();
        }
    // Reached when no controller fits or there is no list; the base method then deals with
    // AThrowException.
    return IDefinitionModel::FindControllerById(AName, AThrowException);
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const
{
    // Compares the target's address, so a different transform with the same id does not match.
    if (FControllers)
        for (const auto& controller : *FControllers)
            if (controller->Target() == ATransform)
                return controller.get();
    if (!AThrowException)
        return nullptr;
    // A null transform is reported with an empty id, so that building the message does not read
    // through it.
    const std::string id = ATransform ? ATransform->Id() : std::string();
    throw fmx::Exception(FControllers ? fmx::Format("controller for mesh \"%s\" not found", id)
                                      : fmx::Format("controller for transform \"%s\" not found", id));
}

TJointDef* TModelDef::FindJointById(std::string_view AName)
{
    if (FReadIndexes) {
        TReadIndexes& index = *FReadIndexes;
        const std::size_t armatures = FArmatures ? FArmatures->size() : 0;
        // Fewer armatures than were taken in means some are gone and Joints may point at freed
        // joints, so it is built anew from the first.
        if (armatures < index.JointArmatures) {
            index.Joints.clear();
            index.JointArmatures = 0;
        }
        std::vector<TJointDef*> pending;
        // Each armature is walked once. ReadArmatures puts an armature in the list only after its
        // FromJSON has returned, so joints added to it later would not be in the index.
        for (; index.JointArmatures < armatures; ++index.JointArmatures) {
            if (TJointDef* root = (*FArmatures)[index.JointArmatures]->Root())
                pending.push_back(root);
            while (!pending.empty()) {
                TJointDef* joint = pending.back();
                pending.pop_back();
                // The first joint met with an id stays, so earlier armatures win over later ones.
                index.Joints.try_emplace(joint->Id(), joint);
                // Children are pushed last to first because the stack gives back the latest first.
                // With children A and B, and C below A, the joints come out as A, C, B.
                if (const TJointDefDictionary* joints = joint->Joints())
                    for (auto it = joints->end(); it != joints->begin();)
                        pending.push_back((--it)->second.get());
            }
        }
        const auto found = index.Joints.find(std::string(AName));
        return found == index.Joints.end() ? nullptr : found->second;
    }
    if (FArmatures)
        for (const auto& armature : *FArmatures)
            if (TJointDef* joint = armature->FindJointById(AName))
                return joint;
    return nullptr;
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const
{
    if (FReadIndexes)
        return FReadIndexes->Animations.FindById(FAnimations.get(), AName);
    return FindById(FAnimations.get(), AName);
}

TCustomDef* TModelDef::FindDefById(std::string_view AId)
{
    // The order decides when definitions of different kinds share an id: a light hides a camera,
    // and a camera hides an animation. Materials and behaviours are not searched. The controller
    // step also accepts a different case and a leading "#", so it can answer before an armature or
    // joint with the exact id.
    if (Id() == AId)
        return this;
    if (TCustomDef* node = FindChildById(AId, false))
        return node;
    if (TCustomDef* light = FindLightById(AId))
        return light;
    if (TCustomDef* camera = FindCameraById(AId))
        return camera;
    if (TCustomDef* animation = FindAnimationById(AId))
        return animation;
    if (TCustomDef* controller = FindControllerById(AId, false))
        return controller;
    if (TCustomDef* armature = FindArmatureById(AId))
        return armature;
    return FindJointById(AId);
}

// ---------------------------------------------------------------------------------------------
// Texture assets

IZorvaneAsset* TModelDef::TryGetTextureAsset(IZorvaneAsset* AAsset)
{
    // Looks for the asset in three rounds, from strict to loose: the same object, an equal
    // original file name, then an equal file-name part. Each round covers the whole registry, so a
    // match by original name late in the list beats a match by file-name part at its start.
    auto* texture = dynamic_cast<IZorvaneTextureAsset*>(AAsset);
    if (!texture)
        return nullptr;
    if (std::find(FTextureAssets.begin(), FTextureAssets.end(), AAsset) != FTextureAssets.end())
        return AAsset;
    const std::string original = NormalizedPath(texture->OriginalFilename());
    for (IZorvaneAsset* asset : FTextureAssets)
        if (auto* registered = dynamic_cast<IZorvaneTextureAsset*>(asset);
            registered && NormalizedPath(registered->OriginalFilename()) == original)
            return asset;
    // The normalized text needs a variable of its own because part is only a view into it. With
    // "a/wood.png" and "b/wood.png" both parts are "wood.png", so the registered one is answered.
    const std::string name = NormalizedPath(texture->Filename());
    const std::string_view part = fmx::ExtractFileName(name);
    for (IZorvaneAsset* asset : FTextureAssets)
        if (dynamic_cast<IZorvaneTextureAsset*>(asset) &&
            fmx::ExtractFileName(NormalizedPath(asset->Filename())) == part)
            return asset;
    return nullptr;
}

bool TModelDef::RegisterTextureAsset(IZorvaneAsset* AAsset)
{
    // True means this very asset is in the registry afterwards. On false the registry has not
    // taken it and will not free it, either because it is null or because an equal asset is held.
    if (!AAsset)
        return false;
    // The same comparison as the look-up: a texture named with "/" once and "\" once is one.
    if (IZorvaneAsset* held = TryGetTextureAsset(AAsset))
        return held == AAsset;
    FTextureAssets.push_back(AAsset);
    return true;
}

void TModelDef::ClearTextureAssets()
{
    // Kept (empty): the model's texture definitions may still ask it.
    std::vector<IZorvaneAsset*> assets = std::move(FTextureAssets);
    FTextureAssets.clear();
    // The registry is already empty here, so a search made while the assets go cannot meet a freed
    // one. Assets that are not standalone belong to the package and are left to it.
    for (IZorvaneAsset* asset : assets)
        if (asset->IsStandalone())
            asset->FreeAsset();
}

void TModelDef::RequestBitmapCache(TZorvaneBitmapCache* ACache)
{
    if (!ACache)
        return;
    // The entries only refer to the bitmaps of this model's assets. A cache meant to outlive them
    // needs KeepCopies before they are freed.
    ACache->Clear();
    for (IZorvaneAsset* asset : FTextureAssets)
        if (auto* texture = dynamic_cast<IZorvaneTextureAsset*>(asset))
            ACache->AddEntry()->SetBitmapReference(texture->OriginalFilename(), texture->Bitmap());
}

void TModelDef::ApplyBitmapCache(TZorvaneBitmapCache* ACache)
{
    if (!ACache)
        return;
    // Makes one new asset per entry, without looking for an equal one in the registry.
    for (int i = 0; i < ACache->Count(); ++i) {
        TZorvaneBitmapCacheEntry* entry = ACache->Entries(i);
        TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
        // Entries refer to bitmaps that other assets (of the previous model) own and free.
        std::unique_ptr<fmx::TBitmap> copy = TZorvaneTextureBitmap::Create();
        if (entry->Bitmap())
            copy->Assign(entry->Bitmap());
        // Remembered before the bitmap moves into the asset, because the entry is to refer to it
        // below.
        fmx::TBitmap* kept = copy.get();
        asset->ImportFromCachedBitmap(entry->Filename(), std::move(copy));
        // Comes after the copy was made, since this call frees the bitmap the entry may own. From
        // now on the entry depends on the new asset's bitmap.
        entry->SetBitmapReference(entry->Filename(), kept);
        // The registry takes the asset over and frees it in ClearTextureAssets if it is
        // standalone.
        FTextureAssets.push_back(asset.release());
    }
}

void TModelDef::DetachFromPackage()
{
    // Cleared first, so that the model no longer points at the package even if a later step
    // raises.
    FPackage = nullptr;
    FAsset = nullptr;
    // The package's assets leave the registry first: a copy has the same names and would
    // otherwise be taken for the asset it replaces.
    std::erase_if(FTextureAssets, [](IZorvaneAsset* AAsset) { return !AAsset->IsStandalone(); });
    // Maps each package asset to its copy, so that texture definitions sharing an asset share the
    // copy too. A null is kept as well, which saves trying an asset again that could not be
    // copied.
    std::map<IZorvaneAsset*, IZorvaneAsset*> copies;
    const auto copyOf = [&](IZorvaneAsset* AAsset) -> IZorvaneAsset* {
        if (const auto found = copies.find(AAsset); found != copies.end())
            return found->second;
        IZorvaneAsset* result = nullptr;
        if (auto* texture = dynamic_cast<IZorvaneTextureAsset*>(AAsset)) {
            try {
                fmx::TBitmap* bitmap = texture->Bitmap();
                // An asset without a bitmap, or with an empty one, gets no copy, and the
                // definitions that used it end with a null reference.
                if (bitmap && !bitmap->IsEmpty()) {
                    std::unique_ptr<fmx::TBitmap> copy = TZorvaneTextureBitmap::Create();
                    copy->Assign(bitmap);
                    TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
                    const std::string& name =
                        texture->OriginalFilename().empty() ? texture->Filename() : texture->OriginalFilename();
                    // The original file name is preferred, then the current one, and "texture"
                    // stands in when both are empty.
                    asset->ImportFromCachedBitmap(name.empty() ? std::string("texture") : name, std::move(copy));
                    asset->SetBitmapFlips(texture->BitmapFlips());
                    result = asset.release();
                }
            } catch (const fmx::Exception& e) {
                // One texture that fails costs only itself: its result stays null and the
                // remaining ones are still copied.
                fmx::Log::d(fmx::Format("texture \"%s\" of model \"%s\" not kept - %s", texture->Filename(), Id(),
                                        e.Message()));
            }
        }
        copies.emplace(AAsset, result);
        return result;
    };
    for (const auto& [id, material] : FMaterials) {
        if (!material || !material->Textures())
            continue;
        for (const std::unique_ptr<TTextureDef>& texture : *material->Textures()) {
            IZorvaneAsset* asset = texture->AssetRef();
            // A standalone asset does not depend on the package, so its reference can stay.
            if (!asset || asset->IsStandalone())
                continue;
            IZorvaneAsset* copy = copyOf(asset);
            // The registry below frees the copy with the model.
            texture->SetIsAssetOwner(false);
            texture->SetAssetRef(copy);
        }
    }
    // The registry frees the standalone copies with the model, also those it did not take in
    // (an equal asset held already), which texture definitions still refer to.
    for (const auto& [asset, copy] : copies)
        if (copy && std::find(FTextureAssets.begin(), FTextureAssets.end(), copy) == FTextureAssets.end())
            FTextureAssets.push_back(copy);
}

// ---------------------------------------------------------------------------------------------
// Geometry

void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices)
{
    // Nodes that are not meshes are passed over.
    Traverse(false, [&](TTransformDef*, std::int32_t, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
            mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true);
        return true;
    });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon)
{
    Traverse(false, [&](TTransformDef*, std::int32_t, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
            mesh->CalcSmoothNormals(Method, WeldEpsilon, true);
        return true;
    });
}

void TModelDef::CalcTangentBinormals()
{
    Traverse(false, [&](TTransformDef*, std::int32_t, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
            mesh->CalcTangentBinormals(true);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Baking

void TModelDef::CacheAnimations(const std::vector<fmx::TValue>& ASelected, TAnimationCachingFlags AFlags,
                                fmx::TComponent* AModel)
{
    // The time is measured over the whole bake, including the making and freeing of the baker.
    const std::int64_t start = fmx::TStopwatch::GetTimeStamp();
    if (!FAnimations || FAnimations->empty())
        return;
    std::int32_t count = 0;
    {
        // The handlers of a bake (the key animations' as they step) may free the model, and this
        // definition with it where the model held its last share (each bake holds it while it
        // runs): the bakes end there, and nothing of either is touched again.
        const fmx::TLifeWatch model(AModel);
        // One baker serves all the animations. The block around it frees it before the elapsed
        // time is taken.
        fmx::TObjectPtr<TAnimationCaching> baker(fmx::Create<TAnimationCaching>(this, AFlags, AModel));
        for (const auto& animation : *FAnimations) {
            // Tested before anything of the animation is read, because the previous bake may have
            // freed the list. Without a component there is nothing to watch.
            if (AModel != nullptr && !model.Alive())
                break;
            // An empty selection means every animation. Otherwise an id must equal one of the
            // strings exactly; values of other kinds match nothing.
            const bool selected =
                ASelected.empty() || std::any_of(ASelected.begin(), ASelected.end(), [&](const fmx::TValue& AValue) {
                    return ClassifyValue(AValue) == TValueClass::String && AValue.AsString() == animation->Id();
                });
            // An animation already buffered, or being buffered, is neither baked again nor
            // counted.
            if (selected && animation->BufferingState() == TAnimationBufferingState::None) {
                animation->Cache(baker.get());
                ++count;
            }
        }
    }
    // Ticks to milliseconds: at 10,000,000 ticks a second, 25,000 ticks give 2.5. The cast to
    // double keeps the fraction.
    const double elapsed =
        static_cast<double>(fmx::TStopwatch::GetTimeStamp() - start) * 1000 / fmx::TStopwatch::Frequency;
    // Uses local values only, since the definition may be gone by now.
    fmx::Log::d("Caching %d animations: elapsed time %n ms", count, elapsed);
}

// ---------------------------------------------------------------------------------------------
// Size and JSON

std::int64_t TModelDef::GetSize() const
{
    // Lights, cameras, behaviours and metadata are not part of this sum.
    std::int64_t size = TMeshDef::GetSize() + StringByteSize(FFilename) + static_cast<std::int64_t>(sizeof(FMaterials));
    for (const auto& [id, material] : FMaterials)
        size += StringByteSize(id) + material->GetSize();
    return size + ListSize(FArmatures.get()) + ListSize(FControllers.get()) + ListSize(FAnimations.get());
}

TJSONObject TModelDef::ToJSON() const
{
    TJSONObject object = TMeshDef::ToJSON();
    // Encoded here and decoded again by FromJSON; the two must change together.
    object.AddPair("Filename", fmx::URLEncode(FFilename));
    WriteList(object, "Behaviours", &FBehaviours);
    TJSONArrayRef materials = object.AddArray("Materials", static_cast<std::uint32_t>(FMaterials.Count()));
    // The dictionary key is not written separately. ReadMaterials gets it back from the material's
    // own "Id".
    for (const auto& [id, material] : FMaterials)
        materials.Add(material->ToJSON());
    WriteList(object, "Lights", FLights.get());
    WriteList(object, "Cameras", FCameras.get());
    WriteList(object, "Armatures", FArmatures.get());
    WriteList(object, "Controllers", FControllers.get());
    WriteList(object, "Animations", FAnimations.get());
    if (FMetaData)
        object.AddPair("MetaData", FMetaData->ToJSON());
    return object;
}

void TModelDef::AddLateResolve(TCustomDef* ADef, TJSONValue AValue)
{
    // Outside FromJSON there is no pending list and the call does nothing, so readers need not ask
    // whether a model is being read.
    if (FLateResolveList)
        FLateResolveList->Add(ADef, AValue);
}

void TModelDef::FromJSON(TJSONValue AValue)
{
    // Called only for its check, so that a value of the wrong kind stops the read before anything
    // of the model changes.
    AValue.AsObject();
    FLateResolveList = std::make_unique<TLateResolveList>();
    FReadIndexes = std::make_unique<TReadIndexes>();
    // The pending list refers to the document, which the caller keeps only for this call; the
    // indexes hold only while readers alone change the model.
    struct TDropPending {
        TModelDef& Model;
        // Runs on each way out, a raise included; otherwise later look-ups would go on using
        // indexes that no longer fit the lists.
        ~TDropPending()
        {
            Model.FLateResolveList.reset();
            Model.FReadIndexes.reset();
        }
    } dropPending{*this};
    const TTreeReadIndex treeIndex(this);

    FFilename = fmx::URLDecode(ReadJSONString(AValue, "Filename", ""));
    // Materials resolve their behaviour references, and meshes their material, by id while
    // they read: both come before the mesh part.
    ReadBehaviours(AValue);
    ReadMaterials(AValue);
    TMeshDef::FromJSON(this, AValue);
    // Parts that refer to the tree follow it: a controller finds its target transform by id, which
    // works only once the mesh part is read.
    ReadLightsAndCameras(AValue);
    ReadArmatures(AValue);
    ReadControllers(AValue);
    ReadAnimations(AValue);
    // An existing metadata object is kept and read into, so a document without "MetaData" leaves
    // its tags as they are.
    if (!FMetaData)
        FMetaData = std::make_unique<TModelMetaDef>();
    if (const TJSONValue meta = AValue.Get("MetaData"))
        FMetaData->FromJSON(this, meta.AsObject());
    // Last, when all the definitions a reference may name exist, and before the indexes and the
    // pending list are dropped.
    RunLatePass();
}

void TModelDef::ReadBehaviours(TJSONValue AValue)
{
    const TJSONValue behaviours = AValue.Get("Behaviours");
    if (!behaviours)
        return;
    ForEachObject(behaviours, [this](TJSONValue AElement) {
        // A behaviour writes its short class name as a second "Type" after the base keys.
        const TJSONValue type = AElement.GetLast("Type");
        // A behaviour without "Type" is taken for the one supported class; any other name ends the
        // whole read with an exception.
        const std::string name = type ? type.Text() : std::string("TMaterialBehaviourDef");
        if (name != "TMaterialBehaviourDef")
            throw fmx::Exception(
                fmx::Format("reading model data failed - unsupported behaviour class \"%s\" found", name));
        // The model owns the behaviour before it is read, so a raise in its FromJSON leaves it in
        // the list and loses nothing.
        TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
        behaviour->FromJSON(this, AElement);
        AddLateResolve(behaviour, AElement);
    });
}

void TModelDef::ReadMaterials(TJSONValue AValue)
{
    const TJSONValue materials = AValue.Get("Materials");
    if (!materials)
        return;
    ForEachObject(materials, [this](TJSONValue AElement) {
        // A material without id could never enter the materials: nobody would own it, and what
        // it left for the late pass would go with it.
        if (ReadJSONString(AElement, "Id", "").empty())
            return;
        // The material enters the materials once it has read its id; until then it is this
        // reader's.
        std::unique_ptr<TMaterialDef> material(new TMaterialDef(this));
        // Compares the object as well as the id: with a duplicate id the dictionary may hold
        // another material under it, and this one then does not count as registered.
        const auto registered = [&] { return GetMaterial(material->Id()) == material.get(); };
        {
            // If reading raises after the material entered the dictionary, the local pointer must
            // let go, or the material would be freed twice. If it had not entered, the local
            // pointer frees it.
            const fmx::TOnFailure handOver([&] {
                if (registered())
                    (void)material.release();
            });
            material->FromJSON(this, AElement);
        }
        // The material never entered the dictionary, so it is freed here and nothing is left for
        // the late pass.
        if (!registered())
            return;
        AddLateResolve(material.release(), AElement);
    });
}

void TModelDef::ReadLightsAndCameras(TJSONValue AValue)
{
    // A light or camera made with the model as owner enters the model's list at once.
    if (const TJSONValue lights = AValue.Get("Lights"))
        ForEachObject(lights, [this](TJSONValue AElement) {
            // No unique_ptr guards the light, since the model's list owns it from its
            // construction, also when FromJSON raises.
            auto* light = new TLightDef(this);
            light->FromJSON(this, AElement);
            AddLateResolve(light, AElement);
        });
    if (const TJSONValue cameras = AValue.Get("Cameras"))
        ForEachObject(cameras, [this](TJSONValue AElement) {
            auto* camera = new TCameraDef(this);
            camera->FromJSON(this, AElement);
            AddLateResolve(camera, AElement);
        });
}

void TModelDef::ReadArmatures(TJSONValue AValue)
{
    TJSONValue armatures = AValue.Get("Armatures");
    // "Humanoids" counts only when "Armatures" is not an array. If neither is one, no armature is
    // read and nothing raises.
    if (!armatures.IsArray())
        armatures = AValue.Get("Humanoids");
    if (!armatures.IsArray())
        return;
    ForEachObject(armatures, [this](TJSONValue AElement) {
        // Held locally while it reads, so a raise frees it. Until it is in the list, look-ups by
        // armature or joint id do not find it.
        auto armature = std::make_unique<TArmatureDef>(this);
        armature->FromJSON(this, AElement);
        // A new armature: AddArmature's search of the list for it is left out.
        TArmatureDef* added = MakeList(FArmatures).emplace_back(std::move(armature)).get();
        AddLateResolve(added, AElement);
    });
}

void TModelDef::ReadControllers(TJSONValue AValue)
{
    const TJSONValue controllers = AValue.Get("Controllers");
    if (!controllers)
        return;
    ForEachObject(controllers, [this](TJSONValue AElement) {
        std::string targetId = ReadJSONString(AElement, "Target", "");
        // "Mesh" is the second choice, used when "Target" is missing or empty.
        if (targetId.empty())
            targetId = ReadJSONString(AElement, "Mesh", "");
        if (targetId.empty())
            throw fmx::Exception(
                fmx::Format("failed to load controller %s - mesh id not set", ReadJSONString(AElement, "Id", "")));
        TTransformDef* target = FindChildById(targetId, false);
        // A controller cannot be made without its transform, so an unknown id ends the whole read
        // instead of skipping the element.
        if (!target)
            throw fmx::Exception(fmx::Format("failed to load controller %s - mesh %s not found",
                                             ReadJSONString(AElement, "Id", ""), targetId));
        auto controller = std::make_unique<TControllerDef>(target);
        controller->FromJSON(this, AElement);
        // Enters the list after reading and gets its index there, so controllers are numbered in
        // document order.
        AddLateResolve(AddController(std::move(controller)), AElement);
    });
}

void TModelDef::ReadAnimations(TJSONValue AValue)
{
    const TJSONValue animations = AValue.Get("Animations");
    if (!animations)
        return;
    ForEachObject(animations, [this](TJSONValue AElement) {
        auto animation = std::make_unique<TAnimationDef>(this);
        animation->FromJSON(this, AElement);
        // Only an animation read to its end enters the list; one whose read raises is freed with
        // the local pointer.
        AddLateResolve(AddAnimation(std::move(animation)), AElement);
    });
}

void TModelDef::RunLatePass()
{
    // Each pending definition once; what it answers does not matter. What the read freed (a
    // duplicate child joint with its subtree) left the list as it went.
    FLateResolveList->Run(this);
}

// ---------------------------------------------------------------------------------------------
// Shares

bool BelongsToPackage(const TModelDef& ADef) noexcept
{
    // An asset counts only when the model it holds is this definition; merely referring to an
    // asset is not enough.
    const auto* asset = dynamic_cast<IZorvaneModelAsset*>(ADef.Asset());
    return ADef.Package() != nullptr || (asset != nullptr && asset->Model() == &ADef);
}

void ReleaseModelDefOnDestruction(TModelDefShare& AShare) noexcept
{
    // An empty share takes the second branch, so IsStandalone is asked only where there is a
    // definition.
    if (AShare && AShare->IsStandalone())
        AShare.Detach();
    else
        AShare.Reset();
}

void ReleaseModelDefFromAsset(TModelDefShare& AShare, IZorvaneAsset* AAsset) noexcept
{
    // With no other holder the definition goes with this share, and copying its textures first
    // would be wasted work.
    if (!AShare || AShare.Alone()) {
        AShare.Reset();
        return;
    }
    // The plain pointer stays valid after the Reset because at least one other share still holds
    // the definition.
    TModelDef* def = AShare.Get();
    AShare.Reset();
    // A reference to some other asset is not this caller's to clear.
    if (def->Asset() == AAsset)
        def->SetAsset(nullptr);
    // The function is noexcept, so an exception leaving it would end the program. The definition
    // has already lost its package pointer by then and stays with its other holders.
    try {
        def->DetachFromPackage();
    } catch (const std::exception& e) {
        fmx::Log::d(fmx::Format("model \"%s\" kept without its package textures - %s", def->Id(), e.what()));
    }
}

} // namespace zorvane
