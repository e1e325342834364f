#pragma once
// The GLSL side of the shader generator: the builder base that turns the GPU's identification
// strings into defines, how values and declarations are written as GLSL, and the nodes that
// declare a program's interface (version line, structs, the "ShaderData" block, uniforms,
// samplers, attributes, varyings, outputs, main with its local record, the light loop).
//
// Every generated program is GLSL 4.30 with CRLF line ends. Numbers become GLSL literals
// through one formatter (AppendGLSLFloat, AppendGLSLValue): never a digit group separator,
// always a "." (or an exponent after a mantissa with a point), and vector components at the
// precision they hold.

#include "Zorvane.Context.Texturing.h"
#include "Zorvane.Material.Default.Nodes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

enum class TZorvaneGLSLLayoutKind : std::uint8_t { LayoutInput, LayoutOutput };

// ---- Draw-state variants ---------------------------------------------------------------------

// A fragment program printed for one draw state leaves out the code that state never runs:
// the driver runs every branch of a program for every fragment, taken or not, and a loop's
// body at least once. The material sets these integer defines on its fragment builder while it
// prints such a variant (never otherwise), from the values it wrote into the block for the draw,
// so the variant computes what the full text computes for that state. A define that is absent
// leaves its step as the full text prints it.
// The light loop as so many blocks, one per light, with i a constant in each.
inline constexpr std::string_view VariantLights = "ZORVANE_LIGHTS";
// The kind of every light of those blocks: 0 directional, 1 point, 2 spot, 3 any other value
// (lit as a spot light without its cone).
inline constexpr std::string_view VariantLightKind = "ZORVANE_LIGHT_KIND";
// 1 when _Material[0]._Shininess > 0.001, else 0.
inline constexpr std::string_view VariantShiny = "ZORVANE_SHINY";
// Bit 0 (clip plane) and bit 1 (translucent) of _Options.
inline constexpr std::string_view VariantClipping = "ZORVANE_CLIPPING";
inline constexpr std::string_view VariantTranslucent = "ZORVANE_TRANSLUCENT";
// The enabled bit of _FogMode.
inline constexpr std::string_view VariantFog = "ZORVANE_FOG";
// The value of such a define in a builder, -1 when it is not set.
std::int32_t VariantValue(const TZorvaneNodeBuilder* ABuilder, std::string_view ADefine);

// Set on both builders of a variant: the per-draw values the fragment program would read from
// the block on every fragment (the eye, brightness, shading intensity, the material's colours,
// opacity and shininess; with a value n > 0 also the n lights' colours, and their directions
// when they are directional) come instead from flat varyings the vertex program writes from
// the block. The driver reads a block member in a fragment program with a gather per
// fragment, a flat varying once per triangle. The values are the block's as the full text
// reads them; only the light's diffuse colour comes already multiplied by its intensity, the
// product the full text takes first, and the lights' ambient colours as their sum, which the
// full text adds to zero one by one. Set only where the varyings the fragment program reads
// leave room for them, the lights' terms only up to MaxFlatLights lights.
inline constexpr std::string_view VariantFlats = "ZORVANE_FLATS";
inline constexpr std::int32_t MaxFlatLights = 4;

// The draw state a variant is printed for: the values of the defines above, -1 for one left
// out (see VariantLights ... VariantFog).
struct TZorvaneGLSLVariantKey {
    std::int32_t Lights = -1;
    std::int32_t LightKind = -1;
    std::int32_t Shiny = -1;
    std::int32_t Clipping = -1;
    std::int32_t Translucent = -1;
    std::int32_t Fog = -1;
    bool operator==(const TZorvaneGLSLVariantKey&) const = default;
};
// Puts a key's defines on a material's two builders (the state's on the fragment builder,
// VariantFlats and the light kind on both), and takes them off again.
void AddVariantDefines(TZorvaneNodeBuilder& AVertex, TZorvaneNodeBuilder& AFragment,
                       const TZorvaneGLSLVariantKey& AKey);
void RemoveVariantDefines(TZorvaneNodeBuilder& AVertex, TZorvaneNodeBuilder& AFragment);

// The per-draw values a variant passes as flat varyings.
enum class TZorvaneGLSLFlat : std::uint8_t {
    EyePos,
    Brightness,
    ShadingIntensity,
    Emissive,
    SpecularColor,
    MaterialAmbient,
    MaterialDiffuse,
    Opacity,
    Shininess
};
// What a fragment program reads for such a value: the varying under VariantFlats, else the
// block's expression ("_EyePos.xyz", "_Material[0]._Emissive.rgb * _Material[0]._Emissive.a", ...).
std::string_view GLSLPerDraw(const TZorvaneNodeBuilder* ABuilder, TZorvaneGLSLFlat AValue);
// True when the lights' terms are flat varyings ("vf_LightAmbient[i]", "vf_LightDiffuse[i]"
// (times the intensity), "vf_LightSpecular[i]" and, for directional lights, "vf_LightDirection[i]").
bool HasFlatLights(const TZorvaneNodeBuilder* ABuilder);
enum class TZorvaneGLSLInOutMode : std::uint8_t { VaryingIn, VaryingOut };

// ---- Text of values and declarations ------------------------------------------------------

// A float literal: the general form with 15 significant digits, ".0" appended to an integral
// value ("2.0", "0.25", single 0.1 as "0.100000001490116"), an exponent written after a
// mantissa with a point ("1.0e-05" style: "1.0e-5"). Raises for NaN and infinities, which have
// no GLSL literal.
void AppendGLSLFloat(std::string& AOut, double AValue);
// A vector or matrix component: two decimals ("0.50", "1.00") when they give the float back
// exactly, else the float literal above.
void AppendGLSLComponent(std::string& AOut, float AValue);
// The literal of a define, initial or conditional value: integers, Booleans, floats, TPoint
// (ivec2), TPointF (vec2), TPoint3D (vec3), TVector3D and TAlphaColorF (vec4), TMatrix (mat3)
// and TMatrix3D (mat4, both in storage order). Raises "failed to serialize constant value: %s".
void AppendGLSLValue(std::string& AOut, const fmx::TValue& AValue);
std::string GLSLValueText(const fmx::TValue& AValue);
// "int", "vec3", ... or the variable's TypeName for stCustom.
std::string_view GLSLTypeWord(const TZorvaneShaderNodeVariable& AVariable);
// [type " "] name ["[n]" | "{}" for a struct] [" = " value]; the override value, when not
// empty, replaces the declared one.
void AppendGLSLDeclaration(std::string& AOut, const TZorvaneShaderNodeVariable& AVariable, bool AWithType,
                           bool AWithValue, const fmx::TValue& AOverride = {});

// ---- Builder -------------------------------------------------------------------------------

class TZorvaneGLSLLocalsStructNode;
class TZorvaneGLSLMainNode;

// Adds "MSWINDOWS" and, upper-cased, the GPU's vendor, renderer, version number and every
// extension name as defines (names are taken whole, blanks included; empty ones are skipped).
class TZorvaneGLSLNodeBuilder : public TZorvaneNodeBuilder {
public:
    using TZorvaneNodeBuilder::TZorvaneNodeBuilder;

    const std::string& Vendor() const noexcept { return FVendor; }
    const std::string& Renderer() const noexcept { return FRenderer; }
    const std::string& Version() const noexcept { return FVersion; }
    const std::vector<std::string>& Extensions() const noexcept { return FExtensions; }

protected:
    void DoCreateDefines() override;
    // What both generated programs are made of, in print order: the version line; the globals
    // with the structs Light, Texture, Material, PassData and the stage's TLocals, the
    // "ShaderData" block (behind the samplers) and the varying record in the given direction;
    // and main, empty. The stage adds the rest. Answers main.
    TZorvaneGLSLMainNode* CreateProgramNodes(std::unique_ptr<TZorvaneGLSLLocalsStructNode> ALocals,
                                             TZorvaneGLSLInOutMode AVarying);

private:
    std::string FVendor;
    std::string FRenderer;
    std::string FVersion;
    std::vector<std::string> FExtensions;
};

// ---- Declaration nodes ---------------------------------------------------------------------

// "#version 430" and two empty lines.
class TZorvaneGLSLPragma : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};

class TZorvaneGLSLConstantValue : public TZorvaneConstantNode {
public:
    using TZorvaneConstantNode::TZorvaneConstantNode;
    static std::unique_ptr<TZorvaneGLSLConstantValue> Build(TZorvaneNodeBuilder* ABuilder, const std::string& AName,
                                                            const fmx::TValue& AValue);
    void Print(std::string& AOut) const override;
};

// A variable declared with its type and value (the conditional value when one applies).
class TZorvaneGLSLVariable : public TZorvaneVariableNode {
public:
    explicit TZorvaneGLSLVariable(TZorvaneNodeBuilder* ABuilder);
    static std::unique_ptr<TZorvaneGLSLVariable> Build(TZorvaneNodeBuilder* ABuilder, const std::string& AName,
                                                       TZorvaneShaderNodeVariableType AType);
    void Print(std::string& AOut) const override;
};

// "layout (location = n) out decl;" (or in; without the layout part when IsLayout is false).
class TZorvaneGLSLLayoutLocation : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;

    TZorvaneGLSLLayoutKind Kind() const noexcept { return FKind; }
    void SetKind(TZorvaneGLSLLayoutKind AValue);
    bool IsLayout() const noexcept { return FIsLayout; }
    void SetIsLayout(bool AValue);
    std::int32_t Index() const noexcept { return FIndex; }
    void SetIndex(std::int32_t AValue);
    TZorvaneGLSLVariable* Variable() const noexcept { return FVariable.get(); }
    void SetVariable(std::unique_ptr<TZorvaneGLSLVariable> AValue);

    void Print(std::string& AOut) const override;

private:
    TZorvaneGLSLLayoutKind FKind = TZorvaneGLSLLayoutKind::LayoutInput;
    bool FIsLayout = true;
    std::int32_t FIndex = 0;
    std::unique_ptr<TZorvaneGLSLVariable> FVariable;
};

// "struct Id{" with one line per member whose guards hold (type, no value), then "};".
class TZorvaneGLSLStructType : public TZorvaneStructTypeNode {
public:
    using TZorvaneStructTypeNode::TZorvaneStructTypeNode;
    void Print(std::string& AOut) const override;

protected:
    // Appends a member; a guard define may be given.
    TZorvaneVariableNode* Member(const std::string& AName, TZorvaneShaderNodeVariableType AType,
                                 std::string_view ADefine = {});
    TZorvaneVariableNode* ArrayMember(const std::string& AName, const std::string& ATypeName, std::int32_t ACount);
};

class TZorvaneGLSLLightType : public TZorvaneGLSLStructType {
public:
    explicit TZorvaneGLSLLightType(TZorvaneNodeBuilder* ABuilder);
};
class TZorvaneGLSLTextureType : public TZorvaneGLSLStructType {
public:
    explicit TZorvaneGLSLTextureType(TZorvaneNodeBuilder* ABuilder);
};
class TZorvaneGLSLMaterialType : public TZorvaneGLSLStructType {
public:
    explicit TZorvaneGLSLMaterialType(TZorvaneNodeBuilder* ABuilder);
};
class TZorvaneGLSLPassDataType : public TZorvaneGLSLStructType {
public:
    explicit TZorvaneGLSLPassDataType(TZorvaneNodeBuilder* ABuilder);
};

// The record TLocals that main declares as LOCALS.
class TZorvaneGLSLLocalsStructNode : public TZorvaneGLSLStructType {
public:
    explicit TZorvaneGLSLLocalsStructNode(TZorvaneNodeBuilder* ABuilder);
};
class TZorvaneGLSLVertexShaderLocalsStructNode : public TZorvaneGLSLLocalsStructNode {
public:
    explicit TZorvaneGLSLVertexShaderLocalsStructNode(TZorvaneNodeBuilder* ABuilder);
};
class TZorvaneGLSLFragmentShaderLocalsStructNode : public TZorvaneGLSLLocalsStructNode {
public:
    explicit TZorvaneGLSLFragmentShaderLocalsStructNode(TZorvaneNodeBuilder* ABuilder);
};

// A std140 uniform block without instance name; its binding is the builder's next block number.
class TZorvaneGLSLUBO : public TZorvaneDeclarationNode {
public:
    explicit TZorvaneGLSLUBO(TZorvaneNodeBuilder* ABuilder);
    TZorvaneGLSLUBO(TZorvaneNodeBuilder* ABuilder, std::uintptr_t AReferenceID);

    std::int32_t Binding() const noexcept { return FBinding; }
    void SetBinding(std::int32_t AValue);

    void Print(std::string& AOut) const override;

private:
    std::int32_t FBinding;
};

// The "ShaderData" block; its std140 layout is the engine's shader-data record.
class TZorvaneGLSLUBOShaderData : public TZorvaneGLSLUBO {
public:
    explicit TZorvaneGLSLUBOShaderData(TZorvaneNodeBuilder* ABuilder);
};

// Loose uniforms: "uniform decl;" per member whose guards hold.
class TZorvaneGLSLUniformsNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;
    void Print(std::string& AOut) const override;
};

// With a Struct: "  LOCALS.member = value;" for each member of the struct whose guards hold
// and which has a value. Without: each own member as "  decl;".
class TZorvaneGLSLLocalsNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;

    TZorvaneGLSLLocalsStructNode* Struct() const noexcept { return FStruct; }
    void SetStruct(TZorvaneGLSLLocalsStructNode* AValue);

    void Print(std::string& AOut) const override;

private:
    TZorvaneGLSLLocalsStructNode* FStruct = nullptr;
};
class TZorvaneGLSLVertexShaderLocalsNode : public TZorvaneGLSLLocalsNode {
public:
    using TZorvaneGLSLLocalsNode::TZorvaneGLSLLocalsNode;
};
class TZorvaneGLSLLightingLocalsNode : public TZorvaneGLSLLocalsNode {
public:
    using TZorvaneGLSLLocalsNode::TZorvaneGLSLLocalsNode;
};

// The vertex attributes ("in", or "attribute" without INOUTVARS), then an empty line.
class TZorvaneGLSLAttributesNode : public TZorvaneDeclarationNode {
public:
    explicit TZorvaneGLSLAttributesNode(TZorvaneNodeBuilder* ABuilder);
    void Print(std::string& AOut) const override;
};

// The varyings: under VARYING_STRUCTS the record TVaryingStruct and its instance vars.
class TZorvaneGLSLInOutNode : public TZorvaneGLSLStructType {
public:
    TZorvaneGLSLInOutNode(TZorvaneNodeBuilder* ABuilder, TZorvaneGLSLInOutMode AMode);

    TZorvaneGLSLInOutMode Mode() const noexcept { return FMode; }
    void SetMode(TZorvaneGLSLInOutMode AValue);

    void Print(std::string& AOut) const override;

private:
    TZorvaneGLSLInOutMode FMode;
};

// One sampler "_" + Id of the texture kind.
class TZorvaneGLSLTextureUniformNode : public TZorvaneNodeEntity {
public:
    explicit TZorvaneGLSLTextureUniformNode(TZorvaneNodeBuilder* ABuilder);

    TZorvaneTextureKind TextureKind() const noexcept { return FTextureKind; }
    void SetTextureKind(TZorvaneTextureKind AValue);
    bool IsUnsigned() const noexcept { return FIsUnsigned; }
    void SetIsUnsigned(bool AValue);

    void Print(std::string& AOut) const override;

private:
    TZorvaneTextureKind FTextureKind = TZorvaneTextureKind::Texture2D;
    bool FIsUnsigned = false;
};

// One sampler a program declares: what a texture slot asks for.
struct TZorvaneGLSLSampler {
    std::string Name;
    TZorvaneTextureKind Kind = TZorvaneTextureKind::Texture2D;
    bool IsUnsigned = false;
    bool operator==(const TZorvaneGLSLSampler&) const = default;
};
// Makes a builder's sampler group (Globals.Uniforms.Textures) declare exactly these samplers,
// in this order. A group that declares them already is left alone, so a rebuild with the same
// slots keeps the builder's remembered texts. Raises "texture node not assigned - failed to
// reinitialize textures" when the builder has no such group.
void SetGLSLSamplers(TZorvaneNodeBuilder& ABuilder, const std::vector<TZorvaneGLSLSampler>& ASamplers);

// "void main(){", the LOCALS record, the children, "}".
class TZorvaneGLSLMainNode : public TZorvaneEntryPointNode {
public:
    using TZorvaneEntryPointNode::TZorvaneEntryPointNode;
    void Print(std::string& AOut) const override;
};

// "  for(head; condition; step){", the children whose guards hold, "  }".
class TZorvaneGLSLForLoopNode : public TZorvaneForLoopNode {
public:
    using TZorvaneForLoopNode::TZorvaneForLoopNode;
    void Print(std::string& AOut) const override;
};

// "for(int i = 0; i < _LightsCount; i++)" over the body, only under LIGHTING without DEFERRED.
// The builder's globals must declare _LightsCount already. Under VariantLights the body is
// printed that many times instead, each in a block of its own with "const int i = n;".
class TZorvaneGLSLLightsLoopNode : public TZorvaneGLSLForLoopNode {
public:
    explicit TZorvaneGLSLLightsLoopNode(TZorvaneNodeBuilder* ABuilder);
    void Print(std::string& AOut) const override;
};

// Under VariantFlats: the flat varyings, "flat out" in the vertex program, "flat in" in the
// fragment program.
class TZorvaneGLSLVariantFlatsNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};

// Under VariantFlats, at the end of the vertex program's main: the flat varyings written from
// the block.
class TZorvaneGLSLVariantFlatsOutNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};

// ---- Both stages ---------------------------------------------------------------------------

// A define that decides a member of the varying record must be set in both builders or in
// neither, or the two stages do not link. Raises, naming the define and the builder that has it.
void CheckVaryingDefines(const TZorvaneNodeBuilder& AVertex, const TZorvaneNodeBuilder& AFragment);

} // namespace zorvane
