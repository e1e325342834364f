/*
 * Holds the textures, shaders, behaviour references, extensions and layers of a material, and
 * carries them to and from JSON. Writing and reading both start with the base class, which
 * supplies the id that registration and look-ups depend on. The model passed at construction is
 * the shared state: a material with an id registers there, while a layer belongs to its parent
 * material and is taken out of the model. References hold plain pointers found by id, either while
 * reading or in the model's late pass. The kind has to be mkLayered before a layer is added or
 * fetched, so reading takes the kind ahead of the layers.
 */
#include "Zorvane.DefTypes.Material.h"

#include <algorithm>
#include <array>

#include "Fmx.Format.h"
#include "Zorvane.DefTypes.Lists.h"
#include "Zorvane.DefTypes.Transform.h"

namespace zorvane {

namespace {

// What reading a layer of a material that has none raises about.
constexpr const char* SGetLayer = "get submaterial of";

// Indexed by the ordinal of the shader kind when writing, and the index is cast back to the kind
// when reading, so the order has to follow the enumeration.
constexpr std::array<std::string_view, 3> ShaderKindNames = {"VertexShader", "PixelShader", "GeometryShader"};
// The order has to match TShaderLanguage. Writing indexes this table without a range check, so a
// new language needs its name added here at the same time.
constexpr std::array<std::string_view, 3> ShaderLanguageNames = {"GLSL", "HLSL", "MSL"};

// Frees every item the predicate holds for.
template <typename T, typename P>
void RemoveAll(std::vector<std::unique_ptr<T>>* AList, P APredicate)
{
    // A list that was never used does not exist, which counts as having nothing to remove.
    if (!AList)
        return;
    // Items are freed after they left the list, so that nothing sees a half-freed list.
    std::vector<std::unique_ptr<T>> removed;
    // Moving an item out leaves a null in its place, and the predicate reads items unchecked, so
    // the nulls stay until the scan has ended. With a, b, c and a match on b, the list goes from
    // a, null, c to a, c. The item b lives on in the local list until the function returns, so a
    // predicate may compare against text that belongs to b itself.
    for (auto& item : *AList)
        if (APredicate(*item))
            removed.push_back(std::move(item));
    // Drops the nulls left by the moves and keeps the remaining items in their order.
    std::erase(*AList, nullptr);
}

// Reads each element of an array into an item the factory makes and hands it to the appender.
// The value must be an array of objects (EInvalidCast otherwise).
template <typename Make, typename Append>
void ReadList(TJSONValue AArray, IDefinitionModel* AModel, Make AMake, Append AAppend)
{
    // Items are handed over one by one. When the third element raises, the first two have already
    // been appended and stay there.
    for (const TJSONNode& node : AArray.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        auto item = AMake();
        // The item is read before it is appended, so an element that raises is freed here and does
        // not reach the list half read.
        item->FromJSON(AModel, element);
        AAppend(std::move(item));
    }
}

// A list key that is present makes its list, even for no element.
template <typename T, typename Make>
void ReadOwnedList(TJSONValue AObject, std::string_view AKey, IDefinitionModel* AModel,
                   std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList, Make AMake)
{
    // An absent key leaves the list as it was, including none at all. A key that is present adds
    // to whatever the list already holds.
    const TJSONValue array = AObject.Get(AKey);
    if (!array.Assigned())
        return;
    std::vector<std::unique_ptr<T>>& list = MakeList(AList);
    ReadList(array, AModel, AMake, [&](std::unique_ptr<T> item) { list.push_back(std::move(item)); });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TShaderDef

TJSONObject TShaderDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    // The range check keeps the index inside the three names. A kind with a higher ordinal writes
    // no "Kind" at all.
    if (static_cast<std::size_t>(FKind) < ShaderKindNames.size())
        object.AddPair("Kind", ShaderKindNames[static_cast<std::size_t>(FKind)]);
    object.AddPair("Language", ShaderLanguageNames[static_cast<std::size_t>(FLanguage)]);
    object.AddPair("SourceCode", FSourceCode.Text());
    return object;
}

// The two fallbacks differ. A missing "Kind" becomes an empty text that matches no name, so the
// kind stays, while a missing "Language" becomes "GLSL" and resets the language. A shader set to
// HLSL thus turns to GLSL when the key is absent, but stays HLSL when the key holds a name that is
// not listed.
void TShaderDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Names compare as ASCII: locale-aware upper-casing would miss "pixelshader" under a
    // Turkish locale.
    const std::string kind = ReadJSONString(AValue, "Kind", "");
    for (std::size_t i = 0; i < ShaderKindNames.size(); ++i)
        if (fmx::SameText(kind, ShaderKindNames[i]))
            FKind = static_cast<TContextShaderKindEx>(i);
    const std::string language = ReadJSONString(AValue, "Language", "GLSL");
    for (std::size_t i = 0; i < ShaderLanguageNames.size(); ++i)
        if (fmx::SameText(language, ShaderLanguageNames[i]))
            FLanguage = static_cast<TShaderLanguage>(i);
    FSourceCode.SetText(ReadJSONString(AValue, "SourceCode", ""));
}

// ---------------------------------------------------------------------------------------------
// References

TJSONObject TBehaviourRefDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Name", FDisplayName);
    // An unresolved reference leaves this key out. Its own id, by which it is looked up on
    // reading, comes with the base keys.
    if (Reference())
        object.AddPair("Reference", Reference()->Id());
    return object;
}

void TBehaviourRefDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    // Has to run first, because the look-up below uses the id it reads.
    TCustomDef::FromJSON(AModel, AValue);
    FDisplayName = ReadJSONString(AValue, "Name", FDisplayName);
    // Replaces any earlier reference: without a model, or when the id is not found, the reference
    // becomes none.
    SetReference(AModel ? AModel->FindBehaviourById(Id()) : nullptr);
    // A behaviour read later in the model is found in the model's late pass.
    if (AModel && !Reference())
        AModel->AddLateResolve(this, AValue);
}

// A reference that is already set is kept, so a further pass does no harm to it. Without a model
// the reference stays unresolved.
bool TBehaviourRefDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    if (!Reference() && AModel)
        SetReference(AModel->FindBehaviourById(Id()));
    return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

TJSONObject TMaterialRefDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    if (Reference())
        object.AddPair("Reference", Reference()->Id());
    return object;
}

// Unlike a behaviour reference, this class has no look-up during reading of its own; it resolves
// the material here, once the model can be searched by id.
bool TMaterialRefDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    if (!Reference() && AModel)
        SetReference(AModel->FindMaterialById(Id()));
    return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

// ---------------------------------------------------------------------------------------------
// TMaterialDef

TMaterialDef::TMaterialDef(IDefinitionModel* AModel, std::string_view AId) : FModel(AModel)
{
    // The id is set before the model is told, so the model receives a material that already
    // carries it. With a model but an empty id nothing is registered yet; FromJSON does that
    // later, once it has read the id.
    SetId(AId);
    if (FModel && !AId.empty())
        FModel->AddMaterial(AId, this);
}

// Spells out the order of freeing: the parts go first and the layers last. Left to the members
// alone, the order would be the reverse of their declaration, with the layers first. The virtual
// call runs this class's own version, since a derived part is already gone by then.
TMaterialDef::~TMaterialDef()
{
    FTextures.reset();
    FShaders.reset();
    FBehaviourRefs.reset();
    FExtensions.reset();
    ClearLayeredMaterials();
}

TTextureDef* TMaterialDef::AddTexture(std::unique_ptr<TTextureDef> ATexDef)
{
    // The returned pointer stays valid while the list grows, because the list moves its owning
    // pointers and not the textures. The definition must not be null: GetTexture reads the channel
    // of each item unchecked.
    return MakeList(FTextures).emplace_back(std::move(ATexDef)).get();
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, IZorvaneAsset* AAsset, bool AIsAssetOwner)
{
    // The texture is told which material it belongs to; the asset and the ownership flag are
    // handed on to it unchanged.
    return AddTexture(std::make_unique<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner));
}

// Adding does not replace a texture of the same channel, so with two Diffuse textures this gives
// the one added earlier.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const
{
    if (FTextures)
        for (const auto& texture : *FTextures)
            if (texture->Channel() == AChannel)
                return texture.get();
    return nullptr;
}

// Empties the list but keeps it, so Textures() gives an empty list afterwards and not none.
void TMaterialDef::ClearTextures()
{
    RemoveAll(FTextures.get(), [](const TTextureDef&) { return true; });
}

TShaderDef* TMaterialDef::AddShader(std::string_view AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                                    TShaderLanguage ALanguage)
{
    // Ids and kinds are not checked for duplicates. A second shader with the same id is kept too,
    // but GetShader goes on returning the first until that one is removed.
    auto shader = std::make_unique<TShaderDef>();
    shader->SetId(AId);
    shader->SetKind(AKind);
    shader->SetLanguage(ALanguage);
    shader->SetSourceText(ASourceCode);
    return MakeList(FShaders).emplace_back(std::move(shader)).get();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const
{
    if (FShaders)
        for (const auto& shader : *FShaders)
            if (shader->Id() == AId)
                return shader.get();
    return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const
{
    if (FShaders)
        for (const auto& shader : *FShaders)
            if (shader->Kind() == AKind)
                return shader.get();
    return nullptr;
}

void TMaterialDef::RemoveShader(std::string_view AId)
{
    RemoveAll(FShaders.get(), [&](const TShaderDef& shader) { return shader.Id() == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind)
{
    RemoveAll(FShaders.get(), [&](const TShaderDef& shader) { return shader.Kind() == AKind; });
}

void TMaterialDef::ClearShaders()
{
    RemoveAll(FShaders.get(), [](const TShaderDef&) { return true; });
}

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(std::string_view ADisplayName, TBehaviourDef* ABehaviour)
{
    if (ADisplayName.empty() || !ABehaviour)
        return nullptr;
    auto reference = std::make_unique<TBehaviourRefDef>();
    // The reference takes over the behaviour's id, so that after writing and reading the same id
    // finds the behaviour again.
    reference->SetId(ABehaviour->Id());
    reference->SetDisplayName(ADisplayName);
    reference->SetReference(ABehaviour);
    return MakeList(FBehaviourRefs).emplace_back(std::move(reference)).get();
}

namespace {

// Searches from the back, so the reference added last wins: with two references named alike, the
// second is returned. A missing list and a list without a match both give none.
template <typename P>
TBehaviourRefDef* FindLastReference(const TBehaviourRefDefList* AList, P APredicate)
{
    if (!AList)
        return nullptr;
    const auto it = std::find_if(AList->rbegin(), AList->rend(), [&](const auto& item) { return APredicate(*item); });
    return it == AList->rend() ? nullptr : it->get();
}

} // namespace

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const
{
    return FindLastReference(FBehaviourRefs.get(), [&](const TBehaviourRefDef& ref) { return ref.Id() == AUniqueID; });
}

// Compares pointers and not ids, so a reference still waiting for its behaviour is not found by
// it. Passing none finds the last unresolved reference.
TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const
{
    return FindLastReference(FBehaviourRefs.get(),
                             [&](const TBehaviourRefDef& ref) { return ref.Reference() == ABehaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const
{
    return FindLastReference(FBehaviourRefs.get(),
                             [&](const TBehaviourRefDef& ref) { return ref.DisplayName() == ADisplayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId)
{
    RemoveAll(FBehaviourRefs.get(), [&](const TBehaviourRefDef& ref) { return ref.Id() == AId; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour)
{
    // Frees the references and leaves the behaviour itself alone, since a reference does not own
    // it. Passing none removes all unresolved references.
    RemoveAll(FBehaviourRefs.get(), [&](const TBehaviourRefDef& ref) { return ref.Reference() == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs()
{
    RemoveAll(FBehaviourRefs.get(), [](const TBehaviourRefDef&) { return true; });
}

TExtensionDef* TMaterialDef::AddExtension(std::string_view AId)
{
    return MakeExtensionList(FExtensions).AddNew(AId);
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const
{
    if (!FExtensions)
        return nullptr;
    // The reversed range starts at the last extension and ends before the first, so the latest of
    // several with the same id is found. Reaching the reversed begin means no match.
    const auto it =
        std::find_if(std::make_reverse_iterator(FExtensions->end()), std::make_reverse_iterator(FExtensions->begin()),
                     [&](const TExtensionDef* extension) { return extension->Id() == AId; });
    return it == std::make_reverse_iterator(FExtensions->begin()) ? nullptr : *it;
}

void TMaterialDef::RemoveExtension(std::string_view AId)
{
    // Takes out the last match on each turn until none is left. A match implies that the list
    // exists, so the body needs no check of its own.
    while (TExtensionDef* extension = GetExtension(AId))
        FExtensions->Remove(extension);
}

void TMaterialDef::ClearExtensions()
{
    if (FExtensions)
        FExtensions->Clear();
}

void TMaterialDef::CheckLayered(const char* AAction) const
{
    // Completes the message with the caller's action, as in "cannot add submaterial to none
    // layered material". Changing the kind later does not drop existing layers; they stay owned,
    // but the look-ups raise until the kind is mkLayered again.
    if (FKind != TMaterialDefKind::mkLayered)
        throw fmx::Exception(fmx::Format("cannot %s none layered material - set \"<TMaterialDef>.Kind\" at first to "
                                         "\"TMaterialDefKind.Layered\"",
                                         AAction));
}

TMaterialDef* TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial)
{
    // The kind is checked before the pointer, so passing none to a material of another kind still
    // raises.
    CheckLayered("add submaterial to");
    if (!AMaterial)
        return nullptr;
    TMaterialDefList& layers = MakeList(FMaterials);
    // Makes room before the model gives the material up. The append below then needs no memory, so
    // it cannot fail at a point where neither the model nor this list owns the material.
    layers.reserve(layers.size() + 1);
    // A layer read with an id, or made with one, is not also the model's: the model frees the
    // materials it holds, and a model written out would hold the layer twice.
    if (AMaterial->FModel)
        AMaterial->FModel->ExtractMaterial(AMaterial);
    // Keeps a later FromJSON of the layer from registering it with the model again.
    AMaterial->FIsLayer = true;
    return layers.emplace_back(AMaterial).get();
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const
{
    CheckLayered(SGetLayer);
    if (FMaterials)
        for (const auto& layer : *FMaterials)
            if (layer->Id() == AId)
                return layer.get();
    return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(std::int32_t AIdx) const
{
    CheckLayered(SGetLayer);
    // With two layers the indices 0 and 1 are valid, while -1 and 2 give none.
    if (!FMaterials || AIdx < 0 || static_cast<std::size_t>(AIdx) >= FMaterials->size())
        return nullptr;
    return (*FMaterials)[static_cast<std::size_t>(AIdx)].get();
}

void TMaterialDef::ClearLayeredMaterials()
{
    // The list leaves the member before any layer is freed, so Materials() already gives none
    // while the layers are being destroyed. There is no check of the kind, which lets the
    // destructor call this for every material.
    std::unique_ptr<TMaterialDefList> layers = std::move(FMaterials);
}

std::int64_t TMaterialDef::GetSize() const
{
    // The lists may not exist yet, so ListSize is handed null for those never used. The extensions
    // are a class of their own and are checked separately.
    std::int64_t size = TCustomDef::GetSize() + ListSize(FTextures.get()) + ListSize(FShaders.get()) +
                        ListSize(FBehaviourRefs.get()) + ListSize(FMaterials.get());
    if (FExtensions)
        size += FExtensions->GetSize();
    return size;
}

TJSONObject TMaterialDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    // A second pair under the key the base class uses for the class name. FromJSON tells the two
    // apart by position, so this one has to come after the base keys.
    object.AddPair("Type", FTypeName);
    TTransformDef* model = FModel ? FModel->ModelDef() : nullptr;
    object.AddPair("Model", model ? model->Id() : std::string());
    // Enumerations are written as ordinals, for example 7 for mkLayered and 9 for mkCustom.
    // Reordering the enumerators would change the meaning of stored materials; new ones belong at
    // the end, with the count raised.
    object.AddPair("Kind", static_cast<std::int32_t>(FKind));
    // The values of this block are lost for other kinds: reading such a material back leaves the
    // receiving object's own values in place.
    if (FKind == TMaterialDefKind::mkCustom) {
        object.AddPair("ShadingModel", static_cast<std::int32_t>(FShadingModel));
        object.AddPair("UseTexturing", FUseTexturing);
        object.AddPair("UseTexture0", FUseTexture0);
        object.AddPair("UseLighting", FUseLighting);
        object.AddPair("UseVertexColor", FUseVertexColor);
        object.AddPair("UseSpecular", FUseSpecular);
    }
    object.AddPair("UseOpacity", FUseOpacity);
    object.AddPair("Opacity", FOpacity);
    object.AddPair("DoubleSided", FDoubleSided);
    object.AddPair("Diffuse", AlphaColorFToString(FDiffuse));
    object.AddPair("Ambient", AlphaColorFToString(FAmbient));
    object.AddPair("Emissive", AlphaColorFToString(FEmissive));
    object.AddPair("Specular", AlphaColorFToString(FSpecular));
    object.AddPair("SpecPow", FSpecPow);
    object.AddPair("Brightness", FBrightness);
    object.AddPair("ReflectionColor", AlphaColorFToString(FReflectionColor));
    object.AddPair("ReflectionPower", FReflectionPower);
    object.AddPair("UseReflection", FUseReflection);
    object.AddPair("RefractionColor", AlphaColorFToString(FRefractionColor));
    object.AddPair("RefractionPower", FRefractionPower);
    object.AddPair("UseRefraction", FUseRefraction);
    object.AddPair("Metallic", FMetallic);
    object.AddPair("Roughness", FRoughness);
    object.AddPair("AO", FAO);
    object.AddPair("UseClipping", FUseClipping);
    object.AddPair("Clipping", AlphaColorFToString(FClipping));
    object.AddPair("UseAlphaCutoff", FUseAlphaCutoff);
    object.AddPair("AlphaCutoff", FAlphaCutoff);
    object.AddPair("ParallaxOcclusionMapping", FParallaxOcclusionMapping);
    object.AddPair("ParallaxLevels", FParallaxLevels);
    object.AddPair("NormalIntensity", FNormalIntensity);
    object.AddPair("Tonemapping", static_cast<std::int32_t>(FTonemapping));
    object.AddPair("TonemappingExposure", FTonemappingExposure);
    WriteList(object, "Textures", FTextures.get());
    WriteList(object, "Shaders", FShaders.get());
    WriteList(object, "BehaviourRefs", FBehaviourRefs.get());
    if (FExtensions)
        object.AddPair("Extensions", FExtensions->ToJSON());
    WriteList(object, "Materials", FMaterials.get());
    return object;
}

// Missing keys: "Kind", "ShadingModel", "Tonemapping" (also ordinals outside their enumeration),
// the switches and the other numbers give 0 or false, "Opacity" 1 and "ParallaxLevels" 16,
// while missing colours and "SpecPow", "Brightness", "ReflectionPower", "RefractionPower",
// "Metallic", "Roughness" and "AO" keep their values. "ShadingModel" and the five switches are
// read for mkCustom only. Without "UseClipping", clipping is on when the alpha of "Clipping" is
// above 0.
void TMaterialDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    // Supplies the id that the registration below needs. The material registers with the model it
    // was constructed with, not with AModel, which serves the nested reading. Searching the model
    // first prevents a second registration of a material that was constructed with its id.
    TCustomDef::FromJSON(AModel, AValue);
    // The class writes its type name as a second "Type" after the class name.
    const TJSONValue first = AValue.Get("Type");
    const TJSONValue last = AValue.GetLast("Type");
    // Two different nodes mean that a type name was written. With a single "Type", or none, both
    // look-ups give the same node and the type name becomes empty.
    FTypeName = last.Node() != first.Node() ? last.Text() : std::string();
    // The model's reader makes materials without id, so a material registers once its id is
    // known; a layer belongs to its parent alone.
    if (FModel && !Id().empty() && !FIsLayer && FModel->FindMaterialById(Id()) != this)
        FModel->AddMaterial(Id(), this);

    // Read early because both the block below and the adding of layers depend on it. Ordinals 0 to
    // 10 are accepted; 11 falls back to 0, which is mkDefault.
    FKind = static_cast<TMaterialDefKind>(ReadJSONOrdinal(AValue, "Kind", MaterialDefKindCount, 0));
    if (FKind == TMaterialDefKind::mkCustom) {
        FShadingModel =
            static_cast<TZorvaneShadingModel>(ReadJSONOrdinal(AValue, "ShadingModel", ShadingModelCount, 0));
        FUseTexturing = ReadJSONBoolean(AValue, "UseTexturing", false);
        FUseTexture0 = ReadJSONBoolean(AValue, "UseTexture0", false);
        FUseLighting = ReadJSONBoolean(AValue, "UseLighting", false);
        FUseVertexColor = ReadJSONBoolean(AValue, "UseVertexColor", false);
        FUseSpecular = ReadJSONBoolean(AValue, "UseSpecular", false);
    }
    FUseOpacity = ReadJSONBoolean(AValue, "UseOpacity", false);
    FOpacity = static_cast<float>(ReadJSONFloat(AValue, "Opacity", 1));
    FDoubleSided = ReadJSONBoolean(AValue, "DoubleSided", false);
    FDiffuse = ReadJSONColorF(AValue, "Diffuse", FDiffuse);
    FAmbient = ReadJSONColorF(AValue, "Ambient", FAmbient);
    FEmissive = ReadJSONColorF(AValue, "Emissive", FEmissive);
    FSpecular = ReadJSONColorF(AValue, "Specular", FSpecular);
    FSpecPow = static_cast<float>(ReadJSONFloat(AValue, "SpecPow", FSpecPow));
    FBrightness = static_cast<float>(ReadJSONFloat(AValue, "Brightness", FBrightness));
    FReflectionColor = ReadJSONColorF(AValue, "ReflectionColor", FReflectionColor);
    FReflectionPower = static_cast<float>(ReadJSONFloat(AValue, "ReflectionPower", FReflectionPower));
    FUseReflection = ReadJSONBoolean(AValue, "UseReflection", false);
    FRefractionColor = ReadJSONColorF(AValue, "RefractionColor", FRefractionColor);
    FRefractionPower = static_cast<float>(ReadJSONFloat(AValue, "RefractionPower", FRefractionPower));
    FUseRefraction = ReadJSONBoolean(AValue, "UseRefraction", false);
    FMetallic = static_cast<float>(ReadJSONFloat(AValue, "Metallic", FMetallic));
    FRoughness = static_cast<float>(ReadJSONFloat(AValue, "Roughness", FRoughness));
    FAO = static_cast<float>(ReadJSONFloat(AValue, "AO", FAO));
    FClipping = ReadJSONColorF(AValue, "Clipping", FClipping);
    // Needs the clipping colour read just before. Without the key, an alpha of 0.5 turns clipping
    // on and an alpha of 0 leaves it off; an explicit false wins over any alpha.
    FUseClipping = HasJSONKey(AValue, "UseClipping") ? ReadJSONBoolean(AValue, "UseClipping", false) : FClipping.A > 0;
    FUseAlphaCutoff = ReadJSONBoolean(AValue, "UseAlphaCutoff", false);
    FAlphaCutoff = static_cast<float>(ReadJSONFloat(AValue, "AlphaCutoff", 0));
    FParallaxOcclusionMapping = ReadJSONBoolean(AValue, "ParallaxOcclusionMapping", false);
    // A material that is made and not read starts with 0 levels, so the two differ when the key is
    // absent.
    FParallaxLevels = ReadJSONInteger(AValue, "ParallaxLevels", 16);
    FNormalIntensity = static_cast<float>(ReadJSONFloat(AValue, "NormalIntensity", 0));
    FTonemapping = static_cast<TZorvaneTonemapping>(ReadJSONOrdinal(AValue, "Tonemapping", TonemappingCount, 0));
    FTonemappingExposure = static_cast<float>(ReadJSONFloat(AValue, "TonemappingExposure", 0));

    // The layers' list is made by the first layer, for a layered material only.
    ReadOwnedList(AValue, "Textures", AModel, FTextures,
                  [&] { return std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false); });
    ReadOwnedList(AValue, "Shaders", AModel, FShaders, [] { return std::make_unique<TShaderDef>(); });
    ReadOwnedList(AValue, "BehaviourRefs", AModel, FBehaviourRefs, [] { return std::make_unique<TBehaviourRefDef>(); });
    if (const TJSONValue extensions = AValue.Get("Extensions"); extensions.Assigned())
        MakeExtensionList(FExtensions).AppendFromJSON(AModel, extensions);
    // Comes after the kind, as each layer passes the check in AddLayeredMaterial. An empty array
    // adds nothing, so it neither makes a list nor raises for a material of another kind. A layer
    // reads its own layers the same way.
    if (const TJSONValue layers = AValue.Get("Materials"); layers.Assigned())
        ReadList(
            layers, AModel,
            [&] {
                // The empty id keeps the constructor from registering the layer with the model.
                auto layer = std::make_unique<TMaterialDef>(FModel, std::string_view());
                // Has to be set before ReadList calls FromJSON on the layer, which would otherwise
                // register it as soon as its id is known.
                layer->FIsLayer = true;
                return layer;
            },
            [&](std::unique_ptr<TMaterialDef> layer) {
                // The local pointer lets go only after the adding has succeeded. If it raises, the
                // layer is still owned here and gets freed; releasing first would leak it.
                AddLayeredMaterial(layer.get());
                layer.release();
            });
}

} // namespace zorvane
