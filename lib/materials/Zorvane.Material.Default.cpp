/*
 * Builds, selects and feeds the shader program of a configurable material, and holds the component
 * that users set it up through. A switch setter changes defines in the vertex and fragment
 * builders and calls SwitchChanged, which leads to DoChange unless the source takes the change
 * over; that prints both texts and marks the program stale. The next DoApply registers the
 * shaders, picks a variant by the draw's lights, shininess, clipping, translucency and fog, fills
 * one uniform record and pushes it. The source component supplies pass inputs, user code and
 * behaviours, and invalidates the binding when an input changes.
 */
#include "Zorvane.Material.Default.h"

#include "Fmx.Context3D.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Messaging.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Default.GLSL.h"
#include "Zorvane.Material.Default.GLSL.Library.h"
#include "Zorvane.Material.Default.Programs.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Utils.Math.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace zorvane {

namespace {

// The pool textures declared as one sampler array: member n's name, and the array's where it is
// declared with n members.
constexpr std::string_view SPoolTextureMember = "PoolTexture[%d]";

// The stopwatch's time stamp in seconds.
double TimeStamp()
{
    return static_cast<double>(fmx::TStopwatch::GetTimeStamp()) / static_cast<double>(fmx::TStopwatch::Frequency);
}

// Materials drawing with each pair of shaders. Materials that print the same texts share the
// shaders and so the program; the program leaves the process's list when the last of them
// lets go of the pair (it would otherwise keep a block address into a freed material).
using TShaderPair = std::pair<const fmx::TContextShader*, const fmx::TContextShader*>;
std::map<TShaderPair, std::int32_t>& ProgramUsers()
{
    // The map is allocated once and not deleted, so a material destroyed during static teardown
    // can still count itself out.
    static auto* users = new std::map<TShaderPair, std::int32_t>();
    return *users;
}

// One user fewer for a pair of shaders; the last takes the program out of the list.
void LetGoOf(const TZorvaneGLSLProgram& AShaders)
{
    // An empty program has no count. ReleaseShaders gets here with one when the material registers
    // for the first time or was released before.
    if (!AShaders)
        return;
    auto& users = ProgramUsers();
    const auto users_ = users.find({AShaders.VertexShader.get(), AShaders.PixelShader.get()});
    // With two users the first call takes the count from 2 to 1 and the program stays; the second
    // reaches 0, drops the entry and removes the program. The keys are raw pointers, so a caller
    // must still hold the shaders while it calls this.
    if (users_ != users.end() && --users_->second <= 0) {
        users.erase(users_);
        TZorvaneContext::RemoveProgram(AShaders.VertexShader.get(), AShaders.PixelShader.get());
    }
}

// Leaves at most one of the three model defines in the builder. Going from Phong to PBR removes
// PHONG and adds PBR; a model outside this table leaves none of them, and the text then takes
// whatever path it has without one.
void MakeExclusive(TZorvaneNodeBuilder& ABuilder, TZorvaneShadingModel AModel)
{
    const std::pair<const char*, bool> defines[] = {{"PHONG", AModel == TZorvaneShadingModel::smPhong},
                                                    {"BLINNPHONG", AModel == TZorvaneShadingModel::smBlinnPhong},
                                                    {"PBR", AModel == TZorvaneShadingModel::smPBR}};
    for (const auto& [define, on] : defines) {
        if (on)
            ABuilder.AddDefine(define);
        else
            ABuilder.RemoveDefine(define);
    }
}

// The fourth component is 1, which makes the corner a position in homogeneous coordinates rather
// than a direction.
fmx::TVector3D Corner(const fmx::TPoint3D& APoint)
{
    return fmx::TVector3D(APoint, 1.0f);
}

// The part both boxes hold; the zero box when they do not meet.
fmx::TBoundingBox Intersection(const fmx::TBoundingBox& A, const fmx::TBoundingBox& B)
{
    // The larger of the lower sides and the smaller of the upper sides bound the common part. On
    // one axis, 0 to 10 and 5 to 20 give 5 to 10, while 0 to 10 and 12 to 20 give 12 to 10, which
    // is the inverted case caught below. Boxes that only touch give equal sides and are kept as a
    // flat box.
    const fmx::TBoundingBox box(std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::max(A.Near, B.Near),
                                std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom), std::min(A.Far, B.Far));
    if (box.Left > box.Right || box.Top > box.Bottom || box.Near > box.Far)
        return {};
    return box;
}

constexpr std::string_view ToneMapDefineOf(TZorvaneTonemapping AValue)
{
    // Value 0 means no tone mapping and has no define, so value 1 maps to entry 0 of
    // GLSLToneMapDefines. The enumeration and that array must keep the same order, and a new value
    // needs an entry there.
    const auto index = static_cast<std::size_t>(AValue);
    return index == 0 ? std::string_view() : GLSLToneMapDefines[index - 1];
}

// The map index of a "ShadowMapTexture" input name, -2 when the rest is no index from 0 to 7,
// -1 for other names.
std::int32_t ShadowIndexOf(std::string_view AName)
{
    // The result steers the draw: ApplyPassInputs takes inputs with -1, ApplyShadowMaps those from
    // 0 up, so an input with -2 is kept under its name but bound by neither.
    if (!AName.starts_with(ShadowMapInputPrefix))
        return -1;
    const std::string_view rest = AName.substr(ShadowMapInputPrefix.size());
    std::int32_t index = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    // The whole rest must be the number. A rest of "3" gives 3; an empty rest fails to parse, "3x"
    // stops before the end, and "-1" or "9" parse but lie outside the range, so these four give
    // -2. The check also keeps the index valid for the ShadowMapMatrix array.
    if (error != std::errc() || end != rest.data() + rest.size() || index < 0 || index >= MaxShadowMaps)
        return -2;
    return index;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneDefaultMaterialRef, "Zorvane.Material.Default") {}

// ---- The material: life ---------------------------------------------------------------------

TZorvaneDefaultMaterial::TZorvaneDefaultMaterial(TZorvaneDefaultMaterialSource* ASource)
    : FSource(ASource), FShaderData(TZorvaneShaderData::Create()),
      FRef(std::make_unique<TZorvaneDefaultMaterialRef>(this))
{
}

TZorvaneDefaultMaterial::~TZorvaneDefaultMaterial()
{
    // The items go with the collection after this body: they only free their blocks then,
    // the programs being released here.
    if (FBehaviours)
        FBehaviours->DetachMaterial();
    // A destructor is noexcept by default, so an exception leaving it would end the process. A
    // failed release is logged instead.
    try {
        ReleaseShaders();
    } catch (const std::exception& error) {
        fmx::Log::d("TZorvaneDefaultMaterial: releasing the program raised: %s", error.what());
    }
}

// The order matters: the pool and the behaviours exist before the first text is printed, because
// printing declares the pool's samplers and then notifies the behaviours. Each builder is created
// right before its update, which uses it without a null check.
void TZorvaneDefaultMaterial::DoInitialize()
{
    ResetTexturePool();
    if (!FBehaviours)
        FBehaviours = fmx::MakeObject<TZorvaneMaterialBehaviourCollection>(FRef.get(), this);
    CreateVertexShaderBuilder();
    UpdateVertexShader();
    CreateFragmentShaderBuilder();
    UpdateFragmentShader();

    FStopWatch = fmx::TStopwatch::StartNew();
    const auto now = static_cast<float>(TimeStamp());
    // X keeps the start time, Y the time of the current draw and Z that of the draw before; W is
    // the elapsed time. With the first three equal, nothing has passed yet.
    FShaderData.TimeInfo = fmx::TVector3D(now, now, now, 0);
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
    FShaderData.PassData.NormalIntensity = 1.0f;
    FShaderData.PassData.ParallaxLevels = 16;
    FShaderData.PassData.PBRMetallic = 0.25f;
    FShaderData.PassData.PBRRoughness = 0.75f;
    FShaderData.PassData.PBRAO = 1.0f;
    // The first snapshot, so that a switch refused before any DoChange has a state to go back to.
    KeepSwitches();
}

void TZorvaneDefaultMaterial::SetBehaviours(TZorvaneMaterialBehaviourCollection* AValue)
{
    // The material keeps its own collection object and copies into it; being handed that same
    // collection changes nothing.
    if (FBehaviours && AValue != FBehaviours.get())
        FBehaviours->Assign(AValue);
}

// ---- Values --------------------------------------------------------------------------------

TZorvaneShadingModel TZorvaneDefaultMaterial::ShadingModel() const noexcept
{
    return static_cast<TZorvaneShadingModel>(FShaderData.ShadingModel);
}

void TZorvaneDefaultMaterial::SetShadingModel(TZorvaneShadingModel AValue)
{
    // The model lives in the uniform record as an integer and in the builders as a define, and the
    // two have to agree. KeepSwitches and RestoreSwitches therefore carry both.
    FShaderData.ShadingModel = static_cast<std::int32_t>(AValue);
    // The model's define now rather than at the build: the slots PBR samples follow it.
    for (TZorvaneNodeBuilder* builder :
         {static_cast<TZorvaneNodeBuilder*>(FVSNode.get()), static_cast<TZorvaneNodeBuilder*>(FFSNode.get())})
        if (builder)
            MakeExclusive(*builder, AValue);
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetShadingIntensity(float AValue)
{
    // Values outside the range are pulled to its nearer end, so 12 becomes 10 and -1 becomes 0.
    // Like the plain setters after it, this changes a number only: no text is printed again, and
    // the value goes out with the next draw's uniform push.
    FShaderData.ShadingIntensity = std::clamp(AValue, 0.0f, 10.0f);
}

void TZorvaneDefaultMaterial::SetBrightness(float AValue)
{
    FShaderData.Brightness = std::clamp(AValue, 0.0f, 10.0f);
}

void TZorvaneDefaultMaterial::SetShininess(float AValue)
{
    // Crossing 0.001 has a further effect: VariantKeyOf turns it into the Shiny part of the key,
    // so going from 0 to 5 makes the next draw select another variant.
    FShaderData.Material.Shininess = std::clamp(AValue, 0.0f, 100.0f);
}

void TZorvaneDefaultMaterial::SetTonemappingExposure(float AValue)
{
    FShaderData.Material.ToneMapExp = std::clamp(AValue, 0.0f, 10.0f);
}

void TZorvaneDefaultMaterial::SetNormalIntensity(float AValue)
{
    // The unsigned value is kept apart from the record, because ApplyMatrices gives it the sign of
    // FInverseNormalMapping at each draw.
    FNormalIntensity = std::clamp(AValue, 0.0f, 10.0f);
}

void TZorvaneDefaultMaterial::SetParallaxLevels(std::int32_t AValue)
{
    FShaderData.PassData.ParallaxLevels = std::clamp(AValue, 4, 256);
}

void TZorvaneDefaultMaterial::SetMetallicBias(float AValue)
{
    FShaderData.PassData.PBRMetallic = std::clamp(AValue, 0.0f, 1.0f);
}

void TZorvaneDefaultMaterial::SetRoughnessBias(float AValue)
{
    FShaderData.PassData.PBRRoughness = std::clamp(AValue, 0.0f, 1.0f);
}

void TZorvaneDefaultMaterial::SetAOBias(float AValue)
{
    FShaderData.PassData.PBRAO = std::clamp(AValue, 0.0f, 1.0f);
}

void TZorvaneDefaultMaterial::SetMeasureTime(bool AValue)
{
    // Turning the measurement off leaves TimeInfo at its last values, since ApplyTime is then
    // skipped. Turning it on restarts the stopwatch and the start time, also when it was already
    // on.
    FMeasureTime = AValue;
    if (!AValue)
        return;
    FStopWatch = fmx::TStopwatch::StartNew();
    const auto now = static_cast<float>(TimeStamp());
    FShaderData.TimeInfo = fmx::TVector3D(now, now, now, 0);
}

// ---- Switches ------------------------------------------------------------------------------

bool TZorvaneDefaultMaterial::DefinedInBoth(std::string_view ADefine) const
{
    // False as long as either builder is missing, so the getters can be called before
    // DoInitialize.
    return FVSNode && FFSNode && FVSNode->Defined(ADefine) && FFSNode->Defined(ADefine);
}

bool TZorvaneDefaultMaterial::DefinedInFragment(std::string_view ADefine) const
{
    return FFSNode && FFSNode->Defined(ADefine);
}

// Edits the builders' defines and nothing else: nothing is printed and no one is told. Setters can
// therefore combine several calls and finish with one SwitchChanged. With AVertexToo false the
// vertex builder is left as it was, and a missing builder is skipped.
void TZorvaneDefaultMaterial::SetDefine(std::string_view ADefine, bool AOn, bool AVertexToo)
{
    const std::string define(ADefine);
    for (TZorvaneNodeBuilder* builder : {AVertexToo ? static_cast<TZorvaneNodeBuilder*>(FVSNode.get()) : nullptr,
                                         static_cast<TZorvaneNodeBuilder*>(FFSNode.get())}) {
        if (!builder)
            continue;
        if (AOn)
            builder->AddDefine(define);
        else
            builder->RemoveDefine(define);
    }
}

void TZorvaneDefaultMaterial::TexturingFirst()
{
    // Uses SetDefine rather than SetUseTexturing, which would run a full SwitchChanged before the
    // calling setter has made its own change.
    if (!DefinedInBoth("USE_TEXTURE"))
        SetDefine("USE_TEXTURE", true);
}

void TZorvaneDefaultMaterial::StartShadingModel(TZorvaneShadingModel AModel, float AShininess, bool ASpecular)
{
    // Written straight to the record without a rebuild of its own. The setters below each run
    // SwitchChanged, and the next build turns the model into its define through MakeExclusive.
    FShaderData.ShadingModel = static_cast<std::int32_t>(AModel);
    SetShininess(AShininess);
    SetUseLighting(true);
    SetUseSpecular(ASpecular);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TZorvaneDefaultMaterial::SwitchChanged()
{
    {
        // If the source throws on the change, the guard puts the switches back to the last kept
        // state, so the material does not stay in a combination that was refused. The inner scope
        // ends the guard before DoChange, so a failure there is not rolled back here.
        const fmx::TOnFailure restore([this] { RestoreSwitches(); });
        // A source that answers true has taken the change over, and DoChange is not run from here.
        if (FSource && FSource->MaterialSwitchChanged(*this))
            return;
    }
    DoChange();
}

void TZorvaneDefaultMaterial::KeepSwitches()
{
    // The fields are filled by position, so this list must follow the order in the struct. A new
    // switch with state outside the defines has to be added both here and in RestoreSwitches, or a
    // refused change would leave it half applied.
    FKeptSwitches = {FVSNode ? FVSNode->Defines() : TZorvaneNodeBuilder::TDefines(),
                     FFSNode ? FFSNode->Defines() : TZorvaneNodeBuilder::TDefines(),
                     FShadows,
                     FShadowMethod,
                     FTonemapping,
                     FReflections,
                     FRefractions,
                     FDepthMapping,
                     FEnvironment,
                     FShaderData.Material.AlphaCutoff.X,
                     FShaderData.ShadingModel};
}

void TZorvaneDefaultMaterial::RestoreSwitches()
{
    const auto restore = [](TZorvaneNodeBuilder* ABuilder, const TZorvaneNodeBuilder::TDefines& AKept) {
        if (!ABuilder)
            return;
        // The names are collected first, since removing a define while walking the same container
        // would invalidate the loop. With LIGHTING kept and LIGHTING and DEPTH present, DEPTH is
        // collected and then removed.
        std::vector<std::string> added;
        for (const auto& [name, value] : ABuilder->Defines())
            if (!AKept.contains(name))
                added.push_back(name);
        for (const std::string& name : added)
            ABuilder->RemoveDefine(name);
        // Brings back defines that the refused change removed, and also resets the value of one
        // that is still there.
        for (const auto& [name, value] : AKept)
            ABuilder->AddDefine(name, value);
    };
    restore(FVSNode.get(), FKeptSwitches.VertexDefines);
    restore(FFSNode.get(), FKeptSwitches.FragmentDefines);
    FShadows = FKeptSwitches.Shadows;
    FShadowMethod = FKeptSwitches.ShadowMethod;
    FTonemapping = FKeptSwitches.Tonemapping;
    FReflections = FKeptSwitches.Reflections;
    FRefractions = FKeptSwitches.Refractions;
    FDepthMapping = FKeptSwitches.DepthMapping;
    FEnvironment = FKeptSwitches.Environment;
    FShaderData.Material.AlphaCutoff.X = FKeptSwitches.AlphaCutoffOn;
    FShaderData.ShadingModel = FKeptSwitches.ShadingModel;
    // The texts were not printed since: only the slots the defines allow follow.
    UpdateAllowedTextures();
}

bool TZorvaneDefaultMaterial::UseLighting() const
{
    return DefinedInBoth("LIGHTING");
}

void TZorvaneDefaultMaterial::SetUseLighting(bool AValue)
{
    SetDefine("LIGHTING", AValue);
    // Set before SwitchChanged, so the program is registered again at the next draw even when the
    // source takes the change over and DoChange is not reached from here.
    FUpdateShaderProgram = true;
    SwitchChanged();
}

bool TZorvaneDefaultMaterial::UseSpecular() const
{
    return DefinedInBoth("USE_SPECULAR");
}

void TZorvaneDefaultMaterial::SetUseSpecular(bool AValue)
{
    SetDefine("USE_SPECULAR", AValue);
    FUpdateShaderProgram = true;
    SwitchChanged();
}

bool TZorvaneDefaultMaterial::UseTexturing() const
{
    return DefinedInBoth("USE_TEXTURE");
}

void TZorvaneDefaultMaterial::SetUseTexturing(bool AValue)
{
    SetDefine("USE_TEXTURE", AValue);
    // Turning texturing off takes USE_TEXTURE0 along. Other texture defines are not touched here,
    // but their getters also ask for USE_TEXTURE and so answer false meanwhile. Turning texturing
    // on again does not bring USE_TEXTURE0 back.
    if (!AValue)
        SetDefine("USE_TEXTURE0", false, false);
    SwitchChanged();
}

bool TZorvaneDefaultMaterial::UseTexture0() const
{
    return DefinedInBoth("USE_TEXTURE") && DefinedInFragment("USE_TEXTURE0");
}

void TZorvaneDefaultMaterial::SetUseTexture0(bool AValue)
{
    // The getter needs USE_TEXTURE in both builders, so switching this on turns texturing on too;
    // switching it off leaves texturing as it is.
    if (AValue)
        TexturingFirst();
    SetDefine("USE_TEXTURE0", AValue, false);
    SwitchChanged();
}

// Makes a getter and a setter for a switch that needs texturing. The setter writes the define to
// both builders, and turns USE_TEXTURE on first; the getter looks for the define in the fragment
// builder alone. The vertex copy matters as well: UpdateAllowedTextures reads DISPLACEMENT from
// the vertex builder.
#define ZORVANE_TEXTURED_SWITCH(Name, Define)                                                                          \
    bool TZorvaneDefaultMaterial::Name() const                                                                         \
    {                                                                                                                  \
        return DefinedInBoth("USE_TEXTURE") && DefinedInFragment(Define);                                              \
    }                                                                                                                  \
    void TZorvaneDefaultMaterial::Set##Name(bool AValue)                                                               \
    {                                                                                                                  \
        if (AValue)                                                                                                    \
            TexturingFirst();                                                                                          \
        SetDefine(Define, AValue);                                                                                     \
        SwitchChanged();                                                                                               \
    }
ZORVANE_TEXTURED_SWITCH(UseDisplacementMapping, "DISPLACEMENT")
ZORVANE_TEXTURED_SWITCH(UseSpecularMapping, "SPECULARMAP")
ZORVANE_TEXTURED_SWITCH(UseEmissiveTexture, "EMISSIVEMAP")
ZORVANE_TEXTURED_SWITCH(UseDepthMap, "DEPTH")
#undef ZORVANE_TEXTURED_SWITCH

bool TZorvaneDefaultMaterial::UseNormalMapping() const
{
    return DefinedInBoth("USE_TEXTURE") && DefinedInFragment("NORMALMAP");
}

void TZorvaneDefaultMaterial::SetUseNormalMapping(bool AValue)
{
    if (AValue)
        TexturingFirst();
    // NORMALMAP and BUMP are switched as a pair in both builders, while the getter and the slot
    // check look at NORMALMAP alone. Changing one without the other would leave the texts with
    // half of the feature.
    SetDefine("NORMALMAP", AValue);
    SetDefine("BUMP", AValue);
    SwitchChanged();
}

bool TZorvaneDefaultMaterial::UseParallaxOcclusion() const
{
    return DefinedInFragment("POM");
}

void TZorvaneDefaultMaterial::SetUseParallaxOcclusion(bool AValue)
{
    // Does not turn texturing on by itself. UpdateAllowedTextures opens the slot only when both
    // POM and USE_TEXTURE are defined.
    SetDefine("POM", AValue);
    SwitchChanged();
}

// Makes a getter and a setter for a switch that lives in the fragment builder alone. Setting one
// of the PBR texture switches is not enough to open its slot: UpdateAllowedTextures also asks for
// LIGHTING and PBR, and for metallic, roughness and occlusion for PBR_TEX too.
#define ZORVANE_FRAGMENT_SWITCH(Name, Define)                                                                          \
    bool TZorvaneDefaultMaterial::Name() const                                                                         \
    {                                                                                                                  \
        return DefinedInFragment(Define);                                                                              \
    }                                                                                                                  \
    void TZorvaneDefaultMaterial::Set##Name(bool AValue)                                                               \
    {                                                                                                                  \
        SetDefine(Define, AValue, false);                                                                              \
        SwitchChanged();                                                                                               \
    }
ZORVANE_FRAGMENT_SWITCH(UsePBRAlbedoTexture, "PBR_TEX_ALBEDO")
ZORVANE_FRAGMENT_SWITCH(UsePBRMetallicTexture, "PBR_TEX_METALLIC")
ZORVANE_FRAGMENT_SWITCH(UsePBRRoughnessTexture, "PBR_TEX_ROUGHNESS")
ZORVANE_FRAGMENT_SWITCH(UsePBRAOTexture, "PBR_TEX_AO")
ZORVANE_FRAGMENT_SWITCH(UsePBREmissiveTexture, "PBR_TEX_EMISSIVE")
ZORVANE_FRAGMENT_SWITCH(UsePBRSpecularTexture, "SpecularMapTexture")
ZORVANE_FRAGMENT_SWITCH(UseColorClipping, "USE_COLORCLIP")
#undef ZORVANE_FRAGMENT_SWITCH

bool TZorvaneDefaultMaterial::UseVertexColor() const
{
    return DefinedInBoth("USE_VERTEXCOLOR");
}

void TZorvaneDefaultMaterial::SetUseVertexColor(bool AValue)
{
    SetDefine("USE_VERTEXCOLOR", AValue);
    SwitchChanged();
}

bool TZorvaneDefaultMaterial::UseAlphaCutoff() const
{
    return DefinedInFragment("USE_ALPHACUTOFF");
}

void TZorvaneDefaultMaterial::SetUseAlphaCutoff(bool AValue)
{
    SetDefine("USE_ALPHACUTOFF", AValue, false);
    // The record mirrors the define as 1 or 0, so both change together here and both are restored
    // together.
    FShaderData.Material.AlphaCutoff.X = AValue ? 1.0f : 0.0f;
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetTonemapping(TZorvaneTonemapping AValue)
{
    // All tone mapping defines go first, so at most one is left after the new one is added. Value
    // 0 has an empty define and adds nothing.
    for (std::string_view define : GLSLToneMapDefines)
        SetDefine(define, false, false);
    FTonemapping = AValue;
    if (const std::string_view define = ToneMapDefineOf(AValue); !define.empty())
        SetDefine(define, true, false);
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetShadows(bool AValue)
{
    // With shadows on, one of the two method defines is present and the other is not; with shadows
    // off, neither is. Texturing is switched on for the shadow maps but stays on when shadows go
    // off, as other textures may need it.
    FShadows = AValue;
    SetDefine("SHADOW", AValue);
    if (AValue) {
        SetDefine("USE_TEXTURE", true);
        const bool depth = FShadowMethod == TZorvaneShadowMethod::ShadowMapping;
        SetDefine("SHADOWMAPPING", depth);
        SetDefine("VARIANCESHADOWMAPPING", !depth);
    } else {
        SetDefine("SHADOWMAPPING", false);
        SetDefine("VARIANCESHADOWMAPPING", false);
    }
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetShadowMethod(TZorvaneShadowMethod AValue)
{
    FShadowMethod = AValue;
    // Runs the whole shadow setter again, which swaps the method defines. With shadows off, the
    // method is only remembered and takes effect when they are turned on.
    SetShadows(FShadows);
}

void TZorvaneDefaultMaterial::SetDepthMapping(bool AValue)
{
    FDepthMapping = AValue;
    if (AValue)
        TexturingFirst();
    SetDefine("DEPTH", AValue);
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetReflections(bool AValue)
{
    if (AValue) {
        // Environment mapping excludes reflections and refractions, because ApplyEnvironment and
        // ApplyReflection both write ReflectTextureMatrix. It is cleared directly instead of
        // through SetEnvironment, to avoid a rebuild in the middle of this change. Reflections and
        // refractions may be on together.
        if (FEnvironment) {
            FEnvironment = false;
            SetDefine("ENVIRONMENT", false);
        }
        TexturingFirst();
    }
    FReflections = AValue;
    SetDefine("REFLECTION", AValue);
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetRefractions(bool AValue)
{
    if (AValue) {
        if (FEnvironment) {
            FEnvironment = false;
            SetDefine("ENVIRONMENT", false);
        }
        TexturingFirst();
    }
    FRefractions = AValue;
    SetDefine("REFRACTION", AValue);
    SwitchChanged();
}

void TZorvaneDefaultMaterial::SetEnvironment(bool AValue)
{
    if (AValue) {
        // The other side of the exclusion: both flags and both defines go before ENVIRONMENT comes
        // in. Switching the environment off does not bring them back.
        FReflections = false;
        FRefractions = false;
        SetDefine("REFLECTION", false);
        SetDefine("REFRACTION", false);
        TexturingFirst();
    }
    FEnvironment = AValue;
    SetDefine("ENVIRONMENT", AValue);
    SwitchChanged();
}

// ---- Building ------------------------------------------------------------------------------

void TZorvaneDefaultMaterial::DoChange()
{
    // Blocks are numbered before the two updates print the texts, so a block added by a behaviour
    // already has its number by then.
    NumberUniformBlocks();
    UpdateVertexShader();
    UpdateFragmentShader();
    // Taken after both texts were built without an exception. If a build throws, the snapshot
    // still describes the last state that could be printed.
    KeepSwitches();
    fmx::TCustomMaterial::DoChange();
}

void TZorvaneDefaultMaterial::UpdateShaderProgram()
{
    FUpdateShaderProgram = true;
    DoChange();
}

void TZorvaneDefaultMaterial::CreateVertexShaderBuilder()
{
    FUpdateShaderProgram = true;
    FVSNode = TZorvaneNodeBuilder::Create<TZorvaneGLSLVertexShader>(this);
}

void TZorvaneDefaultMaterial::CreateFragmentShaderBuilder()
{
    FUpdateShaderProgram = true;
    FFSNode = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(this);
}

void TZorvaneDefaultMaterial::BuildVertexShaderSource()
{
    // Everything that shapes the text must come before Text() is called: the defines, the model,
    // and the samplers that DoGetTextureShaderVariables hands to the builder. The variable index
    // restarts at 0, so a rebuild numbers the textures from the beginning instead of going on from
    // the previous build.
    FVSNode->AddDefine("CLIPPINGPLANE");
    MakeExclusive(*FVSNode, ShadingModel());
    FVSVarIndex = 0;
    std::vector<fmx::TContextShaderVariable> variables =
        DoGetTextureShaderVariables(fmx::TContextShaderKind::VertexShader, FVSVarIndex);
    FVSShaderSource = fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, FVSNode->Text(), std::move(variables));
}

void TZorvaneDefaultMaterial::BuildFragmentShaderSource()
{
    FFSNode->AddDefine("CLIPPINGPLANE");
    MakeExclusive(*FFSNode, ShadingModel());
    // Fragment textures are counted apart from the vertex ones, each shader's list starting at 0.
    FFSVarIndex = 0;
    std::vector<fmx::TContextShaderVariable> variables =
        DoGetTextureShaderVariables(fmx::TContextShaderKind::PixelShader, FFSVarIndex);
    FFSShaderSource = fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, FFSNode->Text(), std::move(variables));
}

void TZorvaneDefaultMaterial::UpdateVertexShader()
{
    BuildVertexShaderSource();
    FUpdateShaderProgram = true;
    // The behaviours are told after the text has been stored in FVSShaderSource. The list is read
    // by index with a fresh count in each round.
    if (FBehaviours)
        for (std::int32_t i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Item(i)->OnUpdateShader(FVSNode.get(), fmx::TContextShaderKind::VertexShader);
}

void TZorvaneDefaultMaterial::UpdateFragmentShader()
{
    BuildFragmentShaderSource();
    FUpdateShaderProgram = true;
    if (FBehaviours)
        for (std::int32_t i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Item(i)->OnUpdateShader(FFSNode.get(), fmx::TContextShaderKind::PixelShader);
}

namespace {

void CollectUniformBlocks(const TZorvaneCompositeNode& ANode, std::vector<TZorvaneGLSLUBO*>& ABlocks)
{
    for (const TZorvaneNodePtr& child : ANode.Nodes()) {
        // A block is taken as it is and not searched further, even if it is a composite itself.
        // Other composites are searched in depth, so the blocks come out in declaration order.
        if (auto* block = dynamic_cast<TZorvaneGLSLUBO*>(child.get()))
            ABlocks.push_back(block);
        else if (const auto* composite = dynamic_cast<const TZorvaneCompositeNode*>(child.get()))
            CollectUniformBlocks(*composite, ABlocks);
    }
}

} // namespace

void TZorvaneDefaultMaterial::NumberUniformBlocks()
{
    std::vector<TZorvaneGLSLUBO*> blocks;
    for (const TZorvaneNodeBuilder* builder : {static_cast<const TZorvaneNodeBuilder*>(FVSNode.get()),
                                               static_cast<const TZorvaneNodeBuilder*>(FFSNode.get())})
        if (builder && builder->Globals() && builder->Globals()->Uniforms())
            CollectUniformBlocks(*builder->Globals()->Uniforms(), blocks);
    // "ShaderData" is entered in advance, which fixes it at 0 wherever it is declared. The number
    // offered to a new name is the map's size before the insertion, so the first other block gets
    // 1.
    std::map<std::string, std::int32_t, std::less<>> numbers{{"ShaderData", 0}};
    for (TZorvaneGLSLUBO* block : blocks) {
        // A name already in the map keeps its number, so a block declared in both shaders gets the
        // same binding in each. With ShaderData and Wave in the vertex shader and ShaderData, Wave
        // and Glow in the fragment shader, the numbers are 0, 1 and 0, 1, 2.
        const auto [number, added] = numbers.try_emplace(block->Id(), static_cast<std::int32_t>(numbers.size()));
        if (block->Binding() != number->second)
            block->SetBinding(number->second);
    }
}

std::vector<fmx::TContextShaderVariable>
TZorvaneDefaultMaterial::DoGetTextureShaderVariables(fmx::TContextShaderKind AKind, std::int32_t& AIndex)
{
    TZorvaneNodeBuilder* builder = nullptr;
    if (AKind == fmx::TContextShaderKind::VertexShader)
        builder = FVSNode.get();
    else if (AKind == fmx::TContextShaderKind::PixelShader)
        builder = FFSNode.get();
    else
        throw fmx::Exception(SInvalidShaderKind);
    // The sampler list has to be put into the builder's texture node at the end, so a builder
    // without one is refused before anything is collected.
    if (!builder || !builder->Globals() || !builder->Globals()->Uniforms() ||
        !builder->Globals()->Uniforms()->Textures())
        throw fmx::Exception(STextureNodeNotFound);

    std::vector<fmx::TContextShaderVariable> variables;
    // Two lists are made: variables has an entry for each texture with its index, samplers has the
    // declarations for the text. They differ for the array, whose members are separate variables
    // but share one declaration.
    std::vector<TZorvaneGLSLSampler> samplers;
    if (FTextures) {
        // Take array mode with two plain slots followed by a dynamic one named Noise. The
        // variables are PoolTexture[0], PoolTexture[1] and Noise with indices 0, 1 and 2, and the
        // samplers are Noise and PoolTexture[2], where the number is now the array's size.
        const bool asArray = FTextures->DeclareAsArray();
        std::int32_t members = 0;
        for (std::int32_t i = 0; i < FTextures->Count(); ++i) {
            const TZorvaneTexturePoolEntry& entry = *FTextures->Item(i);
            if (entry.ShaderKind() != AKind)
                continue;
            if (!asArray || entry.IsDynamic() || entry.IgnoreInArray()) {
                // A slot without a name cannot be declared, so it is left out and uses up no
                // index.
                if (entry.Name().empty())
                    continue;
                samplers.push_back({entry.Name(), entry.TextureKind()});
                variables.emplace_back(entry.Name(), fmx::TContextShaderVariableKind::Texture, AIndex++, 0);
            } else {
                variables.emplace_back(fmx::Format(SPoolTextureMember, members++),
                                       fmx::TContextShaderVariableKind::Texture, AIndex++, 0);
            }
            variables.back().ShaderKind = AKind;
        }
        if (asArray) {
            // GLSL has no arrays of size zero. A fragment shader without array members still gets
            // an array of one, so the name PoolTexture stays declared.
            if (members > 0)
                samplers.push_back({fmx::Format(SPoolTextureMember, members)});
            else if (AKind == fmx::TContextShaderKind::PixelShader)
                samplers.push_back({"PoolTexture[1]"});
        }
        // Both shader kinds write this field. DoInitialize and DoChange build the fragment shader
        // last, so its member count is the one that stays.
        FShaderData.Material.PoolTextures = asArray ? members : 0;
    }
    SetGLSLSamplers(*builder, samplers);
    return variables;
}

bool TZorvaneDefaultMaterial::UpdateAllowedTextures()
{
    const auto flags = [this] {
        return std::array<bool, 14>{
            FAllowTexture0,          FAllowNormalMapTexture,       FAllowDisplacementMapTexture, FAllowDepthTexture,
            FAllowReflectionTexture, FAllowRefractionTexture,      FAllowEnvironmentTexture,     FAllowShadowMapTexture,
            FAllowPOMTexture,        FAllowSpecularMapTexture,     FAllowEmissiveTexture,        FAllowMetalnessTexture,
            FAllowRoughnessTexture,  FAllowAmbientOcclusionTexture};
    };
    // The result tells whether a slot opened or closed, not whether a define changed. FixDefines
    // runs between the two readings, because the flags have to follow the defines it leaves
    // behind.
    const auto before = flags();
    FixDefines();
    FAllowDisplacementMapTexture = FVSNode && FVSNode->Defined("DISPLACEMENT");
    if (FFSNode) {
        const auto has = [this](std::string_view ADefine) { return FFSNode->Defined(ADefine); };
        FAllowTexture0 = has("USE_TEXTURE0");
        FAllowNormalMapTexture = has("NORMALMAP");
        FAllowDepthTexture = has("DEPTH");
        FAllowReflectionTexture = has("REFLECTION");
        FAllowRefractionTexture = has("REFRACTION");
        FAllowEnvironmentTexture = has("ENVIRONMENT");
        FAllowShadowMapTexture = has("SHADOW") && (has("SHADOWMAPPING") || has("VARIANCESHADOWMAPPING"));
        // What the fragment program samples (its steps' conditions): a slot that is not there
        // leaves a sampler undeclared, and the program does not compile.
        const bool litPBR = has("LIGHTING") && has("PBR");
        FAllowPOMTexture = has("POM") && has("USE_TEXTURE");
        FAllowSpecularMapTexture = has("LIGHTING") && (has("SPECULARMAP") || (has("PBR") && has("SpecularMapTexture")));
        FAllowEmissiveTexture = litPBR && has("PBR_TEX_EMISSIVE");
        FAllowMetalnessTexture = litPBR && has("PBR_TEX") && has("PBR_TEX_METALLIC");
        FAllowRoughnessTexture = litPBR && has("PBR_TEX") && has("PBR_TEX_ROUGHNESS");
        FAllowAmbientOcclusionTexture = litPBR && has("PBR_TEX") && has("PBR_TEX_AO");
    }
    return before != flags();
}

void TZorvaneDefaultMaterial::ResetTexturePool()
{
    if (!FTextures)
        FTextures = fmx::MakeObject<TZorvaneTexturePool>(FRef.get());
    FTextures->Clear();
    // The binding holds one sampler per slot by position, which no longer fits once the pool has
    // been emptied.
    InvalidateProgramBinding();
}

void TZorvaneDefaultMaterial::CopyTexturePool(TZorvaneBitmapPool* ABitmaps)
{
    if (!ABitmaps || !FTextures)
        return;
    FTextures->BeginUpdate();
    // Runs on leaving the function, also after an exception, so the pool is not left inside an
    // open update and the positional sampler list is dropped even after a partial copy.
    const fmx::TFinally endUpdate([this] {
        FTextures->EndUpdate();
        InvalidateProgramBinding();
    });
    FTextures->Clear();
    for (std::int32_t i = 0; i < ABitmaps->Count(); ++i) {
        TZorvaneBitmapPoolEntry* slot = ABitmaps->Item(i);
        slot->Bitmap()->UnsetTextureReference();
        FTextures->Add()->Assign(slot);
    }
}

TZorvaneTexturePoolEntry* TZorvaneDefaultMaterial::FindTexturePoolEntryByName(std::string_view AName) const
{
    if (!FTextures)
        return nullptr;
    // The first slot with exactly this name wins when several share it; null means there is none.
    for (std::int32_t i = 0; i < FTextures->Count(); ++i)
        if (FTextures->Item(i)->Name() == AName)
            return FTextures->Item(i);
    return nullptr;
}

// ---- Registration ------------------------------------------------------------------------

void TZorvaneDefaultMaterial::RegisterShaders()
{
    // New texts get a new try, even after an earlier build failure had stopped the material from
    // drawing.
    FErrorOnBuildingShader = false;
    CheckVaryingDefines(*FVSNode, *FFSNode);
    TZorvaneGLSLProgram program = TZorvaneGLSLProgramCache::Acquire(FVSShaderSource, FFSShaderSource);
    // A change that prints the same texts again (a slot's tiling, say) keeps the program and
    // its variants: nothing is linked anew.
    if (program.VertexShader != FTextShaders.VertexShader || program.PixelShader != FTextShaders.PixelShader) {
        // The old shaders are let go of first, since ReleaseShaders empties FTextShaders and would
        // wipe out the new program if it ran after the assignment. The new pair is already held by
        // the local variable and survives the release.
        ReleaseShaders();
        FTextShaders = std::move(program);
        FVertexShader = FTextShaders.VertexShader;
        FPixelShader = FTextShaders.PixelShader;
        ++ProgramUsers()[{FVertexShader.get(), FPixelShader.get()}];
    }
    InvalidateProgramBinding();
    // Cleared as the last step: if one of the calls above throws, the flag stays set and the next
    // DoApply registers again.
    FUpdateShaderProgram = false;
}

void TZorvaneDefaultMaterial::ReleaseShaders()
{
    InvalidateProgramBinding();
    FBinding.ShaderData = nullptr;
    // Variants go before the texts' own pair. ReleaseVariants points the current shaders back at
    // FTextShaders, which is why they are reset once more at the end.
    ReleaseVariants();
    LetGoOf(FTextShaders);
    FTextShaders = {};
    FVertexShader.reset();
    FPixelShader.reset();
}

void TZorvaneDefaultMaterial::ReleaseVariants()
{
    // The counts are given back while FVariants still holds the shaders; clearing the list first
    // would leave nothing to look the pairs up by.
    for (const TVariant& variant : FVariants)
        LetGoOf(variant.Shaders);
    FVariants.clear();
    FVariant = 0;
    FVertexShader = FTextShaders.VertexShader;
    FPixelShader = FTextShaders.PixelShader;
}

TZorvaneDefaultMaterial::TVariantKey TZorvaneDefaultMaterial::VariantKeyOf(const TZorvaneShaderData& AData) noexcept
{
    TVariantKey key;
    // The count and kind of lights enter the key only up to MaxVariantLights. Beyond that the key
    // keeps its defaults for both, so such draws share a variant as far as lights are concerned.
    if (AData.LightsCount >= 0 && AData.LightsCount <= MaxVariantLights) {
        key.Lights = AData.LightsCount;
        for (std::int32_t i = 0; i < AData.LightsCount; ++i) {
            const std::int32_t type = AData.Lights[static_cast<std::size_t>(i)].LightType;
            // Types 0 to 2 count as themselves and others as 3. Three lights of type 1 give Lights
            // 3 and LightKind 1; types 0 and 2 together give -1, meaning mixed, after which
            // further lights cannot change the answer.
            const std::int32_t kind = type >= 0 && type <= 2 ? type : 3;
            key.LightKind = i == 0 || kind == key.LightKind ? kind : -1;
            if (key.LightKind < 0)
                break;
        }
    }
    // The comparison the program makes, on the same single.
    key.Shiny = AData.Material.Shininess > 0.001f ? 1 : 0;
    // Bit 1 of Options is the clipping plane and bit 2 the translucent pass, as ApplyMatrices sets
    // them. Options 3 therefore gives 1 for both.
    key.Clipping = AData.Options & 1;
    key.Translucent = (AData.Options & 2) != 0 ? 1 : 0;
    key.Fog = AData.FogMode & 1;
    return key;
}

std::pair<std::string, std::string> TZorvaneDefaultMaterial::VariantTexts(const TZorvaneGLSLVariantKey& AKey)
{
    // The key's defines leave the builders again whatever happens.
    struct TRemove {
        TZorvaneNodeBuilder& Vertex;
        TZorvaneNodeBuilder& Fragment;
        ~TRemove() { RemoveVariantDefines(Vertex, Fragment); }
    } remove{*FVSNode, *FFSNode};
    AddVariantDefines(*FVSNode, *FFSNode, AKey);
    // The pair is built before remove is destroyed, so the returned texts still carry the key's
    // defines. Afterwards the builders are back to the plain state that the switches and
    // KeepSwitches work on.
    return {FVSNode->Text(), FFSNode->Text()};
}

void TZorvaneDefaultMaterial::SelectVariant(const TVariantKey& AKey)
{
    for (std::size_t i = 0; i < FVariants.size(); ++i)
        if (FVariants[i].Key == AKey) {
            // Choosing the variant that is already current leaves the binding valid, so
            // BindProgram can take its short path.
            if (i != FVariant || FVertexShader != FVariants[i].Shaders.VertexShader) {
                FVariant = i;
                FVertexShader = FVariants[i].Shaders.VertexShader;
                FPixelShader = FVariants[i].Shaders.PixelShader;
                InvalidateProgramBinding();
            }
            return;
        }
    // Text building and Acquire can fail, and both come before the count and the list are touched.
    // A failure therefore leaves the former variant selected.
    auto [vertexText, fragmentText] = VariantTexts(AKey);
    const fmx::TContextShaderSource vertex(fmx::TContextShaderArch::GLSL, std::move(vertexText),
                                           FVSShaderSource.Variables);
    const fmx::TContextShaderSource fragment(fmx::TContextShaderArch::GLSL, std::move(fragmentText),
                                             FFSShaderSource.Variables);
    TZorvaneGLSLProgram shaders = TZorvaneGLSLProgramCache::Acquire(vertex, fragment);
    ++ProgramUsers()[{shaders.VertexShader.get(), shaders.PixelShader.get()}];
    FVariants.push_back({AKey, std::move(shaders)});
    // The new entry is at the end: with two variants present it gets index 2. Entries are removed
    // only all at once in ReleaseVariants, so a stored index stays right until then.
    FVariant = FVariants.size() - 1;
    FVertexShader = FVariants.back().Shaders.VertexShader;
    FPixelShader = FVariants.back().Shaders.PixelShader;
    InvalidateProgramBinding();
}

TUniformBufferStruct* TZorvaneDefaultMaterial::RegisterUniformBuffers(TZorvaneContext* AContext,
                                                                      TShaderProgram* AProgram)
{
    if (!AProgram)
        return nullptr;
    return AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, ShaderDataSize);
}

void TZorvaneDefaultMaterial::ReportBuildFailure(const std::exception& AError)
{
    // Uses FSource without a check. Callers get here only after they have made sure that there is
    // a source and that it is being designed.
    const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
    const std::string caption = name + " (" + FSource->ClassName() + ")";
    const std::string title = fmx::Format(SFailedToCompileShader, caption);
    fmx::Log::d("%s: %s", title, std::string(AError.what()));
    // The designer reads the report in the one shared logging window (no window without a
    // display, and nothing waits for it).
    TLoggingForm::Open(title, AError.what(), true);
    // DoApply then draws nothing and does not compile again at each draw. The flag is cleared by
    // RegisterShaders, which runs after the next change.
    FErrorOnBuildingShader = true;
}

TShaderProgram* TZorvaneDefaultMaterial::BindProgram(fmx::TContext3D& AContext, TZorvaneContext* AEngine)
{
    // The cached program is used only while the process's program list is at the revision seen at
    // binding. After a change to the list the pointer may refer to a removed program, so the full
    // path below looks it up again.
    if (AEngine && FBinding.Program && FBinding.Revision == ProgramListRevision) {
        TZorvaneContext::UseProgram(FBinding.Program);
        return FBinding.Program;
    }
    // The engine context compiles what is not compiled yet (with a GPU to compile for); the
    // framework's front end hands the shaders on as they are.
    if (AEngine) {
        if (TZorvaneContext::IsContextAvailable())
            AEngine->SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
    } else
        fmx::TCustomMaterial::DoApply(AContext);
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    // Without a GL context (or shaders) the context keeps whatever program it had.
    if (program &&
        (program->VertexShaderObject() != FVertexShader.get() || program->PixelShaderObject() != FPixelShader.get()))
        program = nullptr;
    if (AEngine)
        BindProgramOf(program, AEngine);
    return program;
}

TShaderProgram* TZorvaneDefaultMaterial::BoundProgram() const noexcept
{
    // Null rather than an old pointer when the program list has changed since the binding. During
    // BindProgramOf it is null too, as the program is stored there last.
    return FBinding.Revision == ProgramListRevision ? FBinding.Program : nullptr;
}

void TZorvaneDefaultMaterial::BindProgramOf(TShaderProgram* AProgram, TZorvaneContext* AEngine)
{
    // Cleared first and set again at the very end. If a lookup or a behaviour throws in between,
    // the binding counts as absent and the next draw repeats the whole step.
    FBinding.Program = nullptr;
    FBinding.ShaderData = nullptr;
    FBinding.PoolSamplers.clear();
    FBinding.BehaviourBlocks.clear();
    FBinding.InputSamplers.clear();
    if (!AProgram)
        return;
    FBinding.ShaderData = RegisterUniformBuffers(AEngine, AProgram);
    if (FTextures) {
        const bool asArray = FTextures->DeclareAsArray();
        std::int32_t member = 0;
        for (std::int32_t i = 0; i < FTextures->Count(); ++i) {
            const TZorvaneTexturePoolEntry& entry = *FTextures->Item(i);
            const fmx::TContextShaderVariable* sampler = nullptr;
            // Dynamic slots push a null, so the list keeps one entry per slot and can be read by
            // slot index. The member number moves only for array members: array, dynamic, array
            // gives PoolTexture[0], null and PoolTexture[1].
            if (!entry.IsDynamic())
                sampler = asArray && !entry.IgnoreInArray()
                              ? AProgram->FindVariable(fmx::Format(SPoolTextureMember, member++))
                              : AProgram->FindVariable(entry.Name());
            FBinding.PoolSamplers.push_back(sampler);
        }
    }
    // One sampler per input in the order of the source's inputs. ApplyPassInputs and
    // ApplyShadowMaps walk the same container and match by position, so the binding must be
    // renewed whenever an input is set.
    if (FSource)
        for (const auto& [name, input] : FSource->Inputs())
            FBinding.InputSamplers.push_back(AProgram->FindVariable(name));
    FBinding.DepthSampler = AProgram->FindVariable("DepthTexture");
    // The behaviours' blocks after "ShaderData", in item order.
    if (FBehaviours)
        for (std::int32_t i = 0; i < FBehaviours->Count(); ++i) {
            TZorvaneMaterialBehaviourItem* item = FBehaviours->Item(i);
            if (TUniformBufferStruct* entry = item->OnRegisterUniformBuffer(this, AEngine, AProgram))
                FBinding.BehaviourBlocks.emplace_back(entry, item);
        }
    BindProgramVariables(*AProgram);
    FBinding.Program = AProgram;
    FBinding.Revision = ProgramListRevision;
}

// ---- Per draw ------------------------------------------------------------------------------

void TZorvaneDefaultMaterial::DoReset(fmx::TContext3D& AContext)
{
    fmx::TCustomMaterial::DoReset(AContext);
    // A skip asked for and not used by a draw does not pass on to another material's.
    if (auto* engine = dynamic_cast<TZorvaneContext*>(&AContext))
        engine->SkipNextDraw(false);
}

void TZorvaneDefaultMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* engine = dynamic_cast<TZorvaneContext*>(&AContext);
    if (engine && engine->PassMaterialInPlace()) {
        // The pass's material draws in this one's place; the model matrix is still the
        // object's.
        if (engine->InstanceCount() == 0)
            engine->SetInstances(1, &engine->CurrentMatrix());
        return;
    }
    TShaderProgram* program = nullptr;
    // False when a build failure was reported (while designing): nothing more is drawn.
    // A material whose program failed to build draws nothing: not even with the program the
    // context has current.
    const auto drawNothing = [&] {
        if (engine)
            engine->SkipNextDraw();
    };
    // With a key it selects that variant first; with null it binds the shaders that are current.
    // While designing, a failure is reported and gives false; otherwise the exception goes on to
    // the caller.
    const auto bind = [&](const TVariantKey* AKey) {
        try {
            if (AKey)
                SelectVariant(*AKey);
            program = BindProgram(AContext, engine);
        } catch (const fmx::Exception& error) {
            if (!FSource || !FSource->IsDesigning())
                throw;
            ReportBuildFailure(error);
            drawNothing();
            return false;
        }
        return true;
    };
    try {
        if (FUpdateShaderProgram)
            RegisterShaders();
        // Reached with the flag set when an earlier draw failed after its shaders had been
        // registered. The material stays undrawn until a change asks for a new registration.
        if (FErrorOnBuildingShader) {
            drawNothing();
            return;
        }
    } catch (const fmx::Exception& error) {
        if (!FSource || !FSource->IsDesigning())
            throw;
        ReportBuildFailure(error);
        drawNothing();
        return;
    }
    // The engine draws with the variant of the state the block was last filled for, which
    // is most often this draw's as well. Before the first draw nothing was filled: the parts
    // the variant depends on (lights, clip plane and translucent pass, fog), which need no
    // program, are filled first, or a variant of the empty block would be compiled and
    // linked for nothing.
    if (engine && FVariants.empty()) {
        ApplyMatrices(*engine);
        ApplyLights(*engine);
        ApplyFog(*engine);
    }
    const TVariantKey last = VariantKeyOf(FShaderData);
    // Without the engine context the framework's own path has done the drawing setup and nothing
    // is left to fill. With it, at least one variant exists from here on, which the key comparison
    // further down relies on.
    if (!bind(engine && FVariants.empty() ? &last : nullptr) || !engine)
        return;
    // Behaviours go before the steps that fill the record, so the matrices, lights and fog written
    // below are the ones this draw uses.
    ApplyBehaviours(*engine);
    if (FMeasureTime)
        ApplyTime(*engine);
    ApplyMatrices(*engine);
    ApplyTexturePool(*engine);
    ApplyPassInputs(*engine);
    ApplyShadowMaps(*engine);
    ApplyReflection(*engine);
    ApplyRefraction(*engine);
    ApplyDepthMap(*engine);
    ApplyEnvironment(*engine);
    ApplyLights(*engine);
    ApplyFog(*engine);
    if (!program)
        return;
    // Compares the state just filled with the variant that is bound. If the last draw was opaque
    // and this one is translucent, Options goes from 0 to 2, the key differs and the matching
    // variant is bound. Only the steps that set textures are repeated, as the record itself does
    // not depend on the program.
    if (const TVariantKey key = VariantKeyOf(FShaderData); !(key == FVariants[FVariant].Key)) {
        if (!bind(&key) || !program)
            return;
        // The samplers of the other program may sit on other units.
        ApplyTexturePool(*engine);
        ApplyPassInputs(*engine);
        ApplyShadowMaps(*engine);
        ApplyDepthMap(*engine);
    }
    // Materials with equal texts share the program and its block: the block reads this
    // material's record for this draw.
    if (FBinding.ShaderData)
        FBinding.ShaderData->Data = &FShaderData;
    for (const auto& [entry, item] : FBinding.BehaviourBlocks)
        entry->Data = item->UBO();
    // Last, after the block and the behaviours' blocks point at this material's data. Pushed
    // earlier, a shared program would get the values of the material that drew before.
    program->PushUniformBuffers();
}

void TZorvaneDefaultMaterial::ApplyBehaviours(TZorvaneContext& AContext)
{
    if (FBehaviours)
        for (std::int32_t i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Item(i)->Apply(this, AContext);
}

void TZorvaneDefaultMaterial::ApplyTime(TZorvaneContext& AContext)
{
    // The old current time moves to Z before Y is overwritten, so Y minus Z is the time between
    // two draws. From Y 12.0 at a draw at 12.5, Z becomes 12.0 and Y 12.5. The factor takes ticks
    // to seconds: 10,000,000 ticks give 1.0.
    FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
    FShaderData.TimeInfo.Y = static_cast<float>(TimeStamp());
    FShaderData.TimeInfo.W = static_cast<float>(static_cast<double>(FStopWatch.ElapsedTicks()) * 1e-7);
}

void TZorvaneDefaultMaterial::ApplyMatrices(TZorvaneContext& AContext)
{
    const fmx::TMatrix3D& model = AContext.CurrentMatrix();
    const fmx::TMatrix3D& view = AContext.CurrentCameraMatrix();
    if (AContext.InstanceCount() == 0)
        AContext.SetInstances(1, &model);
    const fmx::TBoundingBox scene = AContext.GetSceneBoundary();
    const fmx::TBoundingBox frustum = AContext.GetFrustumBoundary();
    // The part of the scene that lies inside the frustum box. It is the zero box when the scene is
    // entirely outside.
    const fmx::TBoundingBox boundary = Intersection(frustum, scene);
    FShaderData.SceneMin = Corner(scene.TopLeftNear());
    FShaderData.SceneMax = Corner(scene.BottomRightFar());
    FShaderData.FrustumMin = Corner(frustum.TopLeftNear());
    FShaderData.FrustumMax = Corner(frustum.BottomRightFar());
    FShaderData.BoundaryMin = Corner(boundary.TopLeftNear());
    FShaderData.BoundaryMax = Corner(boundary.BottomRightFar());
    FShaderData.ViewSize = fmx::TVector3D(static_cast<float>(AContext.Width()), static_cast<float>(AContext.Height()),
                                          AContext.NearPlane(), AContext.FarPlane());
    // Built up from nothing at each draw, so a clipping plane or translucent pass of the last draw
    // does not linger. VariantKeyOf reads these two bits, so this must run before the key is made.
    FShaderData.Options = 0;
    if (AContext.IsClippingPlaneActive(0)) {
        FShaderData.ClippingPlane = AContext.GetClippingPlane(0)->Plane.AsVector3D();
        FShaderData.Options |= 1;
    } else {
        FShaderData.ClippingPlane = fmx::TVector3D(0, 0, 0, 0);
    }
    if (AContext.IsTranslucentRendering())
        FShaderData.Options |= 2;
    FShaderData.ModelViewProjectionMatrix = AContext.CurrentModelViewProjectionMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = AContext.CurrentProjectionMatrix();
    FShaderData.EyePos = fmx::TVector3D(view.EyePosition(), 1.0f);
    FShaderData.ViewDir = MatrixGetViewDirection(view);
    // An intensity of 1.5 goes out as -1.5 when the normal map is inverted; FNormalIntensity
    // itself stays positive.
    FShaderData.PassData.NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TZorvaneDefaultMaterial::ApplyTexturePool(TZorvaneContext& AContext)
{
    FShaderData.Material.Features.X = AContext.CurrentOpacity();
    FShaderData.PassData.TranslucentDistance = AContext.TranslucentDistance();
    if (!FTextures)
        return;
    const std::int32_t count = FTextures->Count();
    FShaderData.Material.Textures = count;
    // May be smaller than the slot count, as the sampler list is empty while no program is bound.
    // The check against it keeps such a draw from reading past the list.
    const auto bound = static_cast<std::int32_t>(FBinding.PoolSamplers.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const TZorvaneTexturePoolEntry& entry = *FTextures->Item(i);
        // The record has room for MaxPoolTextures tilings. Slots beyond that get no tiling but
        // still get their texture below.
        if (i < MaxPoolTextures)
            FShaderData.Material.Texture[static_cast<std::size_t>(i)].Tiling = entry.Tiling();
        if (i < bound && !entry.IsDynamic())
            if (const fmx::TContextShaderVariable* sampler = FBinding.PoolSamplers[static_cast<std::size_t>(i)])
                AContext.SetShaderVariable(*sampler, entry.Texture());
    }
}

void TZorvaneDefaultMaterial::ApplyPassInputs(TZorvaneContext& AContext)
{
    if (!FSource)
        return;
    std::size_t k = 0;
    for (const auto& [name, input] : FSource->Inputs()) {
        const fmx::TContextShaderVariable* sampler =
            k < FBinding.InputSamplers.size() ? FBinding.InputSamplers[k] : nullptr;
        // Advanced before the checks, so a skipped input does not shift the samplers of those
        // after it.
        ++k;
        // Shadow inputs are left to ApplyShadowMaps, which also needs their matrices, and a name
        // with a bad shadow index is skipped as well.
        if (input.ShadowIndex != -1 || !input.Interface || !sampler)
            continue;
        AContext.SetShaderVariable(*sampler, input.Interface->GetOutputTexture());
    }
}

void TZorvaneDefaultMaterial::ApplyShadowMaps(TZorvaneContext& AContext)
{
    if (!FSource || !FShadows)
        return;
    std::size_t k = 0;
    for (const auto& [name, input] : FSource->Inputs()) {
        const fmx::TContextShaderVariable* sampler =
            k < FBinding.InputSamplers.size() ? FBinding.InputSamplers[k] : nullptr;
        ++k;
        if (input.ShadowIndex < 0 || !input.Interface)
            continue;
        IZorvaneMaterialPass& pass = *input.Interface;
        fmx::TMatrix3D matrix;
        // The matrix must come from the pass that rendered the depth. A blur pass only filters
        // that picture, so its source is asked for the matrix, while the blurred texture is still
        // the one bound. The continue statements leave the switch and go on with the next input.
        switch (pass.MaterialPassKind()) {
        case TZorvaneMaterialPassKind::SMStoreDepth:
        case TZorvaneMaterialPassKind::VSMStoreDepth: matrix = pass.GetTextureMatrix(&AContext, true); break;
        case TZorvaneMaterialPassKind::VSMBlur: {
            IZorvaneMaterialPass* source = pass.MaterialInputPass();
            if (!source || source->MaterialPassKind() != TZorvaneMaterialPassKind::VSMStoreDepth)
                continue;
            matrix = source->GetTextureMatrix(&AContext, true);
            break;
        }
        default: continue;
        }
        // The matrix is stored even when the program has no sampler for the map. The index is
        // within the array, because ShadowIndexOf gives no number of MaxShadowMaps or more.
        FShaderData.PassData.ShadowMapMatrix[static_cast<std::size_t>(input.ShadowIndex)] = matrix;
        if (sampler)
            AContext.SetShaderVariable(*sampler, pass.GetOutputTexture());
    }
}

void TZorvaneDefaultMaterial::ApplyReflection(TZorvaneContext& AContext)
{
    if (!FSource || !FReflections || !FAllowReflectionTexture)
        return;
    IZorvaneMaterialPass* pass = FSource->NamedInput(TZorvaneNamedInput::Reflection);
    if (!pass || !pass->Enabled() || FShaderData.PassData.ReflectionPower <= 0)
        return;
    // The input may be the reflection pass itself or a pass that processes its picture; in the
    // second case the matrix is taken one step back, from the reflection pass it reads. Only the
    // matrix is set here, the texture being bound by ApplyPassInputs.
    if (pass->MaterialPassKind() == TZorvaneMaterialPassKind::Reflection) {
        FShaderData.PassData.ReflectTextureMatrix = pass->GetTextureMatrix(&AContext, true);
    } else if (IZorvaneMaterialPass* source = pass->MaterialInputPass();
               source && source->MaterialPassKind() == TZorvaneMaterialPassKind::Reflection) {
        FShaderData.PassData.ReflectTextureMatrix = source->GetTextureMatrix(&AContext, true);
    }
}

void TZorvaneDefaultMaterial::ApplyRefraction(TZorvaneContext& AContext)
{
    if (!FSource || !FRefractions || !FAllowRefractionTexture)
        return;
    IZorvaneMaterialPass* pass = FSource->NamedInput(TZorvaneNamedInput::Refraction);
    // Unlike a reflection, a refraction is accepted only directly from its own pass. In other
    // cases the matrix of an earlier draw stays in the record.
    if (!pass || !pass->Enabled() || FShaderData.PassData.RefractionPower <= 0 ||
        pass->MaterialPassKind() != TZorvaneMaterialPassKind::Refraction)
        return;
    FShaderData.PassData.RefractTextureMatrix = pass->GetTextureMatrix(&AContext, false);
}

void TZorvaneDefaultMaterial::ApplyDepthMap(TZorvaneContext& AContext)
{
    if (!FSource || !FAllowDepthTexture)
        return;
    IZorvaneMaterialPass* pass = FSource->NamedInput(TZorvaneNamedInput::Depth);
    // Only a custom depth pass is taken here; an input of another kind under this name is left to
    // ApplyPassInputs.
    if (!pass || !pass->Enabled() || pass->MaterialPassKind() != TZorvaneMaterialPassKind::CustomDepth)
        return;
    if (fmx::TTexture* texture = pass->GetOutputTexture(); texture && FBinding.DepthSampler)
        AContext.SetShaderVariable(*FBinding.DepthSampler, texture);
}

void TZorvaneDefaultMaterial::ApplyEnvironment(TZorvaneContext& AContext)
{
    if (!FSource || !FEnvironment || !FAllowEnvironmentTexture)
        return;
    IZorvaneMaterialPass* pass = FSource->NamedInput(TZorvaneNamedInput::Environment);
    if (pass && pass->Enabled() && pass->MaterialPassKind() == TZorvaneMaterialPassKind::Environment)
        FShaderData.PassData.ReflectTextureMatrix = ShaderDataBiasMatrix;
}

void TZorvaneDefaultMaterial::ApplyLights(TZorvaneContext& AContext)
{
    // Enabled lights are packed without gaps: on, off, on fills entries 0 and 1 and gives a count
    // of 2. Entries past the count keep old data, so readers must stop at LightsCount. Without a
    // light list the count is 0.
    std::int32_t count = 0;
    if (const std::vector<TZorvaneShaderLight>* lights = AContext.ShaderLights())
        for (const TZorvaneShaderLight& light : *lights) {
            if (count == MaxShaderLights)
                break;
            if (light.IsEnabled())
                FShaderData.Lights[static_cast<std::size_t>(count++)] = light;
        }
    FShaderData.LightsCount = count;
}

void TZorvaneDefaultMaterial::ApplyFog(TZorvaneContext& AContext)
{
    const TZorvaneFogSettings& fog = AContext.Fog();
    // Bit 1 tells that fog is on and is the part VariantKeyOf reads, so switching fog on or off
    // changes the variant while a new density does not.
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | fog.Mode;
    FShaderData.FogDensity = fog.Density;
    // Both distances are held between 0.1 and 1000: a start of 0 becomes 0.1 and an end of 5000
    // becomes 1000.
    FShaderData.FogStart = std::max(0.1f, std::min(1000.0f, fog.FogStart));
    FShaderData.FogEnd = std::max(0.1f, std::min(1000.0f, fog.FogEnd));
    FShaderData.FogColor = fog.Color;
}

// ---- The source ----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneDefaultMaterialSource, "Zorvane.Material.Default")
{
    using S = TZorvaneDefaultMaterialSource;
    const fmx::TTypeInfo* color = fmx::AlphaColorTypeInfo();
    // Every value is written with the form, as the variants start from values of their own.
    b.Property("ShadingModel", &S::ShadingModel, &S::SetShadingModel).NoDefault();
    b.Property("ShadingIntensity", &S::ShadingIntensity, &S::SetShadingIntensity).NoDefault();
    b.Property("Brightness", &S::Brightness, &S::SetBrightness).NoDefault();
    b.Property("MeasureTime", &S::MeasureTime, &S::SetMeasureTime).NoDefault();
    b.Property("Color", &S::Color, &S::SetColor).Type(color).NoDefault();
    b.Property("Diffuse", &S::Diffuse, &S::SetDiffuse).Type(color).NoDefault();
    b.Property("Emissive", &S::Emissive, &S::SetEmissive).Type(color).NoDefault();
    b.Property("Ambient", &S::Ambient, &S::SetAmbient).Type(color).NoDefault();
    b.Property("Specular", &S::Specular, &S::SetSpecular).Type(color).NoDefault();
    b.Property("ClippingColor", &S::ClippingColor, &S::SetClippingColor).Type(color).NoDefault();
    b.Property("Shininess", &S::Shininess, &S::SetShininess).NoDefault();
    b.Property("NormalIntensity", &S::NormalIntensity, &S::SetNormalIntensity).NoDefault();
    b.Property("MetallicBias", &S::MetallicBias, &S::SetMetallicBias).NoDefault();
    b.Property("RoughnessBias", &S::RoughnessBias, &S::SetRoughnessBias).NoDefault();
    b.Property("AOBias", &S::AOBias, &S::SetAOBias).NoDefault();
    b.Property("NearLimit", &S::NearLimit, &S::SetNearLimit).NoDefault();
    b.Property("FarLimit", &S::FarLimit, &S::SetFarLimit).NoDefault();
    b.Property("InverseNormalMapping", &S::InverseNormalMapping, &S::SetInverseNormalMapping).NoDefault();
    b.Property("ParallaxLevels", &S::ParallaxLevels, &S::SetParallaxLevels).NoDefault();
    b.Property("Shadows", &S::Shadows, &S::SetShadows).NoDefault();
    b.Property("ShadowMethod", &S::ShadowMethod, &S::SetShadowMethod).NoDefault();
    b.Property("MainShadowMapPass", &S::MainShadowMapPass, &S::SetMainShadowMapPass);
    // SetDepthPass also switches depth mapping, so assigning this property changes the material's
    // defines as well as its input.
    b.Property("DepthPass", &S::DepthPass, &S::SetDepthPass);
    b.Property("Reflections", &S::Reflections, &S::SetReflections).NoDefault();
    b.Property("Refractions", &S::Refractions, &S::SetRefractions).NoDefault();
    b.Property("Environment", &S::Environment, &S::SetEnvironment).NoDefault();
    b.Property("ReflectionPass", &S::ReflectionPass, &S::SetReflectionPass);
    b.Property("RefractionPass", &S::RefractionPass, &S::SetRefractionPass);
    b.Property("EnvironmentPass", &S::EnvironmentPass, &S::SetEnvironmentPass);
    b.Property("ReflectionPower", &S::ReflectionPower, &S::SetReflectionPower).NoDefault();
    b.Property("RefractionPower", &S::RefractionPower, &S::SetRefractionPower).NoDefault();
    b.Property("VertexShader", &S::VertexShader, &S::SetVertexShader);
    b.Property("SurfaceShader", &S::SurfaceShader, &S::SetSurfaceShader);
    b.Property("Behaviours", &S::Behaviours, &S::SetBehaviours);
    b.Property("Bitmaps", &S::Bitmaps, &S::SetBitmaps);
    // A duplicate takes the slots through the pool's Assign.
    b.Field("FBitmaps", &S::FBitmaps);
}

TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource(fmx::TComponent* AOwner) : TMaterialSource(AOwner)
{
    CreateBitmapPool();
}

TZorvaneDefaultMaterialSource::~TZorvaneDefaultMaterialSource()
{
    // The handler holds a bare pointer to this source, so it must be gone before the object is.
    // The id is tested because AfterConstruction, which subscribes, may not have run.
    if (FContextResetOvrId >= 0)
        fmx::TMessageManager::DefaultManager().Unsubscribe<fmx::TContextResetMessage>(FContextResetOvrId);
    // The pool can outlive this body, and an update from it would call back into a source that is
    // being taken apart.
    if (FBitmaps)
        FBitmaps->SetOnUpdate(nullptr);
}

std::unique_ptr<fmx::TMaterial> TZorvaneDefaultMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneDefaultMaterial>(this);
}

void TZorvaneDefaultMaterialSource::AfterConstruction()
{
    TMaterialSource::AfterConstruction();
    // While loading, the default bitmaps wait for Loaded, when the slots from the form have been
    // read.
    if (!IsLoading())
        DoUpdateDefaultBitmaps();
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) { HandleContextReset(); });
}

void TZorvaneDefaultMaterialSource::Loaded()
{
    TMaterialSource::Loaded();
    DoUpdateDefaultBitmaps();
}

void TZorvaneDefaultMaterialSource::HandleContextReset()
{
    UpdateMaterialTextures();
}

void TZorvaneDefaultMaterialSource::InputPassFreed(fmx::TComponent* AGone)
{
    // One pass may serve several inputs. The names are copied first, because the setters below
    // write to the container being searched.
    std::vector<std::string> held;
    for (const auto& [name, input] : FInputs)
        if (input.Pass == AGone)
            held.push_back(name);
    for (const std::string& name : held) {
        // Through the setters: a depth pass that goes takes depth mapping along (the material's
        // switch, when there is a material).
        if (name == "DepthTexture" && Material())
            SetDepthPass(nullptr);
        else
            SetInputPass(name, nullptr);
    }
}

// ---- Inputs --------------------------------------------------------------------------------

fmx::TComponent* TZorvaneDefaultMaterialSource::InputPass(std::string_view AName) const
{
    const TZorvaneMaterialInput* input = FInputs.Find(std::string(AName));
    // Null both for an unknown name and for an input whose pass was set to null.
    return input ? input->Pass : nullptr;
}

void TZorvaneDefaultMaterialSource::SetInputPass(std::string_view AName, fmx::TComponent* AValue)
{
    IZorvaneMaterialPass* pass = nullptr;
    if (AValue) {
        // The type check throws before anything is stored, so a component that is no material pass
        // leaves the inputs as they were.
        pass = dynamic_cast<IZorvaneMaterialPass*>(AValue);
        if (!pass)
            throw fmx::EInvalidCast(fmx::SInvalidCast);
        // A pass already being freed is not taken.
        if (!FInputLinks.Include(AValue)) {
            AValue = nullptr;
            pass = nullptr;
        }
    }
    const std::string name(AName);
    // A null pass keeps the name as an empty input instead of erasing it. The entry is stored
    // before the links are cleaned up, so replacing a pass that had only this name makes the old
    // one unreferenced and its link is removed, while a pass still used under another name stays
    // linked.
    FInputs.AddOrSetValue(name, {AValue, pass, ShadowIndexOf(name)});
    // A pass no input names any more is let go of.
    for (fmx::TComponent* linked : FInputLinks.Items())
        if (std::none_of(FInputs.begin(), FInputs.end(),
                         [linked](const auto& AInput) { return AInput.second.Pass == linked; }))
            FInputLinks.Remove(linked);
    // The position here is the index in FNamedInputs: 0 for depth, 1 for reflection, 2 for
    // refraction and 3 for environment. ApplyReflection and its siblings look their passes up
    // through NamedInput, so this order has to match TZorvaneNamedInput.
    constexpr std::array<std::string_view, 4> named = {"DepthTexture", "ReflectionTexture", "RefractionTexture",
                                                       "EnvironmentTexture"};
    for (std::size_t i = 0; i < named.size(); ++i)
        if (AName == named[i])
            FNamedInputs[i] = pass;
    // A new name changes the order of the inputs, and the bound sampler list is matched to them by
    // position, so it has to be made again.
    if (Material())
        DefaultMaterial().InvalidateProgramBinding();
}

void TZorvaneDefaultMaterialSource::SetDepthPass(fmx::TComponent* AValue)
{
    // The pass is stored before the switch, so whoever is told of the change already sees the new
    // input. Null switches depth mapping off. A material must exist, which InputPassFreed checks
    // before it comes here.
    SetInputPass("DepthTexture", AValue);
    DefaultMaterial().SetDepthMapping(AValue != nullptr);
}

fmx::TComponent* TZorvaneDefaultMaterialSource::ShadowMapPass(std::int32_t AIndex) const
{
    return InputPass(fmx::Format("%s%d", ShadowMapInputPrefix, AIndex));
}

void TZorvaneDefaultMaterialSource::SetShadowMapPass(std::int32_t AIndex, fmx::TComponent* AValue)
{
    // Index 2 becomes the prefix followed by 2, which ShadowIndexOf turns back into 2. An index of
    // MaxShadowMaps or more is stored too, but marked -2 and not used for drawing.
    SetInputPass(fmx::Format("%s%d", ShadowMapInputPrefix, AIndex), AValue);
}

// ---- User code -----------------------------------------------------------------------------

std::vector<std::string> TZorvaneDefaultMaterialSource::VertexShader() const
{
    const TZorvaneGLSLVertexShader* builder = DefaultMaterial().VertexShaderNode();
    // Without a builder or its user function the answer is an empty list, the same as for code
    // without lines.
    return builder && builder->VertexShaderFunc() ? builder->VertexShaderFunc()->SourceCode()
                                                  : std::vector<std::string>();
}

void TZorvaneDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& AValue)
{
    const TZorvaneGLSLVertexShader* builder = DefaultMaterial().VertexShaderNode();
    // The code is dropped without an error when there is no function node to hold it. Otherwise
    // the node is changed first and the material told afterwards, so the text is built with the
    // new lines.
    if (!builder || !builder->VertexShaderFunc())
        return;
    builder->VertexShaderFunc()->SetSourceCode(AValue);
    DefaultMaterial().Changed();
}

std::vector<std::string> TZorvaneDefaultMaterialSource::SurfaceShader() const
{
    const TZorvaneGLSLFragmentShader* builder = DefaultMaterial().FragmentShaderNode();
    return builder && builder->SurfaceShaderFunc() ? builder->SurfaceShaderFunc()->SourceCode()
                                                   : std::vector<std::string>();
}

void TZorvaneDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& AValue)
{
    const TZorvaneGLSLFragmentShader* builder = DefaultMaterial().FragmentShaderNode();
    // Works like SetVertexShader, on the surface function of the fragment builder.
    if (!builder || !builder->SurfaceShaderFunc())
        return;
    builder->SurfaceShaderFunc()->SetSourceCode(AValue);
    DefaultMaterial().Changed();
}

// ---- Behaviours ----------------------------------------------------------------------------

TZorvaneMaterialBehaviourCollection* TZorvaneDefaultMaterialSource::Behaviours() const
{
    // Null while the source is being destroyed or has no material. The behaviour methods below go
    // through here and treat null as an empty list.
    return IsDestroying() || !Material() ? nullptr : DefaultMaterial().Behaviours();
}

void TZorvaneDefaultMaterialSource::SetBehaviours(TZorvaneMaterialBehaviourCollection* AValue)
{
    DefaultMaterial().SetBehaviours(AValue);
}

std::int32_t TZorvaneDefaultMaterialSource::IndexOfMaterialBehaviour(const fmx::TComponent* ABehaviour) const
{
    TZorvaneMaterialBehaviourCollection* behaviours = Behaviours();
    return behaviours ? behaviours->IndexOf(ABehaviour) : -1;
}

bool TZorvaneDefaultMaterialSource::MaterialBehaviourAttached(fmx::TComponent* ABehaviour) const
{
    // A null behaviour counts as not attached, whatever IndexOf would answer for items that have
    // no behaviour set.
    return ABehaviour && IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

void TZorvaneDefaultMaterialSource::AttachMaterialBehaviour(fmx::TComponent* ABehaviour)
{
    // Only behaviours extend a material; any other component is no behaviour of it.
    if (auto* behaviour = dynamic_cast<TZorvaneMaterialBehaviour*>(ABehaviour))
        AttachMaterialBehaviour(behaviour);
}

void TZorvaneDefaultMaterialSource::AttachMaterialBehaviour(TZorvaneMaterialBehaviour* ABehaviour)
{
    TZorvaneMaterialBehaviourCollection* behaviours = Behaviours();
    // A behaviour is attached at most once: a second call finds it in the list and does nothing.
    // Calls without a behaviour or without a collection are ignored too.
    if (!ABehaviour || !behaviours || behaviours->IndexOf(ABehaviour) >= 0)
        return;
    auto* item = static_cast<TZorvaneMaterialBehaviourItem*>(behaviours->Add());
    // The item is named after both sides, for example Wall_Wave for the behaviour Wave on the
    // material source Wall, before the behaviour itself is set.
    item->SetDisplayName(fmx::Format("%s_%s", Name(), ABehaviour->Name()));
    item->SetBehaviour(ABehaviour);
}

void TZorvaneDefaultMaterialSource::DetachMaterialBehaviour(fmx::TComponent* ABehaviour)
{
    // A valid index proves that the collection exists, so Behaviours() needs no further check
    // here.
    if (const std::int32_t index = IndexOfMaterialBehaviour(ABehaviour); index >= 0)
        Behaviours()->Delete(index);
}

std::vector<fmx::TComponent*> TZorvaneDefaultMaterialSource::MaterialBehaviours() const
{
    std::vector<fmx::TComponent*> result;
    // Items without a behaviour are left out, so the result can be shorter than the collection and
    // its positions need not match the item indices.
    if (TZorvaneMaterialBehaviourCollection* behaviours = Behaviours())
        for (std::int32_t i = 0; i < behaviours->Count(); ++i)
            if (fmx::TComponent* behaviour = behaviours->Item(i)->Behaviour())
                result.push_back(behaviour);
    return result;
}

void TZorvaneDefaultMaterialSource::ClearMaterialsBehaviours()
{
    if (TZorvaneMaterialBehaviourCollection* behaviours = Behaviours())
        behaviours->Clear();
}

} // namespace zorvane
