/*
 * Turns material definitions into material sources. For a resolved reference, the reference
 * overload of CreateMaterial first searches the owner's components for a source already tagged
 * with that definition; when it has to make one, it calls the definition overload. That one picks
 * the class by kind, tags the new source, and then either adds layers by calling itself or copies
 * the values through a TFill and one of the Fill functions. The tag is what later searches match
 * on, so a source without it would not be shared.
 */
#include "Zorvane.Material.h"

#include "Fmx.ScopeGuard.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Mesh.h"

#include <cmath>

namespace zorvane {

namespace {

// A cast across to the tag class, which is not a base of TComponent; null when the component
// carries no tag or is itself null.
TZorvaneDefinitionTag* TagOf(fmx::TComponent* AComponent)
{
    return dynamic_cast<TZorvaneDefinitionTag*>(AComponent);
}

// The values of a definition in the groups the kinds take them in.
class TFill {
public:
    // Keeps references only, so the definition and the source must outlive it. In the Fill
    // functions that also take a typed source, that source and Source are the same object, and
    // calls through either one land in the same place.
    TFill(TMaterialDef& ADef, TZorvaneDefaultMaterialSource& ASource) : Def(ADef), Source(ASource) {}

    // Cut-off and tone map.
    void B()
    {
        Source.SetUseColorClipping(Def.UseClipping());
        Source.SetClippingColorF(Def.Clipping());
        Source.SetUseAlphaCutoff(Def.UseAlphaCutoff());
        Source.SetAlphaCutoff(Def.AlphaCutoff());
        Source.SetTonemapping(Def.Tonemapping());
    }
    // Base colours.
    void C()
    {
        Source.SetDiffuseF(Def.Diffuse());
        Source.SetAmbientF(Def.Ambient());
    }
    // Brightness and mirrors.
    void D()
    {
        Source.SetBrightness(Def.Brightness());
        Source.SetReflectionPower(Def.ReflectionPower());
        Source.SetReflections(Def.UseReflection());
        Source.SetRefractionPower(Def.RefractionPower());
        Source.SetRefractions(Def.UseRefraction());
    }
    // Specular.
    void E()
    {
        Source.SetSpecularF(Def.Specular());
        // The definition's specular power is not passed on as it stands; ShininessOf converts it
        // first, so 0.25 arrives as 25.
        Source.SetShininess(TZorvaneMaterial::ShininessOf(Def.SpecPow()));
    }
    // All colours and lighting values.
    void A()
    {
        B();
        C();
        Source.SetEmissiveF(Def.Emissive());
        E();
        D();
    }
    // The image of a channel's texture; none without texture or asset.
    TTextureBitmapInstance Image(TColorChannelDef AChannel) const
    {
        TTextureDef* texture = Def.GetTexture(AChannel);
        return texture ? texture->GetAssetBitmapInstance(false) : TTextureBitmapInstance();
    }
    // Tells only that the channel exists. Its image can still come out empty, and then Give leaves
    // the bitmap property alone while a switch set from this answer stays on.
    bool Has(TColorChannelDef AChannel) const { return Def.TextureChannelExists(AChannel); }
    // Hands a channel's image to a bitmap property when the channel has one.
    template <class TSource, class TOwner>
    void Give(TColorChannelDef AChannel, TSource& ASource, void (TOwner::*ASetter)(fmx::TBitmap*)) const
    {
        // The instance lives until the setter has returned, so the bitmap taken from it is valid
        // during the call. The setter's class is a template parameter of its own, which lets a
        // setter of the base source be used on a derived one.
        if (const TTextureBitmapInstance image = Image(AChannel))
            (ASource.*ASetter)(image.Bitmap());
    }
    // Diffuse texture: texturing and texture 0 on with the image, else off.
    void T()
    {
        // Without a diffuse channel both switches go off and the method stops there, before any
        // image or default bitmap is touched.
        const bool diffuse = Has(TColorChannelDef::Diffuse);
        Source.SetUseTexturing(diffuse);
        Source.SetUseTexture0(diffuse);
        if (!diffuse)
            return;
        Give(TColorChannelDef::Diffuse, Source, &TZorvaneDefaultMaterialSource::SetTexture);
        Source.UpdateDefaultBitmaps();
    }
    // Normal texture.
    void N() { Give(TColorChannelDef::Normal, Source, &TZorvaneDefaultMaterialSource::SetNormalMap); }

    TMaterialDef& Def;
    TZorvaneDefaultMaterialSource& Source;
};

// Serves the kinds that have no Fill function of their own. The kind decides the switches here,
// not the class of the source, because several kinds share the same value groups.
void FillLambertFamily(TFill& F, TMaterialDefKind AKind)
{
    TZorvaneDefaultMaterialSource& s = F.Source;
    switch (AKind) {
    // A plain colour ignores a diffuse texture even when the definition has one.
    case TMaterialDefKind::mkColor:
        s.SetUseTexturing(false);
        s.SetUseTexture0(false);
        s.SetUseVertexColor(false);
        s.SetUseLighting(true);
        F.A();
        return;
    // The vertex colour switch is not touched for these three, so the source keeps the setting it
    // was created with. T() decides about texturing from the diffuse channel.
    case TMaterialDefKind::mkLambert:
    case TMaterialDefKind::mkPhong:
    case TMaterialDefKind::mkBlinnPhong:
        s.SetUseLighting(true);
        F.A();
        F.T();
        return;
    case TMaterialDefKind::mkVertexColor:
        s.SetUseTexturing(false);
        s.SetUseTexture0(false);
        s.SetUseVertexColor(true);
        s.SetUseLighting(true);
        F.A();
        return;
    // Takes the kinds without a case above; CreateMaterial gives a Lambert source to those it does
    // not know either. Here the presence of a diffuse channel chooses between a textured and an
    // untextured set-up.
    default:
        if (F.Has(TColorChannelDef::Diffuse)) {
            s.SetUseTexturing(true);
            s.SetUseTexture0(true);
            s.SetUseLighting(true);
            s.SetUseVertexColor(false);
            // The groups of A() without the emissive colour: with a diffuse channel the source
            // keeps its own emissive value, while the branch below passes the definition's.
            F.B();
            F.C();
            F.E();
            F.D();
            F.Give(TColorChannelDef::Diffuse, s, &TZorvaneDefaultMaterialSource::SetTexture);
        } else {
            s.SetUseLighting(true);
            s.SetUseVertexColor(false);
            s.SetUseTexturing(false);
            s.SetUseTexture0(false);
            F.B();
            F.C();
            s.SetEmissiveF(F.Def.Emissive());
            F.E();
            F.D();
        }
        return;
    }
}

// Texturing stays on even without a diffuse channel, since the normal image is still handed over;
// only texture 0 follows the channel. The definition's emissive colour is not passed on for this
// kind.
void FillNormalMap(TFill& F, TZorvaneNormalMapMaterialSource& s)
{
    s.SetUseTexturing(true);
    s.SetUseLighting(true);
    F.B();
    F.C();
    F.E();
    F.D();
    const bool diffuse = F.Has(TColorChannelDef::Diffuse);
    s.SetUseTexture0(diffuse);
    if (diffuse)
        F.Give(TColorChannelDef::Diffuse, s, &TZorvaneDefaultMaterialSource::SetTexture);
    F.N();
    s.UpdateDefaultBitmaps();
}

// Differs from FillNormalMap in three ways: the emissive colour is copied as part of A(), a
// missing diffuse channel turns texturing off as a whole, and a specular image is taken as well.
void FillBumpMap(TFill& F, TZorvaneBumpMapMaterialSource& s)
{
    s.SetUseTexturing(true);
    s.SetUseLighting(true);
    F.A();
    if (F.Has(TColorChannelDef::Diffuse)) {
        s.SetUseTexture0(true);
        F.Give(TColorChannelDef::Diffuse, s, &TZorvaneDefaultMaterialSource::SetTexture);
    } else {
        s.SetUseTexturing(false);
    }
    F.N();
    F.Give(TColorChannelDef::Specular, s, &TZorvaneBumpMapMaterialSource::SetSpecularMap);
    s.UpdateDefaultBitmaps();
}

// The definition's own switches are copied first and a diffuse channel then overrules two of them.
// A definition with UseTexturing false and a diffuse texture therefore ends with texturing and
// texture 0 both on.
void FillCustom(TFill& F)
{
    TZorvaneDefaultMaterialSource& s = F.Source;
    TMaterialDef& def = F.Def;
    s.SetShadingModel(def.ShadingModel());
    s.SetUseTexturing(def.UseTexturing());
    s.SetUseTexture0(def.UseTexture0());
    s.SetUseLighting(def.UseLighting());
    s.SetUseVertexColor(def.UseVertexColor());
    s.SetUseSpecular(def.UseSpecular());
    F.A();
    if (F.Has(TColorChannelDef::Diffuse)) {
        s.SetUseTexturing(true);
        s.SetUseTexture0(true);
        // The slot first: with texture 0 off in the definition there was none to take the image.
        s.UpdateDefaultBitmaps();
        F.Give(TColorChannelDef::Diffuse, s, &TZorvaneDefaultMaterialSource::SetTexture);
    }
}

// Texturing is on whatever the definition holds; what is really sampled is settled map by map
// further down, where most maps come as a pair of a switch set from Has and an image handed over
// by Give.
void FillPBR(TFill& F, TZorvanePBRMaterialSource& s)
{
    using C = TColorChannelDef;
    using P = TZorvanePBRMaterialSource;
    TMaterialDef& def = F.Def;
    s.SetUseTexturing(true);
    s.SetUseTexture0(true);
    s.SetUseLighting(def.UseLighting());
    F.B();
    // Parallax occlusion and normal intensity get fixed values here and are not read from the
    // definition.
    s.SetUseParallaxOcclusion(false);
    s.SetNormalIntensity(1.0f);
    F.C();
    s.SetEmissiveF(def.Emissive());
    F.E();
    F.D();
    // The scalar values are set whether or not the matching maps exist, so a material without maps
    // still gets its metallic, roughness and occlusion values.
    s.SetMetallicBias(def.Metallic());
    s.SetRoughnessBias(def.Roughness());
    s.SetAOBias(def.AO());

    s.SetUsePBRAlbedoTexture(F.Has(C::Diffuse));
    F.Give(C::Diffuse, s, &TZorvaneDefaultMaterialSource::SetTexture);
    F.Give(C::Normal, s, &TZorvaneDefaultMaterialSource::SetNormalMap);
    s.SetUsePBRMetallicTexture(F.Has(C::Metalness));
    F.Give(C::Metalness, s, &P::SetMetalnessTexture);
    s.SetUsePBRRoughnessTexture(F.Has(C::Roughness));
    F.Give(C::Roughness, s, &P::SetRoughnessTexture);
    s.SetUsePBRAOTexture(F.Has(C::AO));
    F.Give(C::AO, s, &P::SetAmbientOcclusionTexture);
    s.SetUsePBREmissiveTexture(F.Has(C::Emissive));
    if (F.Has(C::Emissive)) {
        F.Give(C::Emissive, s, &P::SetEmissiveTexture);
        // White replaces the definition's emissive colour set earlier in this function, so this
        // has to stay after that call. Without an emissive channel the definition's colour
        // remains.
        s.SetEmissiveF(fmx::TAlphaColorF(1, 1, 1, 1));
    }
    s.SetUsePBRSpecularTexture(F.Has(C::Specular));
    F.Give(C::Specular, s, &P::SetSpecularMap);
    // Displacement, like the normal image above, has no switch of its own in this function; the
    // image is simply handed over when there is one.
    F.Give(C::Displacement, s, &TZorvaneDefaultMaterialSource::SetDisplacementMap);
    s.UpdateDefaultBitmaps();
}

} // namespace

float TZorvaneMaterial::ShininessOf(float ASpecPow) noexcept
{
    // Has to come first: a comparison with NaN is false, so NaN would fall through to the second
    // ceil and be returned as NaN.
    if (std::isnan(ASpecPow))
        return 0.0f;
    // Powers below 1 count as fractions of a hundred: 0.25 gives 25 and 0.5 gives 50. From 1 on
    // the value is taken as it is, so 1 gives 1 and 32.5 gives 33. The result thus drops sharply
    // at 1.
    return ASpecPow < 1.0f ? std::ceil(ASpecPow * 100.0f) : std::ceil(ASpecPow);
}

fmx::TMaterialSource* TZorvaneMaterial::FindMaterialSourceByDefinition(fmx::TComponent* ARoot, const TMaterialDef* ADef)
{
    if (!ARoot || !ADef)
        return nullptr;
    // The search starts from the children, so the root itself is not offered to the filter.
    // Definitions are compared by address: two definitions with equal values count as different.
    for (fmx::TComponent* child : ARoot->Components()) {
        fmx::TComponent* found = FindComponentDeepSearchByFilter(child, [ADef](fmx::TComponent* AComponent) {
            const TZorvaneDefinitionTag* tag = TagOf(AComponent);
            return tag && tag->TagDefinition() == ADef && dynamic_cast<fmx::TMaterialSource*>(AComponent);
        });
        // The filter accepted only components that are material sources, so the static cast holds.
        if (found)
            return static_cast<fmx::TMaterialSource*>(found);
    }
    return nullptr;
}

fmx::TMaterialSource* TZorvaneMaterial::CreateMaterial(fmx::TComponent* AOwner, IDefinitionModel* AModel,
                                                       TMaterialRefDef* ADef)
{
    if (!AModel || !ADef)
        return nullptr;
    TMaterialDef* definition = ADef->Reference();
    // Without an owner there is nowhere to search, and a resolved definition goes straight to the
    // creation below.
    if (definition && AOwner) {
        // For a mesh the search widens to its model, which is how sibling meshes find each other's
        // sources. A mesh without a model searches only its own components. The new source is
        // still created with AOwner, not with this root.
        fmx::TComponent* root = AOwner;
        if (auto* mesh = dynamic_cast<TZorvaneMesh*>(AOwner))
            if (TZorvaneControl* model = mesh->Model())
                root = model;
        if (fmx::TMaterialSource* found = FindMaterialSourceByDefinition(root, definition))
            return found;
    }
    if (!definition)
        definition = AModel->FindMaterialById(ADef->Id());
    return definition ? CreateMaterial(AOwner, definition) : nullptr;
}

fmx::TMaterialSource* TZorvaneMaterial::CreateMaterial(fmx::TComponent* AOwner, TMaterialDef* ADef)
{
    if (!ADef)
        return nullptr;
    TMaterialDef& def = *ADef;
    fmx::TMaterialSource* result = nullptr;
    // A new kind needs a case here and, when its values differ from the Lambert family, a branch
    // in the filling chain below. Without a case it becomes a Lambert source.
    switch (def.Kind()) {
    case TMaterialDefKind::mkPhong: result = fmx::Create<TZorvanePhongMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkBlinnPhong: result = fmx::Create<TZorvaneBlinnMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkNormalMap: result = fmx::Create<TZorvaneNormalMapMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkBumpMap: result = fmx::Create<TZorvaneBumpMapMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkLayered: result = fmx::Create<TZorvaneLayeredMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkVertexColor: result = fmx::Create<TZorvaneVertexColorMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkCustom: result = fmx::Create<TZorvaneDefaultMaterialSource>(AOwner); break;
    case TMaterialDefKind::mkPBR: result = fmx::Create<TZorvanePBRMaterialSource>(AOwner); break;
    default: result = fmx::Create<TZorvaneLambertMaterialSource>(AOwner); break;
    }
    // If filling or a layer throws, the half-made source is freed and does not stay behind with
    // its owner.
    const fmx::TOnFailure discard([result] { result->Free(); });
    // Used without a null test, so each class created in the switch must carry the definition tag.
    TagOf(result)->SetTagDefinition(ADef);
    if (auto* layered = dynamic_cast<TZorvaneLayeredMaterialSource*>(result)) {
        // Each layer becomes a full source of its own through recursion, with the same owner as
        // the layered one, and is tagged and parented like any other. The layered source itself
        // takes no values from the definition; without a layer list it stays empty.
        if (const TMaterialDefList* layers = def.Materials())
            for (const auto& layer : *layers)
                if (fmx::TMaterialSource* material = CreateMaterial(AOwner, layer.get()))
                    layered->AddLayer(layer->Id(), material);
    } else {
        // Relies on each class in the switch other than the layered one deriving from the default
        // source. A new class that does not needs its own branch before this cast.
        auto& source = static_cast<TZorvaneDefaultMaterialSource&>(*result);
        TFill fill(def, source);
        // The first cast that fits decides, so a class that derives from another one in this chain
        // has to be tested before it.
        if (auto* pbr = dynamic_cast<TZorvanePBRMaterialSource*>(result))
            FillPBR(fill, *pbr);
        else if (auto* bump = dynamic_cast<TZorvaneBumpMapMaterialSource*>(result))
            FillBumpMap(fill, *bump);
        else if (auto* normal = dynamic_cast<TZorvaneNormalMapMaterialSource*>(result))
            FillNormalMap(fill, *normal);
        else if (def.Kind() == TMaterialDefKind::mkCustom)
            FillCustom(fill);
        else
            FillLambertFamily(fill, def.Kind());
    }
    result->SetStored(false);
    // An owner can be a plain component; the source is then owned but gets no parent.
    if (auto* parent = dynamic_cast<fmx::TFmxObject*>(AOwner))
        result->SetParent(parent);
    return result;
}

} // namespace zorvane
