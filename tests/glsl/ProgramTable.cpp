/*
 * Builds the rows that the portability check prints: material kinds, changes to a material source,
 * draw states, and programs that need no configuration. A configuration pairs a name with a
 * callback that sets switches on the source it is handed, so the caller makes a source, applies
 * one row to it and then asks for texts. The functions share no state and build their result anew
 * on each call. A new switch, kind or pass is covered only once it has a row here.
 */
#include "ProgramTable.h"

#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
#include "Zorvane.Controller.Passes.CustomBlur.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.SkyBox.Shaders.h"

namespace zvglsl {

using namespace zorvane;
using S = TZorvaneDefaultMaterialSource;

std::vector<std::string> MaterialKinds()
{
    return {"TZorvaneDefaultMaterialSource",   "TZorvaneVertexColorMaterialSource", "TZorvaneLambertMaterialSource",
            "TZorvanePhongMaterialSource",     "TZorvaneBlinnMaterialSource",       "TZorvaneRimLightingMaterialSource",
            "TZorvaneNormalMapMaterialSource", "TZorvaneBumpMapMaterialSource",     "TZorvanePOMMaterialSource",
            "TZorvanePBRMaterialSource"};
}

namespace {

// Every texture map the switches offer, on.
void AllMaps(S& ASource)
{
    ASource.SetUseNormalMapping(true);
    ASource.SetUseDisplacementMapping(true);
    ASource.SetUseSpecularMapping(true);
    ASource.SetUseEmissiveTexture(true);
    ASource.SetUseParallaxOcclusion(true);
}

// Chooses the PBR shading model along with its textures. The specular texture is left out; the row
// for specular-glossiness adds it after calling this.
void AllPBRMaps(S& ASource)
{
    ASource.SetShadingModel(TZorvaneShadingModel::smPBR);
    ASource.SetUsePBRAlbedoTexture(true);
    ASource.SetUsePBRMetallicTexture(true);
    ASource.SetUsePBRRoughnessTexture(true);
    ASource.SetUsePBRAOTexture(true);
    ASource.SetUsePBREmissiveTexture(true);
}

// A material definition of the kind model files carry: every switch of the extension "Maps"
// on, shadows and displacement from their extensions, loaded into the source.
void EveryDefinitionSwitch(S& ASource)
{
    TMaterialDef def;
    def.SetKind(TMaterialDefKind::mkCustom);
    // This has to be a reference: the loop below writes into the extension that the definition
    // holds, and a copy would leave the definition without the switches.
    TProperties& maps = def.AddExtension("Maps")->Properties();
    for (const char* name :
         {"UseNormalMapping", "UseSpecularMapping", "UseEmissiveTexture", "UseDepthMap", "UseDisplacementMapping",
          "UsePBRAlbedoTexture", "UsePBRMetallicTexture", "UsePBRRoughnessTexture", "UsePBRAOTexture",
          "UsePBREmissiveTexture", "UsePBRSpecularTexture"})
        maps.AddOrSetValue(name, fmx::TValue::From<bool>(true));
    def.AddExtension("Displacement")
        ->Properties()
        .AddOrSetValue("UseDisplacementMapping", fmx::TValue::From<bool>(true));
    ASource.LoadFromDefinition(&def);
}

} // namespace

// Single switches come first, then bundles, shading models and tone mappings. A row without a
// third value keeps Corners at false and gets the smaller set of draw states. The callbacks change
// only the source passed in, so one row can be applied to many sources in turn.
std::vector<TConfiguration> Configurations()
{
    // Several switches have both an on and an off row. Whichever way a kind starts, one of the two
    // then differs from its starting state.
    std::vector<TConfiguration> rows = {
        {"as made", [](S&) {}, true},
        {"UseSpecular off", [](S& s) { s.SetUseSpecular(false); }},
        {"UseSpecular on", [](S& s) { s.SetUseSpecular(true); }},
        {"UseTexturing off", [](S& s) { s.SetUseTexturing(false); }},
        {"UseTexture0 off", [](S& s) { s.SetUseTexture0(false); }},
        {"UseTexture0 on", [](S& s) { s.SetUseTexture0(true); }},
        {"UseVertexColor on", [](S& s) { s.SetUseVertexColor(true); }},
        {"UseDisplacementMapping on", [](S& s) { s.SetUseDisplacementMapping(true); }},
        {"UseDisplacementMapping off", [](S& s) { s.SetUseDisplacementMapping(false); }},
        {"UseNormalMapping on", [](S& s) { s.SetUseNormalMapping(true); }},
        {"UseNormalMapping off", [](S& s) { s.SetUseNormalMapping(false); }},
        {"UseSpecularMapping on", [](S& s) { s.SetUseSpecularMapping(true); }},
        {"UseSpecularMapping on, UseTexturing off",
         [](S& s) {
             s.SetUseSpecularMapping(true);
             s.SetUseTexturing(false);
         }},
        {"UseEmissiveTexture on", [](S& s) { s.SetUseEmissiveTexture(true); }},
        {"UseDepthMap on", [](S& s) { s.SetUseDepthMap(true); }},
        {"UseParallaxOcclusion on", [](S& s) { s.SetUseParallaxOcclusion(true); }},
        {"UseParallaxOcclusion off", [](S& s) { s.SetUseParallaxOcclusion(false); }},
        {"UsePBRAlbedoTexture on", [](S& s) { s.SetUsePBRAlbedoTexture(true); }},
        {"UsePBRMetallicTexture on", [](S& s) { s.SetUsePBRMetallicTexture(true); }},
        {"UsePBRRoughnessTexture on", [](S& s) { s.SetUsePBRRoughnessTexture(true); }},
        {"UsePBRAOTexture on", [](S& s) { s.SetUsePBRAOTexture(true); }},
        {"UsePBREmissiveTexture on", [](S& s) { s.SetUsePBREmissiveTexture(true); }},
        {"UsePBRSpecularTexture on", [](S& s) { s.SetUsePBRSpecularTexture(true); }},
        {"UseColorClipping on", [](S& s) { s.SetUseColorClipping(true); }},
        {"UsePBRAlbedoTexture off", [](S& s) { s.SetUsePBRAlbedoTexture(false); }},
        {"UsePBRMetallicTexture off", [](S& s) { s.SetUsePBRMetallicTexture(false); }},
        {"UsePBRRoughnessTexture off", [](S& s) { s.SetUsePBRRoughnessTexture(false); }},
        {"UsePBRAOTexture off", [](S& s) { s.SetUsePBRAOTexture(false); }},
        {"InverseNormalMapping", [](S& s) { s.SetInverseNormalMapping(true); }},
        {"UseAlphaCutoff on", [](S& s) { s.SetUseAlphaCutoff(true); }},
        {"Shadows", [](S& s) { s.SetShadows(true); }},
        {"Shadows, variance",
         [](S& s) {
             s.SetShadowMethod(TZorvaneShadowMethod::VarianceShadowMapping);
             s.SetShadows(true);
         }},
        {"Reflections", [](S& s) { s.SetReflections(true); }},
        {"Refractions", [](S& s) { s.SetRefractions(true); }},
        {"Reflections and Refractions",
         [](S& s) {
             s.SetReflections(true);
             s.SetRefractions(true);
         }},
        {"Environment", [](S& s) { s.SetEnvironment(true); }},
        // Bundles.
        {"every map", AllMaps, true},
        {"every map, untextured",
         [](S& s) {
             // Texturing is switched off last, so none of the map setters runs after it and could
             // turn it on again.
             AllMaps(s);
             s.SetUseTexturing(false);
         },
         true},
        {"PBR with every map", AllPBRMaps, true},
        {"PBR specular-glossiness with environment and tone map",
         [](S& s) {
             AllPBRMaps(s);
             s.SetUsePBRSpecularTexture(true);
             s.SetEnvironment(true);
             s.SetTonemapping(TZorvaneTonemapping::tmHill);
         },
         true},
        {"PBR with shadows and parallax",
         [](S& s) {
             s.SetShadingModel(TZorvaneShadingModel::smPBR);
             s.SetUseParallaxOcclusion(true);
             s.SetShadows(true);
         },
         true},
        {"everything",
         [](S& s) {
             // No shading model or PBR texture is set here, so each kind keeps its own model.
             // Reflections and refractions are left to the last row of this list.
             AllMaps(s);
             s.SetUseVertexColor(true);
             s.SetUseColorClipping(true);
             s.SetUseAlphaCutoff(true);
             s.SetEnvironment(true);
             s.SetShadows(true);
             s.SetTonemapping(TZorvaneTonemapping::tmFilmic);
         },
         true},
        {"loaded from a definition with every map switch", EveryDefinitionSwitch, true},
        {"loaded from a definition with shadows",
         [](S& s) {
             TMaterialDef def;
             def.SetUseTexture0(false);
             def.AddExtension("Shading")->Properties().AddOrSetValue("Shadows", fmx::TValue::From<bool>(true));
             s.LoadFromDefinition(&def);
         }},
        {"reflections, refractions, shadows and vertex colour",
         [](S& s) {
             s.SetReflections(true);
             s.SetRefractions(true);
             s.SetShadowMethod(TZorvaneShadowMethod::VarianceShadowMapping);
             s.SetShadows(true);
             s.SetUseVertexColor(true);
         },
         true},
    };
    // The model is captured by value because the callback runs after this loop has ended, when a
    // reference would point to a variable that is gone. Row names hold the enumerator's number, so
    // reordering the enumeration renames rows.
    for (const TZorvaneShadingModel model : {TZorvaneShadingModel::smLambert, TZorvaneShadingModel::smPhong,
                                             TZorvaneShadingModel::smBlinnPhong, TZorvaneShadingModel::smPBR})
        rows.push_back({"ShadingModel " + std::to_string(static_cast<int>(model)),
                        [model](S& s) { s.SetShadingModel(model); }, true});
    // Each number from 1 to 10 gives two rows, 20 in all: 3 gives "Tonemapping 3", on the source's
    // own shading model, and "PBR, Tonemapping 3". If the enumeration grows past 10, this bound
    // has to grow with it.
    for (int map = 1; map <= 10; ++map) {
        const auto tonemapping = static_cast<TZorvaneTonemapping>(map);
        rows.push_back({"Tonemapping " + std::to_string(map), [tonemapping](S& s) { s.SetTonemapping(tonemapping); }});
        rows.push_back({"PBR, Tonemapping " + std::to_string(map), [tonemapping](S& s) {
                            s.SetShadingModel(TZorvaneShadingModel::smPBR);
                            s.SetTonemapping(tonemapping);
                        }});
    }
    return rows;
}

// ALit is tested first, so without lighting AAll makes no difference. Unlit programs get two keys,
// lit ones two without AAll and six with it.
std::vector<TZorvaneGLSLVariantKey> VariantCorners(bool ALit, bool AAll)
{
    // Lights, light kind, shiny, clipping, translucent, fog. Without lighting only the block's
    // switches change the text.
    if (!ALit)
        return {{0, -1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}};
    // These are the first and third keys of the full list below, so the small set is contained in
    // the large one. Change a key in both places.
    if (!AAll)
        return {{0, -1, 0, 0, 0, 0}, {MaxFlatLights, 0, 1, 1, 1, 1}};
    // Light kinds 0 to 3 occur once each, and -1 goes with no light and with eight. The eight has
    // to stay above MaxFlatLights to show the case beyond that limit. The last two keys mix the
    // switches: {2, 2, 0, 1, 0, 1} is two lights of kind 2, not shiny, clipping, not translucent,
    // fog, and the key after it has those four switches the other way round.
    return {{0, -1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {MaxFlatLights, 0, 1, 1, 1, 1},
            {8, -1, 1, 1, 1, 1}, {2, 2, 0, 1, 0, 1}, {3, 3, 1, 0, 1, 0}};
}

// Vertex texts are shared between rows: the procedural sky's serves four of them, and those of the
// composite, FXAA and clip z depth also serve other passes. A change to one of these texts
// therefore touches several programs.
std::vector<TFixedProgram> FixedPrograms()
{
    const auto sky = [](TSkyBoxProgram AProgram) { return SkyBoxProgramText(AProgram); };
    // The geometry text is the fourth field although that stage runs between the other two. Only
    // the voxelize row fills it; elsewhere it stays empty.
    std::vector<TFixedProgram> programs = {
        {"sky, cube map", sky(TSkyBoxProgram::CubeMapVertex), sky(TSkyBoxProgram::CubeMapFragment)},
        {"sky, procedural", sky(TSkyBoxProgram::ProceduralVertex), sky(TSkyBoxProgram::ProceduralFragment)},
        {"sky, procedural, filling its table", sky(TSkyBoxProgram::ProceduralVertex),
         sky(TSkyBoxProgram::ProceduralTableFill)},
        {"sky, procedural, from its table", sky(TSkyBoxProgram::ProceduralVertex),
         sky(TSkyBoxProgram::ProceduralTableRead)},
        {"sky, blank", sky(TSkyBoxProgram::ProceduralVertex), sky(TSkyBoxProgram::BlankFragment)},
        {"deferred composite", CompositeVertexShaderText, CompositePixelShaderText},
        {"FXAA", FXAAVertexShaderText, FXAAPixelShaderText},
        {"cube map mip chain", CubeMipChainVertexShaderText, CubeMipChainPixelShaderText},
        {"layered material", TZorvaneLayeredMaterial::VertexShaderText(), TZorvaneLayeredMaterial::PixelShaderText()},
        {"one colour", ColorVertexShaderText, ColorPixelShaderText()},
        {"depth, window", CustomDepthVertexShaderText, CustomDepthPixelShaderText},
        {"depth, view z", CustomDepthModelViewZVertexShaderText, CustomDepthZPixelShaderText},
        {"depth, clip z", CustomDepthClipZVertexShaderText, CustomDepthZPixelShaderText},
        {"variance shadow map", CustomDepthClipZVertexShaderText, VSMStoreDepthPixelShaderText},
        {"global illumination", CompositeVertexShaderText, GlobalIllumPixelShaderText()},
        {"voxelize", std::string(VoxelizeVertexShaderText), VoxelizePixelShaderText(),
         std::string(VoxelizeGeometryShaderText)},
    };
    // Three bits give eight sets of inputs, from 0 with no bit set to 7 with all three; 5, binary
    // 101, sets the lowest and the third. A fourth bit would need 16 as the bound.
    for (std::uint64_t bits = 0; bits < 8; ++bits)
        programs.push_back({"deferred composite for inputs " + std::to_string(bits), CompositeVertexShaderText,
                            CompositePixelShaderVariantText(TCompositeInputs::FromBits(bits))});
    for (const TPassBlurType type : {TPassBlurType::RadialBlur, TPassBlurType::FastBlur, TPassBlurType::GaussianBlur})
        for (const TPassBlurMode mode : {TPassBlurMode::Horizontal, TPassBlurMode::Vertical})
            programs.push_back(
                {"blur " + std::to_string(static_cast<int>(type)) + "/" + std::to_string(static_cast<int>(mode)),
                 FXAAVertexShaderText, BlurPixelShaderText(type, mode)});
    return programs;
}

} // namespace zvglsl
