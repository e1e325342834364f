/*
 * Holds a model in a 3D scene as a tree of nodes built from a definition, and builds, empties,
 * stores and restores that tree. Loads are handed to TZorvaneLoader; the building itself runs in
 * LoadFromDefinition, in an order where later steps need the nodes of earlier ones. Nodes point
 * into the definition, so Clear and BeforeDestruction make them forget it before it is let go.
 * Source, PackageName and AssetsManager decide together where the model comes from, and while a
 * form is read package changes are just noted, for Loaded to settle. The embedded bytes and the
 * texture cache outlive Clear, which is what lets ReloadFromBinaryData rebuild from them.
 */
#include "Zorvane.Model.h"

#include <functional>
#include <type_traits>
#include <utility>

#include "Fmx.Dialogs.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Camera.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Light.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Segment.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

namespace zorvane {

namespace {

// Alpha, red, green and blue from the high byte down: FF, FF, FF, 00, so opaque yellow.
constexpr fmx::TAlphaColor WireframeYellow = 0xFFFFFF00u;
constexpr std::string_view SLoadingModel = "Loading model ...";
constexpr std::string_view SFailedToLoad = "Failed to load model data: ";
constexpr std::string_view SFailedToStore = "Failed to store model data in binary storage: ";

// Signed, to suit the %d of the debug lines: on a 32-bit platform the address 0x80000000 comes out
// as -2147483648.
std::int64_t AddressOf(const void* AObject)
{
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(AObject));
}

// False both for a missing name and for a value that does not convert to T, so callers use AValue
// only after a true answer and otherwise keep the setting they had.
template <class T>
bool TryGetProperty(const TProperties& AProperties, std::string_view AName, T& AValue)
{
    const fmx::TValue* value = AProperties.Find(std::string(AName));
    return value != nullptr && value->TryAsType(AValue);
}

// The value text form of a matrix: its 16 numbers, row by row, in the general number form.
std::string MatrixText(const fmx::TMatrix3D& AMatrix)
{
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i > 0)
            text += ' ';
        // The space goes before each number but the first, so 16 numbers get 15 separators and the
        // text has none at either end.
        text += fmx::FloatToStr(AMatrix.Data()[i]);
    }
    return text;
}

// A component the form being read carries (one the reader made whose Loaded has not run yet) is
// the form's, not the model's: the model, emptied while it is read or as it is loaded, leaves it
// where it is. Nothing the model builds is made by the reader, and a form's component never
// points into the model's definition.
bool CarriedByForm(const fmx::TComponent* AComponent)
{
    return AComponent->IsLoading();
}

// Every engine node in the children tree forgets its definition (the form's nodes have none of it).
void ClearNodeDefinitions(fmx::TFmxObject* AObject)
{
    // A child the form carries is passed over with everything below it, as the walk does not enter
    // it. The object the walk starts from is not tested, so the model itself forgets its
    // definition as well.
    for (fmx::TFmxObject* child : AObject->Children())
        if (!CarriedByForm(child))
            ClearNodeDefinitions(child);
    if (auto* control = dynamic_cast<TZorvaneControl*>(AObject))
        control->SetDef(nullptr);
}

} // namespace

// The properties run their setters, so setting one may empty or load the model. The fields name
// the bare members, with no setter behind them: a copy made field by field leaves FPackage set
// without the registration SetCachedPackage does, which DoDuplicate has to put right.
FMX_IMPLEMENT_CLASS(TZorvaneModel, "Zorvane.Model")
{
    b.Property("AssetsManager", &TZorvaneModel::AssetsManager, &TZorvaneModel::SetAssetsManager);
    b.Property("PackageName", &TZorvaneModel::PackageName, &TZorvaneModel::SetPackageName);
    b.Property("Source", &TZorvaneModel::Source, &TZorvaneModel::SetSource);
    b.Field("FWireframe", &TZorvaneModel::FWireframe);
    b.Field("FWireframeMat", &TZorvaneModel::FWireframeMat);
    b.Field("FInterpolators", &TZorvaneModel::FInterpolators);
    b.Field("FAnimationManager", &TZorvaneModel::FAnimationManager);
    b.Field("FAssetsManager", &TZorvaneModel::FAssetsManager);
    b.Field("FPackage", &TZorvaneModel::FPackage);
    b.Field("FPackageName", &TZorvaneModel::FPackageName);
    b.Field("FSource", &TZorvaneModel::FSource);
}

TZorvaneModel::TZorvaneModel(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

TZorvaneModel::~TZorvaneModel() = default;

// CreateDefaults gives the new model an empty interpolator list, an animation manager and a
// wireframe material. AddInterpolator and FindInterpolator use FInterpolators without testing it,
// so they count on this having run.
void TZorvaneModel::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    FWireframe = false;
    CreateDefaults();
    SetHitTest(false);
}

// The package is left first, so that it does not keep this model among its users. The texture
// cache goes before ForgetModelDefinition, which would otherwise have it copy its bitmaps just
// before it is freed. The definition is released last of the parts, once the nodes have forgotten
// it, and only if there was one.
void TZorvaneModel::BeforeDestruction()
{
    SetCachedPackage(nullptr);
    FBinaryData.reset();
    FTextureCache.reset();
    FreeAnimationManager();
    FreeInterpolators();
    FreeWireframeMaterial();
    if (ForgetModelDefinition())
        ReleaseModelDefOnDestruction(FModelDef);
    TZorvaneMesh::BeforeDestruction();
}

// Null when no definition is held and also when the one held is of another kind. Code that must
// tell the two apart, such as ForgetModelDefinition, asks TZorvaneControl::Def() instead.
TModelDef* TZorvaneModel::Def() const noexcept
{
    return dynamic_cast<TModelDef*>(TZorvaneControl::Def());
}

TModelMetaDef* TZorvaneModel::MetaData() const noexcept
{
    TModelDef* def = Def();
    return def != nullptr ? def->MetaData() : nullptr;
}

// Null without an animation manager or without a current animation, so a caller has to be ready to
// do without a cached frame.
TMeshBufferObject* TZorvaneModel::GetCurrentCachedFrame(TMeshDef* ADef)
{
    if (FAnimationManager == nullptr)
        return nullptr;
    TZorvaneAnimation* current = FAnimationManager->Current();
    return current != nullptr ? current->GetCurrentCachedFrame(ADef) : nullptr;
}

IZorvaneModelAnimation* TZorvaneModel::GetAnimation(TAnimationDef* ADef)
{
    return FAnimationManager != nullptr ? FAnimationManager->GetAnimation(ADef) : nullptr;
}

// Looks at the components the model owns, not at its children: an armature counts wherever it is
// parented, as long as the model is its owner, which LoadArmatures sees to.
std::vector<TZorvaneArmature*> TZorvaneModel::Armatures() const
{
    std::vector<TZorvaneArmature*> result;
    for (fmx::TComponent* component : Components())
        if (auto* armature = dynamic_cast<TZorvaneArmature*>(component))
            result.push_back(armature);
    return result;
}

void TZorvaneModel::Render()
{
    TZorvaneMesh::Render();
}

// --- parts --------------------------------------------------------------------------------------

void TZorvaneModel::ForgetWireframeMaterial()
{
    // Drops the reference and leaves the material alive; FreeWireframeMaterial is the one that
    // frees it.
    FWireframeMat = nullptr;
}

void TZorvaneModel::ForgetInterpolators()
{
    FInterpolatorLinks.Clear();
    FInterpolators.reset();
}

void TZorvaneModel::ForgetAnimationManager()
{
    // Lets the pointer go without freeing. Notification calls this when the manager is already
    // being removed, and a reset here would free it a second time.
    FAnimationManager.release();
}

void TZorvaneModel::FreeAnimationManager()
{
    FAnimationManager.reset();
}

void TZorvaneModel::FreeInterpolators()
{
    // The links go together with the list they serve: they watch the animations whose end removes
    // an entry. The animations are not freed here, as they belong to their owners.
    FInterpolatorLinks.Clear();
    FInterpolators.reset();
}

void TZorvaneModel::FreeWireframeMaterial()
{
    if (fmx::TMaterialSource* material = FWireframeMat.Take())
        material->Free();
}

// A manager that exists is emptied and kept, not replaced, so pointers to it stay good across
// Clear. KeptOnClear spares it for the same reason.
void TZorvaneModel::CreateAnimationManager()
{
    if (FAnimationManager != nullptr) {
        ClearAnimationManager();
        return;
    }
    FAnimationManager.reset(fmx::Create<TZorvaneAnimationManager>(this));
    FAnimationManager->SetSubComponent(true);
}

void TZorvaneModel::ClearAnimationManager()
{
    if (FAnimationManager != nullptr)
        FAnimationManager->Clear();
}

// Unlike the animation manager, the list is thrown away and made anew. It is null between
// FreeInterpolators and this call, and in that gap FindInterpolator must not be used, as it does
// not test for null.
void TZorvaneModel::CreateInterpolators()
{
    if (FInterpolators)
        FreeInterpolators();
    FInterpolators = std::make_unique<TZorvaneInterpolators>();
}

// A material already there is kept with its color. The new one has no owner, so nobody else frees
// it: FreeWireframeMaterial has to, and the walk over the components in Clear does not meet it.
void TZorvaneModel::CreateWireframeMaterial()
{
    if (FWireframeMat != nullptr)
        return;
    auto* material = fmx::Create<fmx::TColorMaterialSource>(nullptr);
    material->SetStored(false);
    material->SetColor(WireframeYellow);
    FWireframeMat = material;
}

// May be run again, as Clear does: the interpolators are replaced, the animation manager is
// emptied, and a wireframe material still held stays as it is. If Clear freed the model's own
// default material, the reference is empty by now and a yellow color material takes its place.
void TZorvaneModel::CreateDefaults()
{
    CreateInterpolators();
    CreateAnimationManager();
    CreateWireframeMaterial();
}

// The manager and its animations are dealt with by ClearAnimationManager, so the walk in Clear
// must pass them by. The classes are looked up by registered name, a name that is not registered
// is skipped, and descendants of the two count as well.
bool TZorvaneModel::KeptOnClear(fmx::TComponent* AComponent) const
{
    if (AComponent == FAnimationManager.get())
        return true;
    for (std::string_view name : {"TZorvaneAnimationManager", "TZorvaneAnimation"})
        if (fmx::TClass kept = fmx::GetClass(name); kept != nullptr && AComponent->InheritsFrom(kept))
            return true;
    return false;
}

// --- ownership of the definition ---------------------------------------------------------------

bool TZorvaneModel::ForgetModelDefinition()
{
    // Answers whether there was a definition to forget, and leaves letting it go to the caller:
    // Clear resets the share, BeforeDestruction goes through ReleaseModelDefOnDestruction. A
    // definition of another kind raises here, before a node or the cache has been touched.
    TCustomDef* current = TZorvaneControl::Def();
    if (current == nullptr)
        return false;
    if (dynamic_cast<TModelDef*>(current) == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The cache may refer to bitmaps of the definition's texture assets (a reload from the
    // embedded bytes reads them after the definition went).
    if (FTextureCache)
        FTextureCache->KeepCopies();
    // The nodes point into the definition: they forget it before it goes.
    ClearNodeDefinitions(this);
    SetDef(nullptr);
    return true;
}

// Empties the model but keeps FSource, FPackageName, FBinaryData, FTextureCache and the package:
// SetSource and ReloadFromBinaryData call this first and then load by what is left.
void TZorvaneModel::Clear()
{
    // The collections are rebuilt once, when the model is empty.
    BuildChildren([this] {
        // First, while the nodes still stand and can be reached through the children tree to
        // forget their definition.
        if (ForgetModelDefinition())
            FModelDef.Reset();
        ClearAnimationManager();
        if (FInterpolators)
            FreeInterpolators();
        // The three calls take CarriedByForm as their test of what to leave in place. Owned
        // components that these calls did not take are freed by the loop below.
        ClearMeshList(CarriedByForm);
        ClearControls(CarriedByForm);
        DeleteChildren(CarriedByForm);
        int i = 0;
        // The index moves on only past a component that stays; a freed one leaves the list and the
        // next slides into its place. With a kept one at 0 and two others behind it, i stays at 1
        // while both go. The count is read anew at each turn, since freeing one component may take
        // others with it.
        while (i < ComponentCount()) {
            fmx::TComponent* component = Components(i);
            if (KeptOnClear(component) || CarriedByForm(component))
                ++i;
            else
                component->Free();
        }
        // These lists hold bare pointers to nodes that were just freed, so they must not outlive
        // them.
        FBuiltCameras.clear();
        FBuiltLights.clear();
        CreateDefaults();
    });
}

// --- building -----------------------------------------------------------------------------------

void TZorvaneModel::LoadFromDefinition(TCustomDef* ADef)
{
    // Null is ignored without a word, while a definition that is not a model's raises.
    if (ADef == nullptr)
        return;
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // As the loader builds a model from a definition handed to it bare (without baking).
    TZorvaneLoader::LoadExistingModelFromDef(this, def, TAnimationCachingFlags());
}

void TZorvaneModel::LoadFromDefinition(TModelDefShare ADef)
{
    // The pointer is taken before the share may be moved into FModelDef, after which ADef is
    // empty. It stays good, as FModelDef then holds the share.
    TModelDef* def = ADef.Get();
    if (def == nullptr)
        return;
    // Building over another model would leave its nodes pointing into a definition nobody frees.
    TCustomDef* held = TZorvaneControl::Def();
    // Given the definition it already shows, the model is neither emptied nor handed the new
    // share; the build below runs over what is there.
    if (held != nullptr && held != def)
        Clear();
    if (held != def)
        FModelDef = std::move(ADef);
    // The order matters. Cameras and lights are built under the model and moved only after the
    // children and armatures exist, since those may be their targets. The properties come last:
    // ShowJoints and JointsColor reach just the armatures already built, and CurrentAnimation
    // needs the animations to be registered.
    BuildChildren([&] {
        SetDef(def);
        // Both names fill in only what is empty, so a name given by a form or by the program is
        // kept.
        if (QualifiedName().empty())
            SetQualifiedName(def->Id());
        if (Name().empty())
            SetName(def->GetQualifiedComponentName());
        def->IncCopyCount();
        LoadCamerasAndLights(def);
        LoadChildrenFromDefinition(def);
        LoadArmatures(def);
        ReparentCamerasAndLights();
        LoadAnimations(def);
        LoadPropertiesFromDefinition(def);
    });
}

void TZorvaneModel::LoadCamerasAndLights(TModelDef* ADef)
{
    // Starting empty makes ReparentCamerasAndLights handle the nodes of this build and no others.
    FBuiltCameras.clear();
    FBuiltLights.clear();
    // A camera or light made with the model as owner would give itself a definition of its own
    // in the model's list being walked here; made without owner it keeps that definition to
    // itself, and the model takes it over afterwards.
    auto adopt = [this](fmx::TControl3D* ANode) {
        // InsertComponent makes the model the owner, SetParent puts the node in the scene under
        // it. The node is kept out of the form, as it is built again from the definition.
        InsertComponent(ANode);
        ANode->SetStored(false);
        ANode->SetParent(this);
    };
    // Each node for a snapshot of the list: loading must not walk a list that may grow.
    const auto build = [&]<class TNode>(const auto* AList, std::vector<fmx::TControl3D*>& ABuilt) {
        if (AList == nullptr)
            return;
        // The type of the list's elements is a smart pointer, and its pointer member type is the
        // bare pointer wanted here: for elements of std::unique_ptr<X> the snapshot is a vector of
        // X*. The const and the reference that decltype(*AList) brings must be stripped first, or
        // value_type could not be named.
        std::vector<typename std::remove_cvref_t<decltype(*AList)>::value_type::pointer> defs;
        for (const auto& def : *AList)
            defs.push_back(def.get());
        for (auto* def : defs) {
            // The holder frees the node if adopt raises. Once the model owns it the holder lets
            // go, and loading starts after that, so a load that raises leaves a node the model
            // still owns and will free.
            fmx::TObjectPtr<TNode> node(fmx::Create<TNode>(nullptr));
            adopt(node.get());
            TNode* built = node.release();
            ABuilt.push_back(built);
            built->LoadFromDefinition(def);
        }
    };
    // The node type appears in no argument and cannot be deduced, so it has to be named through
    // the call operator.
    build.template operator()<TZorvaneCamera>(ADef->Cameras(), FBuiltCameras);
    build.template operator()<TZorvaneLight>(ADef->Lights(), FBuiltLights);
}

void TZorvaneModel::LoadArmatures(TModelDef* ADef)
{
    if (ADef->Armatures() == nullptr)
        return;
    // A snapshot: building may not walk a list that could change under it.
    std::vector<TArmatureDef*> defs;
    for (const auto& def : *ADef->Armatures())
        defs.push_back(def.get());
    for (TArmatureDef* def : defs) {
        // Owned by the model itself, which is what GetFirstArmature, Armatures and the joint
        // setters search by. The armature is already under the model when it loads its definition.
        auto* armature = fmx::Create<TZorvaneArmature>(this);
        armature->SetStored(false);
        armature->SetParent(this);
        armature->LoadFromDefinition(def);
    }
}

void TZorvaneModel::ReparentCamerasAndLights()
{
    // Moves a node from the model to the component that bears the id of the definition above its
    // own: a camera whose definition belongs to one with the id "Turret" goes under the component
    // named "Turret". Without such an owner, or without a 3D control of that name, the node stays
    // under the model.
    auto reparent = [](fmx::TControl3D* ANode, const TTransformDef* ADef) {
        if (ADef == nullptr)
            return;
        const TCustomDef* owner = ADef->GetOwnerRef();
        if (owner == nullptr)
            return;
        if (auto* target = dynamic_cast<fmx::TControl3D*>(fmx::FindGlobalComponent(owner->Id())))
            ANode->SetParent(target);
    };
    // The casts are sound because LoadCamerasAndLights fills this list with cameras alone and the
    // other with lights alone.
    for (fmx::TControl3D* camera : FBuiltCameras)
        reparent(camera, static_cast<TZorvaneCamera*>(camera)->Def());
    for (fmx::TControl3D* light : FBuiltLights)
        reparent(light, static_cast<TZorvaneLight*>(light)->Def());
}

// Without a manager there is nowhere to register an animation, so the definition's animations are
// passed over.
void TZorvaneModel::LoadAnimations(TModelDef* ADef)
{
    if (ADef->Animations() == nullptr || FAnimationManager == nullptr)
        return;
    for (const auto& animation : *ADef->Animations())
        CreateAnimationFromDef(animation.get());
}

fmx::TFmxObject* TZorvaneModel::CreateAnimationFromDef(TAnimationDef* ADef)
{
    if (ADef == nullptr || FAnimationManager == nullptr)
        return nullptr;
    // The holder keeps the new animation until the manager has accepted its id. If the id is
    // taken, the return frees the new one and the caller gets null, the same answer as for a
    // missing definition or manager.
    fmx::TObjectPtr<TZorvaneAnimation> animation(TZorvaneAnimation::CreateEx(FAnimationManager.get()));
    animation->SetParent(this);
    // A taken id keeps the animation registered there; the new one would belong to nobody.
    if (FAnimationManager->AddAnimation(ADef->Id(), animation.get()) != nullptr)
        return nullptr;
    TZorvaneAnimation* added = animation.release();
    // Loaded only after it is registered, so a refused animation costs no loading.
    added->LoadFromAnimationDef(ADef);
    return added;
}

void TZorvaneModel::LoadPropertiesFromDefinition(TTransformDef* ADef)
{
    TZorvaneMesh::LoadPropertiesFromDefinition(ADef);
    // The old material goes in every case. A new one is made only if the wireframe is on and the
    // definition names "Color" or "Default"; otherwise the model is left without one.
    FreeWireframeMaterial();
    const TProperties& p = std::as_const(*ADef).Properties();
    bool flag = false;
    // A property the definition lacks changes nothing, here and below, so FWireframe may still be
    // true from before when the next test reads it.
    if (TryGetProperty(p, "Wireframe", flag))
        FWireframe = flag;
    std::string text;
    if (FWireframe && TryGetProperty(p, "WireframeMaterial", text)) {
        fmx::TAlphaColorF color;
        const bool hasColor = TryGetProperty(p, "WireframeColor", color);
        if (text == "Color") {
            CreateWireframeMaterial();
            // The cast holds because the material was freed above: CreateWireframeMaterial found
            // none and has just made a color material.
            if (hasColor)
                static_cast<fmx::TColorMaterialSource*>(FWireframeMat.Get())->SetColor(color.ToAlphaColor());
        } else if (text == "Default") {
            // This one is owned by the model and is also its child, unlike the color material, so
            // Clear frees it along with the other nodes.
            auto* material = fmx::Create<TZorvaneDefaultMaterialSource>(this);
            material->SetParent(this);
            FWireframeMat = material;
            if (hasColor)
                material->SetDiffuse(color.ToAlphaColor());
        }
    }
    if (TryGetProperty(p, "ShowJoints", flag))
        SetShowJoints(flag);
    fmx::TAlphaColorF jointsColor;
    if (TryGetProperty(p, "JointsColor", jointsColor))
        SetJointsColor(jointsColor.ToAlphaColor());
    // The definition's manager counts only if none is set. It is looked for by name among the
    // owner's components, and failing that a deep search under the owner takes a component that
    // can act as an assets manager, whatever its name.
    if (FAssetsManager == nullptr && TryGetProperty(p, "AssetsManager", text) && Owner() != nullptr) {
        fmx::TComponent* manager = Owner()->FindComponent(text);
        if (manager == nullptr)
            manager = FindComponentDeepSearchByFilter(Owner(), [](fmx::TComponent* AComponent) {
                return dynamic_cast<IZorvaneModelAssetsManager*>(AComponent) != nullptr;
            });
        if (manager != nullptr)
            SetAssetsManager(manager);
    }
    // Written straight to the fields, here and for Source: the setters would empty or reload the
    // model that is being built at this moment.
    if (TryGetProperty(p, "PackageName", text))
        FPackageName = text;
    if (TryGetProperty(p, "Source", text))
        FSource = text;
    // PlayAnimation finds its target in the manager, so this needs LoadAnimations to have run.
    if (TryGetProperty(p, "CurrentAnimation", text))
        SetCurrentAnimation(text);
}

// The counterpart of LoadPropertiesFromDefinition: keys and value types must match what is read
// there. The base stores its part before the kind of definition is checked, so a wrong kind raises
// with that part already written.
void TZorvaneModel::StoreToDefinition(TCustomDef* ADef)
{
    TZorvaneMesh::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    if (FTextureCache)
        def->ApplyBitmapCache(FTextureCache.get());
    TProperties& p = def->Properties();
    p.AddOrSetValue("Wireframe", fmx::TValue::From(FWireframe));
    // With a material of neither kind, or none, the two wireframe keys are not written, and values
    // the definition already had for them remain.
    if (auto* color = dynamic_cast<fmx::TColorMaterialSource*>(FWireframeMat.Get())) {
        p.AddOrSetValue("WireframeMaterial", fmx::TValue::FromString("Color"));
        p.AddOrSetValue("WireframeColor", fmx::TValue::From(fmx::TAlphaColorF::Create(color->Color())));
    } else if (auto* material = dynamic_cast<TZorvaneDefaultMaterialSource*>(FWireframeMat.Get())) {
        p.AddOrSetValue("WireframeMaterial", fmx::TValue::FromString("Default"));
        p.AddOrSetValue("WireframeColor", fmx::TValue::From(material->DiffuseF()));
    }
    p.AddOrSetValue("ShowJoints", fmx::TValue::From(ShowJoints()));
    p.AddOrSetValue("JointsColor", fmx::TValue::From(fmx::TAlphaColorF::Create(JointsColor())));
    if (FAnimationManager != nullptr)
        p.AddOrSetValue("AnimationManager", fmx::TValue::FromString(FAnimationManager->Name()));
    p.AddOrSetValue("CurrentAnimation", fmx::TValue::FromString(CurrentAnimation()));
    if (FAssetsManager != nullptr)
        p.AddOrSetValue("AssetsManager", fmx::TValue::FromString(FAssetsManager->Name()));
    p.AddOrSetValue("PackageName", fmx::TValue::FromString(FPackageName));
    p.AddOrSetValue("Source", fmx::TValue::FromString(FSource));
}

// An empty text stands for no manager as well as for no current animation, and StoreToDefinition
// writes it out as it is.
std::string TZorvaneModel::CurrentAnimation() const
{
    if (FAnimationManager == nullptr)
        return {};
    TZorvaneAnimation* current = FAnimationManager->Current();
    return current != nullptr ? current->Id() : std::string();
}

// Without animations the call is dropped: the id is not remembered for animations that are added
// later.
void TZorvaneModel::SetCurrentAnimation(const std::string& AId)
{
    if (FAnimationManager != nullptr && !FAnimationManager->Animations().IsEmpty())
        FAnimationManager->PlayAnimation(AId);
}

// --- embedded bytes ------------------------------------------------------------------------------

void TZorvaneModel::UpdateBinaryData()
{
    // What gets written is the definition, not the nodes on show, so without one the bytes stay as
    // they were.
    TModelDef* def = Def();
    if (def == nullptr)
        return;
    if (!FTextureCache)
        FTextureCache.reset(fmx::Create<TZorvaneBitmapCache>(this));
    def->RequestBitmapCache(FTextureCache.get());
    // The cache is kept across reloads, its bitmaps' owners are not: it holds copies.
    FTextureCache->KeepCopies();
    fmx::TObjectPtr<TZorvaneZ3DExporter> exporter(fmx::Create<TZorvaneZ3DExporter>());
    exporter->SetFormat(TZorvaneZ3DFormat::BSONFormat);
    exporter->SetBeautified(false);
    exporter->SetZipped(true);
    // Read back from memory, by ReloadFromBinaryData.
    exporter->SetReadInPlace(true);
    // A model the writer refuses keeps the bytes it had.
    fmx::TMemoryStream written;
    exporter->SaveToStream(def, written);
    if (!FBinaryData)
        FBinaryData = std::make_unique<fmx::TMemoryStream>();
    FBinaryData->Clear();
    // Writing left the position at the end, so the stream is rewound before the copy. The copy is
    // rewound as well, ready for the next reader.
    written.SetPosition(0);
    FBinaryData->CopyFrom(written, written.Size());
    FBinaryData->SetPosition(0);
    // Reached only when the bytes hold the model. If the writer raises, an earlier error stays,
    // and the caller decides what to record.
    FStoreError.clear();
}

// Takes in the whole stream from its start, wherever it stood. Null or an empty stream leaves the
// model with empty bytes, but the nodes on show are not cleared.
void TZorvaneModel::SetBinaryData(fmx::TStream* AStream)
{
    FStoreError.clear();
    if (!FBinaryData)
        FBinaryData = std::make_unique<fmx::TMemoryStream>();
    FBinaryData->Clear();
    if (AStream == nullptr || AStream->Size() == 0)
        return;
    const std::int64_t position = AStream->Position();
    // Puts the caller's position back on leaving, even if the copy raises.
    const fmx::TFinally restore([&] { AStream->SetPosition(position); });
    AStream->SetPosition(0);
    FBinaryData->CopyFrom(*AStream, AStream->Size());
    FBinaryData->SetPosition(0);
    // The reload needs the source for its load options. Without one the bytes are just kept, and
    // SetSource may find them later; they survive there only if the source it is given equals the
    // one held.
    if (!FSource.empty())
        ReloadFromBinaryData();
}

void TZorvaneModel::ReloadFromBinaryData()
{
    // Comes before the test for bytes, so a call without bytes still leaves an empty model. Clear
    // spares the bytes and the texture cache used below.
    Clear();
    if (!FBinaryData || FBinaryData->Size() == 0)
        return;
    FBinaryData->SetPosition(0);
    // The extension tells the loader the format, as UpdateBinaryData writes the bytes with the Z3D
    // exporter. The source gives the name.
    TZorvaneLoadOptions options(FSource, ".z3d");
    options.BitmapCache = FTextureCache.get();
    LoadFromStream(FBinaryData.get(), options);
}

void TZorvaneModel::DefineProperties(fmx::TFiler& Filer)
{
    TZorvaneMesh::DefineProperties(Filer);
    // Declared ahead of BinaryData so that the form carries the pictures first: reading the bytes
    // rebuilds the model at once, and that load takes its bitmaps from this cache.
    Filer.DefineProperty(
        "TextureCache",
        [this](fmx::TReader& Reader) {
            // A model read from a form has no cache yet, and the collection needs an object to be
            // read into.
            if (!FTextureCache)
                FTextureCache.reset(fmx::Create<TZorvaneBitmapCache>(this));
            Reader.ReadCollection(*FTextureCache);
        },
        [this](fmx::TWriter& Writer) { Writer.WriteCollection(*FTextureCache); }, FTextureCache != nullptr);
    // The reader reloads even when the source is empty, unlike SetBinaryData. The last argument,
    // which says whether there is something to write, is true after a failed store too: the writer
    // then runs and raises, where a plain size test would skip the property in silence.
    Filer.DefineBinaryProperty(
        "BinaryData",
        [this](fmx::TStream& AStream) {
            FStoreError.clear();
            if (!FBinaryData)
                FBinaryData = std::make_unique<fmx::TMemoryStream>();
            FBinaryData->Clear();
            AStream.SetPosition(0);
            FBinaryData->CopyFrom(AStream, AStream.Size());
            FBinaryData->SetPosition(0);
            ReloadFromBinaryData();
        },
        [this](fmx::TStream& AStream) {
            // The model shown is not what the bytes hold: a form written without it would be
            // read back without its model.
            if (StoreFailed())
                throw fmx::Exception(std::string(SFailedToStore) + FStoreError);
            FBinaryData->SetPosition(0);
            AStream.CopyFrom(*FBinaryData, FBinaryData->Size());
            FBinaryData->SetPosition(0);
        },
        StoreFailed() || (FBinaryData != nullptr && FBinaryData->Size() > 0));
}

// --- Source, package and assets manager ----------------------------------------------------------

void TZorvaneModel::SetSource(const std::string& AValue)
{
    // A new attempt begins, so an error from the last store must no longer block writing the form.
    FStoreError.clear();
    Clear();
    // Bytes and pictures belong to the source they were made from. Setting the same source again
    // keeps them, and the model is then rebuilt from them without going back to the file; a
    // different source drops both.
    if (AValue != FSource) {
        FBinaryData.reset();
        FTextureCache.reset();
    }
    FSource = AValue;
    // Without a package the embedded bytes win over the file. While a form is being read the file
    // is left alone, since the reader of BinaryData rebuilds the model when it comes to the bytes.
    if (FPackageName.empty()) {
        if (FBinaryData && FBinaryData->Size() > 0)
            ReloadFromBinaryData();
        else if (!IsReading() && !FSource.empty())
            LoadFromSource();
        return;
    }
    // The manager may still be missing at this point of reading the form, so the load is put off:
    // Loaded sees the flag and comes back here.
    if (IsLoading()) {
        FPackageChanged = true;
        return;
    }
    if (FAssetsManager == nullptr || FSource.empty())
        return;
    // Clear has already let the definition go, so this yields the package cached or the one found
    // by name and manager.
    TZorvaneAssetsPackage* package = Package();
    if (package == nullptr)
        return;
    TZorvaneLoadOptions options(FSource, package);
    options.FileInfo.StrictFilename = true;
    options.FileInfo.Ext = ".z3d";
    // The package's read and the assets the model's read adds raise the package's events, whose
    // handlers may free the package, its manager or the form (this model with it): the model's
    // read ends there, and nothing of this model is touched after.
    try {
        // An asset the package already holds goes to the loader with the options. Only when there
        // is none, and only in the designer, is the user asked for load options.
        options.Asset = dynamic_cast<IZorvaneAsset*>(TZorvaneLoader::FindExistingAssetInPackage(options));
        if (options.Asset == nullptr && IsDesigning())
            options = TLoadOptionsForm::Execute(options);
        LoadFromFile(options);
    } catch (const EZorvanePackageFreed&) {
    }
}

void TZorvaneModel::LoadFromSource()
{
    TZorvaneLoadOptions options(FSource);
    options.FileInfo.StrictFilename = true;
    if (IsDesigning())
        options = TLoadOptionsForm::Execute(options);
    // The load runs inside the progress form's callback, and its errors are caught there, so they
    // do not leave this method. The options are captured by value, so the callback has its own
    // copy.
    TProgressForm::Open(std::string(SLoadingModel), [this, options](TProgressForm*) {
        try {
            LoadFromFile(options);
        } catch (const fmx::Exception& e) {
            const std::string text = std::string(SFailedToLoad) + e.Message();
            // Without anyone at the screen the log is where a failed load shows.
            fmx::Log::d(text);
            fmx::ShowMessage(text);
        }
    });
    // Without a definition there is nothing to embed, as after a load that failed before it set
    // one.
    if (Def() == nullptr)
        return;
    try {
        UpdateBinaryData();
    } catch (const fmx::Exception& e) {
        const std::string text = std::string(SFailedToStore) + e.Message();
        // The model stays on screen though its bytes could not be made. The text kept here makes
        // the BinaryData writer raise it when the form is saved.
        FStoreError = e.Message();
        fmx::Log::d(text);
        fmx::ShowMessage(text);
    }
}

// The package the shown definition belongs to goes before the one that name and manager lead to,
// and it replaces the cached one. Code that wants the newly chosen package calls ResolvePackage
// instead.
TZorvaneAssetsPackage* TZorvaneModel::Package()
{
    if (TModelDef* def = Def())
        if (auto* package = dynamic_cast<TZorvaneAssetsPackage*>(def->Package()))
            SetCachedPackage(package);
    return ResolvePackage();
}

TZorvaneAssetsPackage* TZorvaneModel::ResolvePackage()
{
    // A cached package is returned without a look at name or manager. Whoever changes either must
    // first call SetCachedPackage(nullptr), as both setters do, or the old package is found again.
    if (FPackage != nullptr || FAssetsManager == nullptr || FPackageName.empty())
        return FPackage;
    if (auto* manager = dynamic_cast<IZorvaneModelAssetsManager*>(FAssetsManager.Get()))
        SetCachedPackage(manager->GetPackage(FPackageName));
    return FPackage;
}

// Keeps the rule that the model is registered as a user with the package in FPackage and with no
// other. That registration is what brings PackageFreeing, so FPackage should not be set to a live
// package in another way.
void TZorvaneModel::SetCachedPackage(TZorvaneAssetsPackage* APackage)
{
    if (APackage == FPackage)
        return;
    if (FPackage != nullptr)
        FPackage->RemovePackageUser(this);
    FPackage = APackage;
    if (FPackage != nullptr)
        FPackage->AddPackageUser(this);
}

// Sets the field directly because SetCachedPackage would call RemovePackageUser on a package that
// is being freed. The package name and the nodes stay.
void TZorvaneModel::PackageFreeing(TZorvaneAssetsPackage* APackage) noexcept
{
    // The package empties its list of users itself.
    if (APackage == FPackage)
        FPackage = nullptr;
}

void TZorvaneModel::ReloadAfterPackageChange()
{
    // By the new name or manager: the package of the definition shown so far would bring that
    // definition back whatever was chosen.
    TZorvaneAssetsPackage* package = ResolvePackage();
    // Setting the same source again is the reload: SetSource empties the model, keeps its bytes
    // and loads from the package. A package without a source leaves the model as it is, and no
    // package at all empties it.
    if (FAssetsManager != nullptr && package != nullptr && !FSource.empty())
        SetSource(std::string(FSource));
    else if (package == nullptr)
        Clear();
}

void TZorvaneModel::SetAssetsManager(fmx::TComponent* AValue)
{
    // Checked before anything changes, so a component of the wrong kind leaves manager, package
    // and model as they were.
    if (AValue != nullptr && dynamic_cast<IZorvaneModelAssetsManager*>(AValue) == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // Taking the manager away takes the package name along, as the name means nothing without it,
    // and the model is emptied, not reloaded.
    if (FAssetsManager != nullptr && AValue == nullptr) {
        FAssetsManager = nullptr;
        FPackageName.clear();
        SetCachedPackage(nullptr);
        PackageChanged(false);
        return;
    }
    if (AValue == FAssetsManager)
        return;
    // The old manager's package must go first, or ResolvePackage would return it and not ask the
    // new manager.
    SetCachedPackage(nullptr);
    FAssetsManager = AValue;
    PackageChanged(true);
}

void TZorvaneModel::SetPackageName(const std::string& AValue)
{
    // Taking a name away empties the model. Otherwise the package is looked up afresh, even for
    // the name already set, so giving the same name again reloads the model.
    if (!FPackageName.empty() && AValue.empty()) {
        SetCachedPackage(nullptr);
        FPackageName.clear();
        PackageChanged(false);
        return;
    }
    SetCachedPackage(nullptr);
    FPackageName = AValue;
    PackageChanged(true);
}

void TZorvaneModel::PackageChanged(bool AReload)
{
    // A model read with its form shows what the form's last line for each of the three says,
    // once the whole form stands (Loaded): the assets manager, a reference, is set only once
    // every line was read, after the model's own children.
    if (IsLoading()) {
        // Finds and registers with the package early if the manager is already known. If it is
        // not, this does nothing, and Loaded tries again.
        if (AReload)
            ResolvePackage();
        FPackageChanged = true;
        return;
    }
    if (AReload)
        ReloadAfterPackageChange();
    else
        Clear();
}

void TZorvaneModel::Loaded()
{
    // The base goes first: while the model still counts as loading, SetSource would put the load
    // off again and the reload below would do nothing.
    TZorvaneMesh::Loaded();
    // Reads and resets the flag in one step, so that a further call of Loaded does not reload the
    // model.
    if (!std::exchange(FPackageChanged, false))
        return;
    // Restored from its embedded bytes when it names no package; a package's model is loaded
    // now (or the model is emptied when there is no such package), the form's own children
    // staying with it. Still part of reading the form: its package's file is read, and what
    // the model brings into the package waits there for the program's save. A model the
    // package no longer holds (nor its file) leaves the model empty, not the form unread: the
    // scene opens without its nodes, and the log says why.
    const TFilesUntouched untouched;
    if (FPackageName.empty()) {
        // With no name to go by, a package can still turn up through the definition or the cached
        // pointer; a model that came that way is emptied.
        if (Package() != nullptr)
            Clear();
        return;
    }
    try {
        ReloadAfterPackageChange();
    } catch (const fmx::Exception& e) {
        fmx::Log::d(std::string(SFailedToLoad) + e.Message());
        Clear();
    }
}

void TZorvaneModel::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    TZorvaneMesh::Notification(AComponent, Operation);
    if (Operation != fmx::TOperation::opRemove)
        return;
    // The wireframe material, the interpolators and the assets manager clear themselves
    // (TComponentRef) and their callbacks do the rest.
    if (AComponent == FAnimationManager.get())
        ForgetAnimationManager();
    // Runs at the removal of whatever component is announced, not just of the manager, so it has
    // to be cheap and must put up with a model that has no package.
    CheckManagerPackage();
}

// If the name now leads to a package other than the cached one, or to one while none is cached,
// both the name and the cached package are dropped; the nodes stay. If the manager has no package
// of that name, nothing changes.
void TZorvaneModel::CheckManagerPackage()
{
    if (FPackageName.empty() || FAssetsManager == nullptr)
        return;
    if (auto* manager = dynamic_cast<IZorvaneModelAssetsManager*>(FAssetsManager.Get())) {
        TZorvaneAssetsPackage* package = manager->GetPackage(FPackageName);
        if (package != nullptr && package != FPackage) {
            SetCachedPackage(nullptr);
            FPackageName.clear();
        }
    }
}

// Gives up package and name, as SetAssetsManager(nullptr) does, but does not empty the model: what
// is on show stays.
void TZorvaneModel::AssetsManagerFreed()
{
    SetCachedPackage(nullptr);
    FPackageName.clear();
}

void TZorvaneModel::InterpolatorFreed(const fmx::TAnimation* AGone)
{
    if (FInterpolators) {
        // The names are gathered first because removing an entry inside the loop would disturb the
        // walk over the list. One animation may stand under several names, and all of them go.
        std::vector<std::string> gone;
        for (const auto& [name, interpolator] : *FInterpolators)
            if (interpolator == AGone)
                gone.push_back(name);
        for (const std::string& name : gone)
            FInterpolators->Remove(name);
    }
    CheckManagerPackage();
}

void TZorvaneModel::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator)
{
    TZorvaneMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TZorvaneModel*>(ASource);
    if (source == nullptr)
        return;
    // The clone shares its source's definition, so that neither frees it while the other still
    // draws from it.
    if (source->FModelDef && TZorvaneControl::Def() == source->FModelDef.Get())
        FModelDef = source->FModelDef;
    // Set directly, as SetAssetsManager would go on to reload or empty the copy that was just
    // made.
    if (source->FAssetsManager != nullptr)
        FAssetsManager = source->FAssetsManager.Get();
    // With the source's package still in the field, SetCachedPackage would take it for the current
    // one and return without registering the copy, or would sign the copy off from a package it
    // never joined.
    FPackage = nullptr; // a copied field is no registration with the package
    SetCachedPackage(source->Package());
    // The name comes from the package itself, not from the source's property, so that name and
    // cached package agree. Without a package it is empty.
    FPackageName = FPackage != nullptr ? FPackage->DisplayName() : std::string();
    // The embedded bytes and the pictures are what the form keeps of the model (the nodes built
    // from them are not stored): the copy carries them, so that its form restores it as the
    // original's does. Nothing is reloaded: the copy has its nodes already.
    if (source->FBinaryData) {
        FBinaryData = std::make_unique<fmx::TMemoryStream>();
        // Copying moves the source's stream, so it is rewound before and after; both streams end
        // at 0, ready to be read.
        source->FBinaryData->SetPosition(0);
        FBinaryData->CopyFrom(*source->FBinaryData, source->FBinaryData->Size());
        source->FBinaryData->SetPosition(0);
        FBinaryData->SetPosition(0);
    }
    if (source->FTextureCache) {
        FTextureCache.reset(fmx::Create<TZorvaneBitmapCache>(this));
        // An entry's Assign gives the picture alone: the file name it is found by goes along.
        for (int i = 0; i < source->FTextureCache->Count(); ++i) {
            TZorvaneBitmapCacheEntry* entry = FTextureCache->AddEntry();
            entry->SetFilename(source->FTextureCache->Entries(i)->Filename());
            entry->Assign(source->FTextureCache->Entries(i));
        }
    }
}

// --- loading -------------------------------------------------------------------------------------

void TZorvaneModel::LoadFromFile(IZorvaneAssetsPackage* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching)
{
    // Fills this very model, as do the three methods below. The LoadNewModel functions further
    // down have the loader make a model for an owner.
    TZorvaneLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
}

void TZorvaneModel::LoadFromFile(const TZorvaneLoadOptions& AOptions)
{
    TZorvaneLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TZorvaneModel::LoadFromStream(IZorvaneAssetsPackage* APackage, fmx::TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching)
{
    TZorvaneLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
}

void TZorvaneModel::LoadFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions)
{
    TZorvaneLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

namespace {

// The loader answers with an interface, so the way to the class leads through its component. Null
// means that no model came back or that its component is of another class.
TZorvaneModel* AsModel(IZorvaneModelComponent* AModel)
{
    return AModel != nullptr ? dynamic_cast<TZorvaneModel*>(AModel->AsComponent()) : nullptr;
}

} // namespace

TZorvaneModel* TZorvaneModel::LoadNewModelFromFile(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return AsModel(TZorvaneLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching));
}

TZorvaneModel* TZorvaneModel::LoadNewModelFromFile(fmx::TComponent* AOwner, const TZorvaneLoadOptions& AOptions)
{
    return AsModel(TZorvaneLoader::LoadUndefinedModelFromFile(AOwner, AOptions));
}

TZorvaneModel* TZorvaneModel::LoadNewModelFromStream(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                     fmx::TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching)
{
    return AsModel(TZorvaneLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching));
}

TZorvaneModel* TZorvaneModel::LoadNewModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                     const TZorvaneLoadOptions& AOptions)
{
    return AsModel(TZorvaneLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions));
}

TZorvaneModel* TZorvaneModel::LoadNewModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                  TAnimationCachingFlags ACaching)
{
    return AsModel(TZorvaneLoader::LoadModelFromDef(AOwner, ADef, ACaching));
}

TZorvaneModel* TZorvaneModel::LoadNewModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                  const TZorvaneLoadOptions& AOptions)
{
    return AsModel(TZorvaneLoader::LoadModelFromDef(AOwner, ADef, AOptions));
}

// --- animations ----------------------------------------------------------------------------------

fmx::TFmxObject* TZorvaneModel::AddAnimationDef(std::unique_ptr<TAnimationDef> ADef, TAnimationCachingFlags ACaching)
{
    // Without a model definition the animation has nowhere to live: ADef is freed on return and
    // the caller gets null.
    TModelDef* model = Def();
    if (!ADef || model == nullptr)
        return nullptr;
    // From here on the model's definition owns the animation and ADef is empty, so the steps below
    // use the returned pointer.
    TAnimationDef* animation = model->AddAnimation(std::move(ADef));
    fmx::TFmxObject* result = CreateAnimationFromDef(animation);
    // Caching is done only when asked for and not done yet. It does not depend on the result: if
    // the id was taken in the manager, the caller gets null, but the definition has been added and
    // is cached all the same.
    if (!ACaching.IsEmpty() && !animation->IsCached())
        model->CacheAnimations({fmx::TValue::FromString(animation->Id())}, ACaching, this);
    return result;
}

fmx::TFmxObject* TZorvaneModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return AddAnimationDef(TZorvaneLoader::LoadUndefinedAnimationDefFromFile(this, AFilename), ACaching);
}

fmx::TFmxObject* TZorvaneModel::AddAnimationFromStream(fmx::TStream* AStream, const std::string& AFileName,
                                                       TAnimationCachingFlags ACaching)
{
    return AddAnimationDef(TZorvaneLoader::LoadUndefinedAnimationDefFromStream(this, AStream, AFileName), ACaching);
}

// --- interpolators and searches ------------------------------------------------------------------

void TZorvaneModel::AddInterpolator(const std::string& AName, fmx::TAnimation* AInterpolator)
{
    // Raises before anything has changed, so the interpolator registered under that name stays in
    // use.
    if (FInterpolators->ContainsKey(AName))
        throw fmx::Exception(fmx::Format("interpolator %s already exists in %s", AName, QualifiedName()));
    FInterpolators->Add(AName, AInterpolator);
    // The key animations belong to their owners: an entry goes with its animation.
    FInterpolatorLinks.Include(AInterpolator);
}

fmx::TAnimation* TZorvaneModel::FindInterpolator(const std::string& AName) const
{
    // The list answers with the place of its entry, null if there is none, hence the second step
    // to reach the animation itself.
    fmx::TAnimation* const* found = FInterpolators->Find(AName);
    return found != nullptr ? *found : nullptr;
}

fmx::TAnimation* TZorvaneModel::FindInterpolatorByDef(const TCustomDef* ADef) const
{
    // Compares definitions by address, not by id, and passes over animations that are not key
    // animations. A null ADef would match a key animation without a definition, which is why
    // FindControlByDefDeepSearch tests for null before it calls this.
    for (const auto& [name, interpolator] : *FInterpolators)
        if (auto* keyed = dynamic_cast<TPropertyKeyAnimation*>(interpolator); keyed != nullptr && keyed->Def() == ADef)
            return interpolator;
    return nullptr;
}

fmx::TFmxObject* TZorvaneModel::FindControlByDeepSearch(const std::string& AName) const
{
    // An interpolator hides a control of the same name here, whereas FindControlsByDeepSearch
    // collects both.
    if (fmx::TAnimation* interpolator = FindInterpolator(AName))
        return interpolator;
    return TZorvaneMesh::FindControlByDeepSearch(AName);
}

fmx::TFmxObject* TZorvaneModel::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
    if (ADef != nullptr)
        if (fmx::TAnimation* interpolator = FindInterpolatorByDef(ADef))
            return interpolator;
    return TZorvaneMesh::FindControlByDefDeepSearch(ADef);
}

void TZorvaneModel::FindControlsByDeepSearch(const std::string& AName,
                                             fmx::TOrderedDictionary<fmx::TComponent*, bool>* AResult) const
{
    // An empty name finds nothing and returns before the list is checked, so a missing list raises
    // only for a real name.
    if (AName.empty())
        return;
    if (AResult == nullptr)
        throw fmx::Exception("result list not assigned");
    if (fmx::TAnimation* interpolator = FindInterpolator(AName))
        AResult->Add(interpolator, false);
    TZorvaneMesh::FindControlsByDeepSearch(AName, AResult);
}

void TZorvaneModel::ResolvingSegment(const std::string& AId, TZorvaneTransform* AObj)
{
    // The segment is found by a fixed ending: for the id "Hip" it is the node named "Hip_Seg". Its
    // contents move to AObj and the emptied segment is freed. If either is missing, nothing
    // happens.
    auto* segment = dynamic_cast<TZorvaneSegment*>(FindControlByDeepSearch(AId + "_Seg"));
    if (segment == nullptr || AObj == nullptr)
        return;
    // Backwards, since a component that moves leaves the segment's list: the ones still to come
    // keep their index, where a forward walk would skip every other one.
    for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
        fmx::TComponent* component = segment->Components(i);
        if (auto* node = dynamic_cast<TZorvaneControl*>(component)) {
            segment->MoveControlTo(node, AObj);
        } else {
            // The owner changes along with the parent. A component still owned by the segment
            // would be freed with it below.
            AObj->InsertComponent(component);
            if (auto* object = dynamic_cast<fmx::TFmxObject*>(component))
                object->SetParent(AObj);
        }
    }
    // The parent drops the segment from its controls before the free, so that it is not left with
    // a pointer to a node that is gone.
    if (auto* parent = dynamic_cast<TZorvaneControl*>(segment->Parent()))
        parent->RemoveControl(static_cast<TZorvaneControl*>(segment));
    segment->Free();
}

// --- armatures -----------------------------------------------------------------------------------

TZorvaneArmature* TZorvaneModel::GetFirstArmature() const
{
    for (fmx::TComponent* component : Components())
        if (auto* armature = dynamic_cast<TZorvaneArmature*>(component))
            return armature;
    return nullptr;
}

bool TZorvaneModel::ShowJoints() const
{
    // Reads the first armature, while SetShowJoints writes to each one the model owns, so after a
    // set the answer holds for them all. Without an armature it is false, and setting has no
    // effect.
    auto* armature = GetFirstArmature();
    return armature != nullptr && armature->ShowJoints();
}

void TZorvaneModel::SetShowJoints(bool AValue)
{
    for (fmx::TComponent* component : Components())
        if (auto* armature = dynamic_cast<TZorvaneArmature*>(component))
            armature->SetShowJoints(AValue);
}

fmx::TAlphaColor TZorvaneModel::JointsColor() const
{
    auto* armature = GetFirstArmature();
    // Without an armature the color is 0, and StoreToDefinition writes that value out as it is.
    return armature != nullptr ? armature->JointsRenderColor() : 0;
}

void TZorvaneModel::SetJointsColor(fmx::TAlphaColor AValue)
{
    for (fmx::TComponent* component : Components())
        if (auto* armature = dynamic_cast<TZorvaneArmature*>(component))
            armature->SetJointsRenderColor(AValue);
}

// --- debug output --------------------------------------------------------------------------------

void TZorvaneModel::DebugOutLine(fmx::TComponent* AObject, const std::string& AIndent, bool AWithMatrix)
{
    // The matrix is added only when asked for and when the object is a 3D control. Others, such as
    // an animation, get the short line.
    if (auto* control = AWithMatrix ? dynamic_cast<fmx::TControl3D*>(AObject) : nullptr)
        fmx::Log::d(fmx::Format("%s[%d]%s (%s) [%s]", AIndent, AddressOf(AObject), AObject->Name(),
                                std::string(AObject->ClassName()), MatrixText(control->AbsoluteMatrix())));
    else
        fmx::Log::d(fmx::Format("%s[%d]%s (%s)", AIndent, AddressOf(AObject), AObject->Name(),
                                std::string(AObject->ClassName())));
}

void TZorvaneModel::DebugOut(bool ACompHierarchy)
{
    // A lambda cannot call itself by name, so it is kept in a std::function that it captures by
    // reference.
    const std::function<void(fmx::TComponent*, const std::string&)> walk = [&](fmx::TComponent* AObject,
                                                                               const std::string& AIndent) {
        DebugOutLine(AObject, AIndent, !ACompHierarchy);
        const std::string deeper = AIndent + "    ";
        // Two different trees: by ownership, without matrices, or by parent and child, with them.
        // The joints and meshes of a model may stand in different places in the two. Lists are
        // copied before they are walked, and each level adds four spaces, so a grandchild's line
        // starts with eight.
        if (ACompHierarchy) {
            for (fmx::TComponent* component : std::vector<fmx::TComponent*>(AObject->Components()))
                walk(component, deeper);
        } else if (auto* object = dynamic_cast<fmx::TFmxObject*>(AObject)) {
            for (fmx::TFmxObject* child : std::vector<fmx::TFmxObject*>(object->Children()))
                walk(child, deeper);
        }
    };
    walk(this, "");
}

} // namespace zorvane
