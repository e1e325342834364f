/*
 * Builds light and camera definitions and carries them to and from JSON. The public constructors
 * enter the object in its model's list and set working defaults, while CreateChild skips the list
 * and starts from zeros. FromJSON mostly reads over the values already there, so the way an object
 * was made decides what missing keys leave behind. An owner known just by id is looked up later by
 * LateResolveFromJSON, once the definitions it may name exist.
 */
#include "Zorvane.DefTypes.LightCamera.h"

#include <array>
#include <cstdint>

#include "Fmx.Format.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

namespace {

// Indexed by the numeric value of fmx::TLightType, so the order has to follow that enum. A further
// kind needs an entry here and a branch in TLightDef::FromJSON.
constexpr std::array<std::string_view, 3> LightTypeNames = {"Directional", "Point", "Spot"};

// The id made a valid identifier, else the prefix and the object's address in decimal.
std::string QualifiedNameOf(const TCustomDef& ADef, std::string_view APrefix)
{
    std::string name = MakeValidIdentifier(ADef.Id());
    // With the prefix "Light", an object at address 0x1000 becomes "Light_4096". Such a name can
    // change from run to run, so it is no lasting key.
    if (name.empty())
        name = fmx::Format("%s_%d", APrefix, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&ADef)));
    return name;
}

// "Owner" a second time: the owner's id, or "" without owner.
void WriteOwnerAgain(TJSONObjectRef AObject, const TCustomDef* AOwner)
{
    AObject.AddPair("Owner", AOwner ? AOwner->Id() : std::string());
}

// Lights and cameras find an owner known only by id once the whole model is read.
bool ResolveOwnerLate(TTransformDef& ADef, IDefinitionModel* AModel)
{
    // An owner already set is left alone, and an id the model cannot find leaves the definition
    // without one. The result is true even then, so it does not tell whether an owner was found.
    if (!ADef.OwnerId().empty() && !ADef.GetOwnerRef() && AModel)
        if (TCustomDef* owner = AModel->FindDefById(ADef.OwnerId()))
            ADef.AssignOwner(owner);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TLightDef

TLightDef::TLightDef(TTransformDef* AOwner) : TTransformDef(AOwner)
{
    // AddLight runs before the assignments below, so it receives an object whose fields still hold
    // the header's zeros. With no model the light enters no list and stays with its creator.
    if (IDefinitionModel* model = GetModel())
        model->AddLight(this);
    FLightType = fmx::TLightType::Point;
    FDirection = fmx::TPoint3D(0, 1, 0);
    FDiffuse = fmx::TAlphaColorF(1, 1, 1, 1);
    FAmbient = fmx::TAlphaColorF(0, 0, 0, 1);
    FSpecular = fmx::TAlphaColorF(1, 1, 1, 1);
    FIntensity = 100;
    FConstantAttenuation = 1;
    FScatteringIntensity = 0.1f;
    FScatteringExposure = 0.0034f;
    FScatteringDecay = 1;
    FScatteringDensity = 0.84f;
    FSpotCutOff = 180;
}

std::unique_ptr<TTransformDef> TLightDef::CreateChild(TTransformDef* AOwner)
{
    // The tag picks the constructor that skips AddLight; otherwise the model's list and this
    // unique_ptr could both own the light. std::make_unique cannot reach that private constructor.
    return std::unique_ptr<TTransformDef>(new TLightDef(AOwner, TZeroValues{}));
}

std::string TLightDef::GetQualifiedComponentName() const
{
    return QualifiedNameOf(*this, "Light");
}

TJSONObject TLightDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    WriteOwnerAgain(object, GetOwnerRef());
    object.AddPair("LightType", LightTypeNames[static_cast<std::size_t>(FLightType)]);
    object.AddPair("Direction", Point3DToString(FDirection));
    object.AddPair("Diffuse", AlphaColorFToString(FDiffuse));
    object.AddPair("Ambient", AlphaColorFToString(FAmbient));
    object.AddPair("Specular", AlphaColorFToString(FSpecular));
    object.AddPair("Intensity", FIntensity);
    object.AddPair("ConstantAttenuation", FConstantAttenuation);
    object.AddPair("LinearAttenuation", FLinearAttenuation);
    object.AddPair("QuadraticAttenuation", FQuadraticAttenuation);
    object.AddPair("ScatteringIntensity", FScatteringIntensity);
    object.AddPair("ScatteringExposure", FScatteringExposure);
    object.AddPair("ScatteringDecay", FScatteringDecay);
    object.AddPair("ScatteringDensity", FScatteringDensity);
    object.AddPair("SpotCutOff", FSpotCutOff);
    object.AddPair("SpotExponent", FSpotExponent);
    return object;
}

void TLightDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const std::string type = ReadJSONString(AValue, "LightType", "");
    // The kind does not fall back to the current one: a missing or unknown name, such as "spot" in
    // lower case, gives Point even for a child light that started as Directional.
    FLightType = type == "Directional" ? fmx::TLightType::Directional
                 : type == "Spot"      ? fmx::TLightType::Spot
                                       : fmx::TLightType::Point;
    FDirection = ReadJSONPoint3D(AValue, "Direction", FDirection);
    FDiffuse = ReadJSONColorF(AValue, "Diffuse", FDiffuse);
    FAmbient = ReadJSONColorF(AValue, "Ambient", FAmbient);
    FSpecular = ReadJSONColorF(AValue, "Specular", FSpecular);
    // The present value is the fallback: without "Intensity", a light fresh from the public
    // constructor keeps 100 and one from CreateChild keeps 0. A new number needs a pair here and
    // one in ToJSON.
    for (auto [key, field] :
         {std::pair{"Intensity", &FIntensity}, std::pair{"ConstantAttenuation", &FConstantAttenuation},
          std::pair{"LinearAttenuation", &FLinearAttenuation},
          std::pair{"QuadraticAttenuation", &FQuadraticAttenuation}, std::pair{"SpotCutOff", &FSpotCutOff},
          std::pair{"SpotExponent", &FSpotExponent}, std::pair{"ScatteringIntensity", &FScatteringIntensity},
          std::pair{"ScatteringExposure", &FScatteringExposure}, std::pair{"ScatteringDecay", &FScatteringDecay},
          std::pair{"ScatteringDensity", &FScatteringDensity}})
        *field = static_cast<float>(ReadJSONFloat(AValue, key, *field));
}

bool TLightDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue /*AValue*/)
{
    return ResolveOwnerLate(*this, AModel);
}

// ---------------------------------------------------------------------------------------------
// TCameraDef

TCameraDef::TCameraDef(TTransformDef* AOwner) : TTransformDef(AOwner)
{
    if (IDefinitionModel* model = GetModel())
        model->AddCamera(this);
    FFOV = 45;
    FAspectRatio = 16.0f / 9.0f;
    FNearPlane = 1;
    FFarPlane = 1000;
}

std::unique_ptr<TTransformDef> TCameraDef::CreateChild(TTransformDef* AOwner)
{
    return std::unique_ptr<TTransformDef>(new TCameraDef(AOwner, TZeroValues{}));
}

std::string TCameraDef::GetQualifiedComponentName() const
{
    return QualifiedNameOf(*this, "Camera");
}

TJSONObject TCameraDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    WriteOwnerAgain(object, GetOwnerRef());
    // Has to follow the base class's pairs, because FromJSON takes the last "Type" as the camera's
    // kind.
    object.AddPair("Type", FType == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    object.AddPair("Target", FTarget);
    object.AddPair("FOV", FFOV);
    object.AddPair("AspectRatio", FAspectRatio);
    object.AddPair("NearPlane", FNearPlane);
    object.AddPair("FarPlane", FFarPlane);
    return object;
}

void TCameraDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // A camera of the model's list takes the owner "Owner" names in the late pass. One read
    // under a node's "Children" takes no part in that pass: it keeps the node it was made
    // under (which "Owner" names anyway) instead of ending without owner.
    TCustomDef* owner = GetOwnerRef();
    // The model itself does not count as a node, so a camera built directly on a model takes the
    // branch below.
    const bool underNode = owner && !owner->AsModel() && dynamic_cast<TTransformDef*>(owner);
    if (!underNode) {
        // ResolveOwnerLate skips a definition that has an owner, so the present one is dropped to
        // let the id decide. Without "Owner" the id becomes empty and the camera stays ownerless.
        AssignOwner(nullptr);
        SetOwnerId(ReadJSONString(AValue, "Owner", ""));
    }
    FType = AValue.GetLast("Type").Text() == "Orthographic" ? TCameraType::OrthographicCamera
                                                            : TCameraType::PerspectiveCamera;
    FTarget = ReadJSONString(AValue, "Target", FTarget);
    FFOV = static_cast<float>(ReadJSONFloat(AValue, "FOV", FFOV));
    FAspectRatio = static_cast<float>(ReadJSONFloat(AValue, "AspectRatio", FAspectRatio));
    FNearPlane = static_cast<float>(ReadJSONFloat(AValue, "NearPlane", FNearPlane));
    FFarPlane = static_cast<float>(ReadJSONFloat(AValue, "FarPlane", FFarPlane));
}

bool TCameraDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue /*AValue*/)
{
    return ResolveOwnerLate(*this, AModel);
}

} // namespace zorvane
