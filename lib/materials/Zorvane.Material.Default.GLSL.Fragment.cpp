/*
 * Composes the GLSL text of the fragment program from a tree of nodes. DoCreateNodes fixes the
 * order of helper functions, outputs and steps of main, and each step's Print then appends its
 * lines or nothing, as the builder's defines and variant values decide. The steps share no C++
 * state; they work together through names in the printed text, such as the LOCALS record and the
 * locals N, V and l_Roughness, so a step must stand after those whose names it reads. Where a
 * variant value is negative the case is unknown, and the printed code tests it at run time.
 */
#include "Zorvane.Material.Default.GLSL.Fragment.h"

#include "Zorvane.Material.Default.GLSL.Library.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"
#include "Zorvane.Material.GBuffer.h"

namespace zorvane {

namespace {

// The environment's refraction opens with the direction through glass (a ratio of 1 / 1.52).
constexpr std::string_view RefractedViewDirection =
    "  if (_PassData[0]._RefractionPower > 0.0){\n"
    "    float l_RefrRatio = 1.0 / 1.52;\n"
    "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, l_RefrRatio);\n";

// "_Texture0" sampled as the base colour.
constexpr std::string_view BaseTexture = "texture(_Texture0, LOCALS.TexCoord0)";

} // namespace

void TZorvaneGLSLFragmentShader::DoCreateDefines()
{
    TZorvaneGLSLNodeBuilder::DoCreateDefines();
    AddDefine("FRAGMENTSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
    // Set for each fragment program, so the emissive step takes the material's colour unless
    // something removes the define again.
    AddDefine("USE_EMISSIVE");
}

void TZorvaneGLSLFragmentShader::DoCreateNodes()
{
    auto locals = std::make_unique<TZorvaneGLSLFragmentShaderLocalsStructNode>(this);
    // The plain pointer is taken before the node is moved into the program, because the lighting
    // locals step below still has to be told which record it uses.
    TZorvaneGLSLLocalsStructNode* record = locals.get();
    TZorvaneGLSLMainNode* main = CreateProgramNodes(std::move(locals), TZorvaneGLSLInOutMode::VaryingIn);
    TZorvaneGlobalsNode* globals = Globals();

    // GLSL wants a function declared before it is called, so this list runs from the basic helpers
    // to the functions built on them. Moving an entry up can break the compiled program.
    TZorvaneCompositeNode& functions = *globals->Functions();
    functions.Append(std::make_unique<TZorvaneGLSLPackingFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetDirLightDirectionFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetPointLightDirectionFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetSpotLightDirectionFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetLightDirectionFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetSpotFalloffFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetLightAttenuationFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetShadingFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetTextureFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetTextureAtlasFuncNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLBasicShadowFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLBumpFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLPOMFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLPBRFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLToneMappingFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLFogFuncNode>(this));
    // Comes last among the functions, so that the helpers above are already declared for the
    // surface source. The pointer is kept for later access to this node.
    FSurfaceShaderFunc = functions.Append(std::make_unique<TZorvaneSurfaceShaderFuncNode>(this));

    // Declares one output variable for each G-buffer entry at its own location. Entries marked as
    // deferred are printed only under DEFERRED, and none is printed under DEPRECATED.
    for (const TGBufferOutput& output : GBufferOutputs()) {
        auto location = std::make_unique<TZorvaneGLSLLayoutLocation>(this);
        location->SetKind(TZorvaneGLSLLayoutKind::LayoutOutput);
        location->SetIndex(output.Location);
        location->SetVariable(TZorvaneGLSLVariable::Build(this, std::string(output.Name), GBufferVariableType(output)));
        location->AddNotDefine("DEPRECATED");
        if (output.Deferred)
            location->AddDefine("DEFERRED");
        globals->Add(std::move(location));
    }

    // The clipping test leads main, so that a cut fragment is discarded before the costlier steps.
    main->Append(std::make_unique<TZorvaneGLSLClippingPlaneNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLMatricesOutNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLLightingLocalsNode>(this))->SetStruct(record);
    main->Append(std::make_unique<TZorvaneGLSLSpecularColorNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLEmissiveColorNode>(this));
    // Position, normal and view direction come in this order because the view direction reads the
    // position from LOCALS. The texture coordinates then precede the parallax step, which shifts
    // them, and the bump step, which samples with the shifted ones. PBR preparation closes the
    // group, as it copies the finished normal and view direction into N and V.
    main->Append(std::make_unique<TZorvaneGLSLGetTransfVertPosNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLGetNormalNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLGetFragViewDirNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLTextureCoordsNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLPOMApplyNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLGetBumpNormalNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLPBRPrepareNode>(this));
    // Inside the loop the shading of one light is worked out first, then added to the sums, then
    // its shadow factor is added. The steps refer to the loop's index i, so they cannot be moved
    // out of it.
    auto* lights = main->Append(std::make_unique<TZorvaneGLSLLightsLoopNode>(this));
    lights->Append(std::make_unique<TZorvaneGLSLGetLightShadingNode>(this));
    lights->Append(std::make_unique<TZorvaneGLSLLightingSumNode>(this));
    lights->Append(std::make_unique<TZorvaneGLSLAddShadowNode>(this));
    auto* surface = main->Append(std::make_unique<TZorvaneSurfaceShaderNode>(this));
    // Base colour comes first, since the cutoff, environment and mirror steps read or blend it.
    // The surface function runs before the colours are merged, so its changes still count in the
    // sum.
    surface->Append(std::make_unique<TZorvaneGLSLGetBaseColorNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLAlphaCutoffNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLSpecularMapNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLAddEnvironmentNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLAddReflectionNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLAddRefractionNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLSurfaceShaderExec>(this));
    surface->Append(std::make_unique<TZorvaneGLSLMergedColorOutputNode>(this));
    // Tone mapping and brightness act on SumColor and must precede the output step, which copies
    // it to o_Albedo. Clipping, fog and blending work on o_Albedo and so follow it.
    surface->Append(std::make_unique<TZorvaneGLSLTonemappingNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLBrightnessColorNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLFragColorOutputNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLColorClipNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLFogApplyNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLWeightedBlendedOITNode>(this));
    SetCurrentSurfaceShader(surface);
}

void TZorvaneGLSLFragmentShader::CheckPrintable() const
{
    CheckGLSL430Defines(*this);
}

// With USE_TEXTURE the coordinates in LOCALS have been tiled and perhaps shifted by the parallax
// step. Without it that step prints nothing, so the raw varying is the one to use.
std::string_view TZorvaneGLSLFragmentStepNode::TexCoord0() const
{
    return Has("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

// ---- Before the lights ---------------------------------------------------------------------

void TZorvaneGLSLClippingPlaneNode::Print(std::string& AOut) const
{
    // A variant value of 0 means clipping is known to be off and the test is left out. For other
    // values the bit in _Options still decides at run time.
    if (Has("CLIPPINGPLANE") && VariantValue(Builder(), VariantClipping) != 0)
        AppendCrlf(AOut, "  const int c_ClipPlaneFlag = 0x01;\n"
                         "  if (((_Options & c_ClipPlaneFlag) != 0) && (vars.v_ClipDistance < 0.0))\n"
                         "    discard;\n");
}

// Prints nothing for an unlit program, where the merging step takes the specular colour directly.
// In a lit one without USE_SPECULAR it writes zero, because the merge reads the field in any case.
void TZorvaneGLSLSpecularColorNode::Print(std::string& AOut) const
{
    if (!Has("LIGHTING"))
        return;
    if (Has("USE_SPECULAR"))
        ((AOut += "  LOCALS.SpecularColor = ") += PerDraw(TZorvaneGLSLFlat::SpecularColor)) += ";\r\n";
    else
        AOut += "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

// Both branches write the field, since later steps read LOCALS.Emissive without asking for the
// define and an unset GLSL local has an undefined value.
void TZorvaneGLSLEmissiveColorNode::Print(std::string& AOut) const
{
    if (Has("USE_EMISSIVE"))
        ((AOut += "  LOCALS.Emissive = ") += PerDraw(TZorvaneGLSLFlat::Emissive)) += ";\r\n";
    else
        AOut += "  LOCALS.Emissive = vec3(0.0);\r\n";
}

// Supplies the position for the steps that follow; the depth is read at the end, when a
// translucent fragment is written without DEFERRED.
void TZorvaneGLSLGetTransfVertPosNode::Print(std::string& AOut) const
{
    AOut += "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\r\n  LOCALS.FragDepth = gl_FragCoord.z;\r\n";
}

void TZorvaneGLSLGetNormalNode::Print(std::string& AOut) const
{
    // The third column of the TBN matrix is the surface normal. With BUMP it is left to later
    // steps: the parallax step under POM, the bump normal step under NORMALMAP.
    if (!Has("BUMP"))
        AOut += "  LOCALS.Normal = vars.v_TBN[2];\r\n";
}

// Gives a unit vector from the surface point to the eye. It subtracts LOCALS.TransfVertPos, so the
// position step has to come before it.
void TZorvaneGLSLGetFragViewDirNode::Print(std::string& AOut) const
{
    ((AOut += "  LOCALS.FragViewDir = normalize(") += PerDraw(TZorvaneGLSLFlat::EyePos)) +=
        " - LOCALS.TransfVertPos.xyz);\r\n";
}

void TZorvaneGLSLTextureCoordsNode::Print(std::string& AOut) const
{
    if (!Has("USE_TEXTURE"))
        return;
    // Every set is tiled with the tiling of texture 0.
    for (const char* set : {"0", "1", "2", "3"}) {
        // Set 0 is always printed; sets 1 to 3 need their own define, for example USE_TEXCOORD2.
        if (set[0] != '0' && !Has(std::string("USE_TEXCOORD") + set))
            continue;
        const std::string coord = std::string("LOCALS.TexCoord") + set;
        const std::string tiling = std::string("l_Tiling") + set;
        AOut += "  " + coord + " = vars.v_TexCoord" + set + ";\r\n";
        AOut += "  vec2 " + tiling + " = _Material[0]._Texture[0]._Tiling;\r\n";
        // Tiling is done by wrapping: a coordinate of 0.75 with a tiling of 2 gives 1.5 and wraps
        // to 0.5. GLSL's mod follows the sign of the divisor, so -0.25 with a tiling of 1 becomes
        // 0.75 and the result stays from 0 up to 1.
        AOut += "  " + coord + " = vec2(mod(" + coord + ".x * " + tiling + ".x, 1.0), mod(" + coord + ".y * " + tiling +
                ".y, 1.0));\r\n";
    }
}

void TZorvaneGLSLPOMApplyNode::Print(std::string& AOut) const
{
    if (!Has("POM"))
        return;
    // Multiplying a vector by a matrix from the left uses the transpose, which for an orthonormal
    // TBN is its inverse. Eye and fragment positions thus move into tangent space, where the
    // parallax search needs the view direction.
    AppendCrlf(AOut, "  LOCALS.Normal = vars.v_TBN[2];\n"
                     "  mat3 l_TBN2 = vars.v_TBN;\n"
                     "  vec3 l_TanViewPos = " +
                         std::string(PerDraw(TZorvaneGLSLFlat::EyePos)) +
                         " * l_TBN2;\n"
                         "  vec3 l_TanFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;\n"
                         "  vec3 l_POMViewDir = normalize(l_TanViewPos - l_TanFragPos);\n");
    if (!Has("USE_TEXTURE"))
        return;
    // The vertical coordinate is flipped for the search, so 0.2 goes in as 0.8. The result
    // replaces LOCALS.TexCoord0, and later samples through it follow the shift.
    AppendCrlf(AOut, "  vec2 l_POM_UV = vec2(LOCALS.TexCoord0.x, 1.0 - LOCALS.TexCoord0.y);\n"
                     "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, "
                     "_PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);\n");
    // The shift can push coordinates past the edge of the texture; with POM_DISCARD such fragments
    // are dropped instead of showing a wrapped or clamped texel.
    if (Has("POM_DISCARD"))
        AppendCrlf(AOut,
                   "  if ((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || "
                   "(LOCALS.TexCoord0.y < 0.0))\n"
                   "    discard;\n");
}

void TZorvaneGLSLGetBumpNormalNode::Print(std::string& AOut) const
{
    // All three defines are needed. Where the parallax step has already set a normal, this one
    // replaces it with the mapped normal.
    if (!Has("LIGHTING") || !Has("NORMALMAP") || !Has("BUMP"))
        return;
    AOut += "  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, _NormalMapTexture, ";
    AOut += TexCoord0();
    AOut += ");\r\n";
}

// Declares the GLSL locals that the light loop, the environment step and the merge rely on in a
// lit PBR program. Renaming or moving one of them breaks the text of those steps.
void TZorvaneGLSLPBRPrepareNode::Print(std::string& AOut) const
{
    if (!Has("LIGHTING") || !Has("PBR"))
        return;
    const bool textures = Has("PBR_TEX");
    const std::string coord(TexCoord0());
    // The colour texture is turned from sRGB to linear, since the light is summed in linear space,
    // while alpha comes from the raw sample. If any of the three defines is missing, the
    // material's diffuse colour is used.
    if (textures && Has("PBR_TEX_ALBEDO") && Has("USE_TEXTURE0"))
        AppendCrlf(AOut, "  vec4 l_AlbedoTexColor = texture(_Texture0, " + coord +
                             ");\n"
                             "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);\n"
                             "  LOCALS.Alpha = l_AlbedoTexColor.a;\n");
    else
        AppendCrlf(AOut, "  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\n"
                         "  LOCALS.Alpha = _Material[0]._Diffuse.a;\n");
    AppendCrlf(AOut, "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\n");
    const bool metallic = textures && Has("PBR_TEX_METALLIC");
    const bool roughness = textures && Has("PBR_TEX_ROUGHNESS");
    const bool occlusion = textures && Has("PBR_TEX_AO");
    // The grey value is left out only when all three factors have textures. The weights add up to
    // 1, so an albedo of 0.4 in each channel gives 0.4 * 2.25 = 0.9.
    if (!(metallic && roughness && occlusion))
        AppendCrlf(AOut,
                   "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\n");
    // A texture value, scaled by its bias when the bias counts, or the grey value times the bias.
    auto factor = [&](bool ATexture, std::string_view AName, std::string_view ASampler, std::string_view AChannel,
                      std::string_view ABias, bool AFromGray) {
        const std::string name(AName), bias(ABias);
        // A sample of 0.5 with a bias of 0.8 gives 0.4, but a bias of 0 leaves it at 0.5 instead
        // of wiping it out. Without a texture the bias counts in full, so a metallic bias of 0
        // then gives 0.
        if (ATexture)
            AppendCrlf(AOut, "  float " + name + " = texture(" + std::string(ASampler) + ", " + coord + ")." +
                                 std::string(AChannel) + ";\n  if (" + bias + " > PBR_Epsilon)\n    " + name +
                                 " *= " + bias + ";\n");
        else
            AppendCrlf(AOut, "  float " + name + " = " + (AFromGray ? "l_GrayScaleFlt * " : "") + bias + ";\n");
        // Both ways end with this lower limit, which keeps the factor above zero for the formulas
        // that follow.
        AppendCrlf(AOut, "  " + name + " = max(" + name + ", PBR_Epsilon);\n");
    };
    // Each factor reads a different channel, so one packed image can serve all three samplers:
    // occlusion in red, roughness in green, metalness in blue.
    factor(metallic, "l_Metallic", "_MetalnessTexture", "b", "_PassData[0]._PBRMetallic", true);
    factor(roughness, "l_Roughness", "_RoughnessTexture", "g", "_PassData[0]._PBRRoughness", true);
    factor(occlusion, "l_AO", "_AmbientOcclusionTexture", "r", "_PassData[0]._PBRAO", false);
    // Scales the emissive colour set by the earlier step; the texture, if there is one, then
    // multiplies the scaled colour.
    AppendCrlf(AOut, "  LOCALS.Emissive *= PBR_EmissiveFac;\n");
    if (Has("PBR_TEX_EMISSIVE"))
        AppendCrlf(AOut, "  LOCALS.Emissive *= texture(_EmissiveTexture, " + coord + ").rgb;\n");
    // A shininess above 1 is read as a percentage, so 50 becomes 0.5 while 0.4 stays. Shading
    // starts at 1 because the loop multiplies into it, and the light intensity at 0 because the
    // loop adds to it.
    AppendCrlf(AOut, "  vec3 N = LOCALS.Normal.xyz;\n"
                     "  vec3 V = LOCALS.FragViewDir.xyz;\n"
                     "  float l_NdotV = max(0.0, dot(N, V));\n"
                     "  float l_Shininess = _Material[0]._Shininess;\n"
                     "  if (l_Shininess > 1.0)\n"
                     "    l_Shininess /= 100.0;\n"
                     "  float l_SpecularWeight = 1.0;\n"
                     "  vec3 F90 = vec3(1.0);\n"
                     "  float ior = 1.5;\n"
                     "  LOCALS.Shading = vec2(1.0, 1.0);\n"
                     "  float l_LightIntensity = 0.0;\n"
                     "  vec3 F0;\n"
                     "  vec3 l_CDiff;\n");
    // With a specular map, gloss replaces roughness: shininess 0.5 times a sampled alpha of 0.8
    // gives 0.4, hence a roughness of 1 - 0.4 = 0.6. The strongest channel of F0 is taken off the
    // diffuse share, so a maximum of 0.25 leaves 0.75 of the albedo. Without the map, metalness
    // decides how albedo is split between the two.
    if (Has("SpecularMapTexture"))
        AppendCrlf(AOut, "  F0 = _Material[0]._Specular.rgb;\n"
                         "  l_Roughness = l_Shininess;\n"
                         "  vec4 l_SGSample = sRGBToLinear(texture(_SpecularMapTexture, " +
                             coord +
                             "));\n"
                             "  l_Roughness *= l_SGSample.a;\n"
                             "  F0 *= l_SGSample.rgb;\n"
                             "  l_CDiff = l_Albedo.rgb * (1.0 - max(max(F0.r, F0.g), F0.b));\n"
                             "  l_Roughness = 1.0 - l_Roughness;\n");
    else
        AppendCrlf(AOut, "  l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\n"
                         "  l_Roughness = applyIorToRoughness(l_Roughness, ior);\n"
                         "  F0 = mix(Fdielectric, l_Albedo, l_Metallic);\n");
    // The specular term takes the square of the roughness, so 0.6 goes in as 0.36. The sums are
    // cleared here because the loop only adds to them.
    AppendCrlf(AOut, "  float l_AlphaRoughness = l_Roughness * l_Roughness;\n"
                     "  LOCALS.Diffuse = vec3(0.0);\n"
                     "  LOCALS.Specular = vec3(0.0);\n"
                     "  LOCALS.Ambient = vec3(0.0);\n");
}

// ---- The light loop ------------------------------------------------------------------------

// For a known kind of light, the branch of GetLightDir, the falloff and the attenuation that
// kind takes, the distance term of getAttenuation written out where its cone term is not taken.
void TZorvaneGLSLGetLightShadingNode::Print(std::string& AOut) const
{
    // With a constant term of 1, a linear term of 0 and a quadratic term of 0.25, a light at
    // distance 2 gives 1 / (1 + 0 + 0.25 * 4) = 0.5.
    static constexpr const char* Distance =
        "    LOCALS.Attenuation = 1.0 / (_Lights[i]._ConstantAttenuation + _Lights[i]._LinearAttenuation * "
        "LOCALS.LightDist + "
        "_Lights[i]._QuadraticAttenuation * LOCALS.LightDist * LOCALS.LightDist);\n";
    AppendCrlf(AOut, "    LOCALS.LightType = _Lights[i]._LightType;\n");
    // Kind 0 is directional and has no attenuation, kind 1 is a point light, kind 2 a spot with
    // its cone, and kind 3 takes the spot's direction with the plain distance term. The default
    // branch prints the run-time tests for an unknown kind.
    switch (VariantValue(Builder(), VariantLightKind)) {
    case 0:
        AppendCrlf(AOut, "    LOCALS.LightVec = vec3(0.0);\n"
                         "    LOCALS.LightDist = GetDirLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir);\n"
                         "    float l_Falloff = 1.0;\n"
                         "    LOCALS.Attenuation = 1.0;\n");
        // With flat lights the direction from the varying overrides the one GetDirLightDir has
        // just written, so this line must follow the call, which still supplies the distance.
        if (HasFlatLights(Builder()))
            AppendCrlf(AOut, "    LOCALS.LightDir = vf_LightDirection[i];\n");
        break;
    case 1:
        AppendCrlf(AOut, "    LOCALS.LightDist = GetPointLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
                         "LOCALS.LightVec);\n"
                         "    float l_Falloff = 1.0;\n");
        AppendCrlf(AOut, Distance);
        break;
    case 2:
        AppendCrlf(AOut, "    LOCALS.LightDist = GetSpotLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
                         "LOCALS.LightVec);\n"
                         "    float l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\n"
                         "    LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);\n");
        break;
    case 3:
        AppendCrlf(AOut, "    LOCALS.LightDist = GetSpotLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
                         "LOCALS.LightVec);\n"
                         "    float l_Falloff = 1.0;\n");
        AppendCrlf(AOut, Distance);
        break;
    default:
        AppendCrlf(
            AOut,
            "    LOCALS.LightDist = GetLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\n"
            "    float l_Falloff = 1.0;\n"
            "    if (LOCALS.LightType == 2)\n"
            "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\n"
            "    if (LOCALS.LightType == 0)\n"
            "      LOCALS.Attenuation = 1.0;\n"
            "    else\n"
            "      LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);\n");
    }
    // Summed over the lights and clamped to 1 in the merge: attenuations of 0.4 and 0.8 add up to
    // 1.2 and count as full light.
    AppendCrlf(AOut, "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\n");
    // PBR adds straight to the diffuse and specular sums and returns, which is why the summing
    // step prints nothing for it. Its Shading is a running product over the lights, whereas the
    // code further down sets it anew for each light.
    if (Has("PBR")) {
        AppendCrlf(AOut,
                   "    vec3 L = LOCALS.LightDir.xyz;\n"
                   "    vec3 H = normalize(V + L);\n"
                   "    l_LightIntensity += _Lights[i]._Intensity;\n"
                   "    float l_NdotL = max(0.0, dot(N, L));\n"
                   "    float l_NdotH = max(0.0, dot(N, H));\n"
                   "    float l_VdotH = max(0.0, dot(V, H));\n"
                   "    vec3 l_LightRad = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * l_NdotL;\n"
                   "    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, l_VdotH);\n"
                   "    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, l_SpecularWeight, "
                   "l_VdotH, l_NdotL, l_NdotV, l_NdotH);\n"
                   "    LOCALS.Shading *= LOCALS.Attenuation * l_Falloff;\n");
        return;
    }
    AppendCrlf(AOut, "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\n"
                     "    LOCALS.Shading.y = 0.0;\n");
    // PHONG wins if both defines are set. With neither, no specular function is chosen and
    // Shading.y keeps the 0 written above.
    const char* specular = Has("PHONG")        ? "lightComputeSpecularPhong"
                           : Has("BLINNPHONG") ? "lightComputeSpecular"
                                               : nullptr;
    const std::int32_t shiny = VariantValue(Builder(), VariantShiny);
    const std::string shininess(PerDraw(TZorvaneGLSLFlat::Shininess));
    // A negative variant value prints the run-time test on the shininess, a positive one prints
    // the call without it, and 0 leaves the specular term out.
    if (specular && shiny != 0)
        AppendCrlf(
            AOut,
            (shiny < 0 ? "    if (" + shininess + " > 0.001)\n      LOCALS.Shading.y = " : "    LOCALS.Shading.y = ") +
                specular + "(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, " + shininess + ");\n");
    // Scaled after both components are set, so attenuation and the spot's falloff dim diffuse and
    // specular light alike.
    AppendCrlf(AOut, "    LOCALS.Shading = LOCALS.Shading * LOCALS.Attenuation * l_Falloff;\n");
}

void TZorvaneGLSLLightingSumNode::Print(std::string& AOut) const
{
    // The PBR branch of the shading step has already added this light, and the merge applies the
    // shading intensity for it.
    if (Has("PBR"))
        return;
    ((AOut += "    LOCALS.Shading *= ") += PerDraw(TZorvaneGLSLFlat::ShadingIntensity)) += ";\r\n";
    // Here vf_LightDiffuse[i] stands where the other branch has the light's diffuse colour times
    // its intensity, so whatever fills the varying has to include the intensity.
    if (HasFlatLights(Builder())) {
        // The ambient sum starts from zero: added once, it is the sum added light by light.
        AppendCrlf(AOut, "    if (i == 0)\n"
                         "      LOCALS.Ambient += vf_LightsAmbient;\n"
                         "    LOCALS.Diffuse += vf_LightDiffuse[i] * LOCALS.Shading.x;\n");
        if (Has("USE_SPECULAR"))
            AppendCrlf(AOut, "    LOCALS.Specular += vf_LightSpecular[i] * LOCALS.Shading.y;\n");
        return;
    }
    AppendCrlf(AOut, "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\n"
                     "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;\n");
    if (Has("USE_SPECULAR"))
        AppendCrlf(AOut, "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\n");
}

void TZorvaneGLSLAddShadowNode::Print(std::string& AOut) const
{
    // Adds one factor for each light; the merge later divides the sum by the number of lights.
    // SHADOWMAPPING is asked first, and its call also passes the light's direction, which the
    // variance form does not take.
    if (!Has("SHADOW"))
        return;
    if (Has("SHADOWMAPPING"))
        AppendCrlf(AOut,
                   "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                   "vars.v_ModelMatrix, LOCALS.LightDir);\n");
    else if (Has("VARIANCESHADOWMAPPING"))
        AppendCrlf(AOut,
                   "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                   "vars.v_ModelMatrix);\n");
}

// ---- The surface group ---------------------------------------------------------------------

void TZorvaneGLSLGetBaseColorNode::Print(std::string& AOut) const
{
    const bool lighting = Has("LIGHTING");
    const bool texture = Has("USE_TEXTURE") && Has("USE_TEXTURE0");
    // Three cases meet under BUMP: lit PBR keeps the colour it has, other models take theirs here
    // and leave, and unlit PBR falls through to the common code below.
    if (Has("BUMP")) {
        if (Has("PBR")) {
            if (lighting)
                return; // the PBR preparation set it
        } else {
            AOut += "  LOCALS.BaseColor = ";
            AOut += texture ? "BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal)"
                            : PerDraw(TZorvaneGLSLFlat::MaterialDiffuse);
            AOut += ";\r\n  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
            return;
        }
    }
    // GetTextureAtlasColor writes the colour through its last argument, and a false result
    // discards the fragment. Point sprites place the sample with the particle's settings and
    // gl_PointCoord; otherwise the coordinate is scaled by the texture size and moved by the
    // offset.
    if (Has("USE_TEXTURE_ATLAS")) {
        if (Has("USE_POINTSPRITE"))
            AppendCrlf(AOut, "  if (!GetTextureAtlasColor(_Texture0, " + std::string(TexCoord0()) +
                                 ", vars.v_ParticleSettings, gl_PointCoord, _TextureSize, LOCALS.BaseColor))\n"
                                 "    discard;\n");
        else
            AppendCrlf(AOut,
                       "  vec2 l_OfsTexCoord0 = (" + std::string(TexCoord0()) +
                           " / _TextureSize) + _TextureOfs;\n"
                           "  vec4 l_PointSettings = vec4(0.0, 1.0, 0.0, 1.0);\n"
                           "  if (!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, l_PointSettings, vec2(0.0, 0.0), "
                           "_TextureSize, LOCALS.BaseColor))\n"
                           "    discard;\n");
        AppendCrlf(AOut, "  o_Albedo = LOCALS.BaseColor;\n  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
        return;
    }
    // Lit and unlit take the same colours; the alpha is the colour's own in both.
    const bool vertexColor = Has("USE_VERTEXCOLOR");
    AOut += "  LOCALS.BaseColor = ";
    // Texture and vertex colour are multiplied when both are on. The material's diffuse colour is
    // the fallback when neither is.
    if (texture && vertexColor)
        (AOut += BaseTexture) += " * vars.v_Color0";
    else if (texture)
        AOut += BaseTexture;
    else if (vertexColor)
        AOut += "vars.v_Color0";
    else
        AOut += PerDraw(TZorvaneGLSLFlat::MaterialDiffuse);
    AOut += ";\r\n  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
}

void TZorvaneGLSLAlphaCutoffNode::Print(std::string& AOut) const
{
    // The x component acts as the switch and y as the threshold: with y at 0.5 an alpha of 0.4 is
    // dropped and 0.5 is kept. The alpha tested is that of the base colour, before the opacity is
    // applied.
    if (Has("USE_ALPHACUTOFF"))
        AppendCrlf(AOut,
                   "  if ((_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y))\n"
                   "    discard;\n");
}

void TZorvaneGLSLSpecularMapNode::Print(std::string& AOut) const
{
    if (!Has("LIGHTING") || !Has("SPECULARMAP"))
        return;
    // Adds to the colour the earlier step has set, and must be printed before the merge multiplies
    // the specular sum by it.
    AOut += "  LOCALS.SpecularColor += texture(_SpecularMapTexture, ";
    AOut += TexCoord0();
    AOut += ").rgb;\r\n";
}

void TZorvaneGLSLAddEnvironmentNode::Print(std::string& AOut) const
{
    if (!Has("ENVIRONMENT"))
        return;
    const bool pbr = Has("PBR");
    // Without light the PBR preparation prints nothing, so l_Roughness, l_AO and F0 would be
    // undeclared names in the text below.
    if (pbr && !Has("LIGHTING"))
        return;
    // FragViewDir runs from the surface to the eye; the mirror and the glass take the ray the
    // other way, from the eye to the surface.
    AppendCrlf(AOut, "  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);\n"
                     "  vec3 l_EnvNormal = vars.v_TBN[2];\n"
                     "  vec4 l_EnvTex;\n");
    if (!pbr) {
        // This text opens the refraction block but does not close it; the brace comes with the
        // text appended next, here and in the PBR branch.
        AppendCrlf(AOut, RefractedViewDirection);
        AppendCrlf(AOut, "    l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir);\n"
                         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);\n"
                         "  }\n"
                         "  if (_PassData[0]._ReflectionPower > 0.0){\n"
                         "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);\n"
                         "    l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir);\n"
                         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);\n"
                         "  }\n");
        return;
    }
    // As the third argument of texture() this value is a bias on the mip level the sampler picks,
    // so a roughness of 0.5 moves the sample 4 levels towards the blurred end.
    AppendCrlf(AOut, "  float l_MipMapLevel = l_Roughness * 8.0;\n");
    AppendCrlf(AOut, RefractedViewDirection);
    // For PBR the environment goes into the diffuse and specular sums instead of the base colour,
    // so this step has to stand before the merge uses them.
    AppendCrlf(AOut,
               "    l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);\n"
               "    LOCALS.Diffuse += (l_EnvTex.rgb * _PassData[0]._RefractionPower) * l_AO;\n"
               "  }\n"
               "  if (_PassData[0]._ReflectionPower > 0.0){\n"
               "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);\n"
               "    l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel);\n"
               "    vec3 l_EnvColor = l_EnvTex.rgb * _PassData[0]._ReflectionPower;\n"
               "    LOCALS.Specular += getIBLRadianceGGX(l_EnvColor, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
               "  }\n");
}

void TZorvaneGLSLAddReflectionNode::Print(std::string& AOut) const
{
    // The power is the blend factor: at 0.25 the result is three quarters base colour and one
    // quarter reflection. textureProj divides the coordinates by their last component, which
    // completes the projection for each fragment.
    if (Has("REFLECTION"))
        AppendCrlf(AOut, "  if (_PassData[0]._ReflectionPower > 0.0){\n"
                         "    vec4 l_ReflTex = textureProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\n"
                         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\n"
                         "  }\n");
}

// Follows the reflection step, so with both defines the refraction is blended over a base colour
// that already holds the reflection.
void TZorvaneGLSLAddRefractionNode::Print(std::string& AOut) const
{
    if (Has("REFRACTION"))
        AppendCrlf(AOut, "  if (_PassData[0]._RefractionPower > 0.0){\n"
                         "    vec4 l_RefrTex = texture(_RefractionTexture, vars.v_TexCoord0);\n"
                         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\n"
                         "  }\n");
}

void TZorvaneGLSLMergedColorOutputNode::Print(std::string& AOut) const
{
    const std::string ambient(PerDraw(TZorvaneGLSLFlat::MaterialAmbient));
    const std::string diffuse(PerDraw(TZorvaneGLSLFlat::MaterialDiffuse));
    if (!Has("LIGHTING")) {
        // Unlit, the material's own colours are added and then multiplied by the base colour: a
        // sum of 0.8 on a base of 0.5 gives 0.4. The return also skips the shadow factor.
        AppendCrlf(AOut, "  LOCALS.SumColor = (" + std::string(PerDraw(TZorvaneGLSLFlat::Emissive)) + ") + " + ambient +
                             " + " + diffuse + ".rgb + " + std::string(PerDraw(TZorvaneGLSLFlat::SpecularColor)) +
                             ";\n"
                             "  LOCALS.SumColor *= LOCALS.BaseColor.rgb;\n");
        return;
    }
    if (Has("PBR")) {
        // With a specular map the material's specular colour is already part of F0, so it is not
        // multiplied in a second time here.
        if (Has("SpecularMapTexture"))
            AppendCrlf(AOut, "  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;\n"
                             "  LOCALS.Specular *= l_AO;\n");
        else
            AppendCrlf(AOut, "  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;\n"
                             "  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\n");
        // Has to stand before the specular sum is added to the diffuse one, or the ambient part
        // would take highlights with it.
        AppendCrlf(AOut, "  LOCALS.Ambient = LOCALS.Diffuse * (_Material[0]._Ambient.rgb * l_AO);\n");
        // Without an environment map there is no reflected radiance to add, so F0 is used as a
        // constant one. With ENVIRONMENT the environment step has made its own contribution.
        if (!Has("ENVIRONMENT"))
            AppendCrlf(AOut, "  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
                             "  LOCALS.Specular += l_Radiance;\n");
        // The intensity becomes a mean: two lights of 1 and 3 sum to 4 and give 2. With no lights
        // the branch sets 1 and so avoids dividing by zero.
        AppendCrlf(AOut, "  if (_LightsCount > 0)\n"
                         "    l_LightIntensity /= float(_LightsCount);\n"
                         "  else\n"
                         "    l_LightIntensity = 1.0;\n"
                         "  LOCALS.Diffuse += LOCALS.Specular;\n"
                         "  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;\n"
                         "  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;\n");
        // Either tone mapping or the conversion to sRGB is printed, never both. It is done here
        // for PBR because the intensity, the attenuation and the emissive colour are applied
        // afterwards.
        AOut += HasToneMapDefine(*Builder())
                    ? "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"
                    : "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n";
        // The emissive colour is added after the attenuation, so a glowing surface stays bright
        // where little light reaches it.
        AppendCrlf(AOut, "  LOCALS.SumColor *= l_LightIntensity;\n"
                         "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);\n"
                         "  LOCALS.SumColor += LOCALS.Emissive;\n");
    } else {
        // The specular sum is tinted once, before it joins the others. The base colour then
        // multiplies the whole sum, highlights included, and the emissive colour is added
        // untouched by the attenuation.
        AppendCrlf(AOut, "  LOCALS.Specular *= LOCALS.SpecularColor;\n"
                         "  LOCALS.SumColor = (" +
                             ambient + " * LOCALS.Ambient) + (" + diffuse +
                             ".rgb * LOCALS.Diffuse) + LOCALS.Specular;\n"
                             "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
                             "LOCALS.BaseColor.rgb);\n"
                             "  LOCALS.SumColor += LOCALS.Emissive;\n");
    }
    // Every light adds the factor of shadow map 0; their mean keeps a shadow with any number
    // of lights (a sum would reach 1 with two lights and lift every shadow).
    if (Has("SHADOW"))
        AppendCrlf(AOut, "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum / max(float(_LightsCount), 1.0), 0.0, 1.0);\n"
                         "  LOCALS.SumColor *= LOCALS.ShadowSum;\n");
}

void TZorvaneGLSLTonemappingNode::Print(std::string& AOut) const
{
    // PBR is left out because the merge has already mapped its colour; doing it again would
    // compress the range twice.
    if (!Has("PBR") && HasToneMapDefine(*Builder()))
        AOut += "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

void TZorvaneGLSLBrightnessColorNode::Print(std::string& AOut) const
{
    ((AOut += "  LOCALS.SumColor *= ") += PerDraw(TZorvaneGLSLFlat::Brightness)) += ";\r\n";
}

// The opacity is multiplied in here, after the alpha cutoff, and the blending step at the end
// reads the reduced alpha.
void TZorvaneGLSLFragColorOutputNode::Print(std::string& AOut) const
{
    ((AOut += "  LOCALS.Alpha *= ") += PerDraw(TZorvaneGLSLFlat::Opacity)) += ";\r\n";
    AOut += "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
}

void TZorvaneGLSLColorClipNode::Print(std::string& AOut) const
{
    // A fragment goes when each channel lies closer to the clipping colour than the tolerance in
    // its alpha. With (0, 1, 0) and 0.1, the colour (0.05, 0.95, 0) is dropped and (0.2, 0.95, 0)
    // is kept. The comparison is strict, so a tolerance of 0 drops nothing. It stands before the
    // fog, which would shift the colours being compared.
    if (Has("USE_COLORCLIP"))
        AppendCrlf(
            AOut,
            "  if (all(lessThan(abs(o_Albedo.rgb - _Material[0]._Clipping.rgb), vec3(_Material[0]._Clipping.a))))\n"
            "    discard;\n");
}

// Without the enabled bit computeFog gives 1.0 and the mix keeps the colour.
void TZorvaneGLSLFogApplyNode::Print(std::string& AOut) const
{
    // Only a variant known to have no fog, with value 0, leaves the line out.
    if (VariantValue(Builder(), VariantFog) != 0)
        ((AOut += "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
                  "LOCALS.TransfVertPos.xyz, ") += PerDraw(TZorvaneGLSLFlat::EyePos)) += "));\r\n";
}

// The weight divides by the eye's z; an eye at z = 0 counts as a tiny distance from it rather
// than dividing zero by zero. A variant for one side of the translucent bit prints that side's
// code without the tests.
void TZorvaneGLSLWeightedBlendedOITNode::Print(std::string& AOut) const
{
    const std::int32_t translucent = VariantValue(Builder(), VariantTranslucent);
    // Prints a block in one of three ways: with its run-time test and closing brace when the side
    // is unknown, as the bare body when it is known to be translucent, and not at all when it is
    // known to be opaque. AIf must therefore open exactly one brace.
    const auto when = [&](std::string_view AIf, std::string_view AThen) {
        if (translucent < 0) {
            AppendCrlf(AOut, AIf);
            AppendCrlf(AOut, AThen);
            AOut += "  }\r\n";
        } else if (translucent > 0)
            AppendCrlf(AOut, AThen);
    };
    AOut += "  const int c_IsTranslucent = 0x02;\r\n";
    if (Has("DEFERRED")) {
        // An alpha below 0.003 is treated as invisible and discarded, so that such fragments leave
        // no position or normal behind.
        when("  if ((_Options & c_IsTranslucent) != 0){\n",
             "    if (LOCALS.Alpha >= 0.003){\n"
             "      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
             "      o_Normals = LOCALS.Normal.xyz;\n"
             "    } else\n"
             "      discard;\n");
        ((AOut += "  o_Ambient = ") += PerDraw(TZorvaneGLSLFlat::MaterialAmbient)) += ";\r\n";
        AOut += "  o_Emissive = LOCALS.Emissive;\r\n";
        // The specular sum exists only where there is light.
        AOut += Has("LIGHTING") ? "  o_Specular = LOCALS.Specular.rgb;\r\n" : "  o_Specular = vec3(0.0);\r\n";
        // The coordinate in LOCALS is stored only for an atlas with textures on; in other cases
        // the raw varying goes into the components output.
        const std::string coord =
            Has("USE_TEXTURE_ATLAS") && Has("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
        AppendCrlf(AOut, "  o_Components = vec4(" + coord + ".x, " + coord + ".y, 1.0, 1.0);\n");
    } else {
        // The fourth component of the position differs between the paths: without DEFERRED a
        // translucent fragment stores its window depth, with it the z of the projected vertex
        // position.
        when("  if ((_Options & c_IsTranslucent) != 0){\n",
             "    if (LOCALS.Alpha >= 0.003){\n"
             "      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);\n"
             "      o_Normals = LOCALS.Normal.xyz;\n"
             "      o_Emissive = LOCALS.Emissive;\n"
             "    } else\n"
             "      discard;\n");
    }
    // The eye's z as the block holds it.
    const std::string_view eyeZ = VariantValue(Builder(), VariantFlats) >= 0 ? "vf_Draw0.z" : "_EyePos.z";
    // The weight falls with the fourth power of the distance. For z = 5 and an eye z of 10 the
    // ratio is 0.5, its fourth power 0.0625, and 0.03 / 0.0625 about 0.48, within the clamp of
    // 0.01 to 3000. With a brightest channel of 0.8 and an alpha of 0.5, the larger of 0.4 and 0.5
    // gives a weight near 0.24. Colour and alpha are both multiplied by it, so a later division
    // can cancel it.
    const std::string Translucent =
        "    vec4 l_WBOITColor = o_Albedo;\n"
        "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z) / max(abs(" +
        std::string(eyeZ) +
        "), 1e-5);\n"
        "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\n"
        "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * LOCALS.Alpha), "
        "LOCALS.Alpha) * l_FragDist;\n"
        "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;\n"
        "    o_Alpha = LOCALS.Alpha;\n"
        "    o_Emissive = LOCALS.Emissive;\n";
    // An opaque fragment keeps the o_Albedo it has and is given an alpha output of 1.
    static constexpr std::string_view Opaque =
        "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
        "    o_Normals = LOCALS.Normal.xyz;\n"
        "    o_Emissive = LOCALS.Emissive;\n"
        "    o_Alpha = 1.0;\n";
    // With the side unknown both bodies are printed and the bit picks one at run time; otherwise
    // just the matching body is.
    if (translucent < 0) {
        AppendCrlf(AOut, "  if ((_Options & c_IsTranslucent) != 0){\n");
        AppendCrlf(AOut, Translucent);
        AppendCrlf(AOut, "  } else {\n");
        AppendCrlf(AOut, Opaque);
        AOut += "  }\r\n";
    } else
        AppendCrlf(AOut, translucent > 0 ? Translucent : Opaque);
}

} // namespace zorvane
