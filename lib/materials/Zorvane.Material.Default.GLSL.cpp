/*
 * Turns typed values, declarations and nodes into GLSL text and lays out the tree that the
 * programs share. Structs, the uniform block, attributes and varyings are lists of variable nodes
 * printed through AppendMembers, which drops members whose guards fail and hands the rest to
 * AppendGLSLDeclaration. CreateProgramNodes puts the common nodes in place and returns main for
 * the stage to fill. AddVariantDefines specialises a vertex and fragment pair through defines,
 * which the lights loop and the flat varyings read back at print time. Both builders have to agree
 * on the varying record, which CheckVaryingDefines tests.
 */
#include "Zorvane.Material.Default.GLSL.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Numbers.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.h"
#include "Zorvane.DefTypes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <tuple>
#include <utility>

namespace zorvane {

namespace {

using VT = TZorvaneShaderNodeVariableType;

constexpr std::string_view SSerializeFailed = "failed to serialize constant value: %s";
constexpr std::string_view SInvalidConstantType = "invalid constant value type";
constexpr std::string_view SInvalidConstantTypeNamed = "invalid constant value type \"%s\" [%d]";
constexpr std::string_view SNoFloatLiteral = "no GLSL literal for the number %s";
constexpr std::string_view SInvalidVariableType = "failed to serialize variable type - invalid variable type";
constexpr std::string_view SLayoutWithoutVariable = "layout location, missing variable declaration";
constexpr std::string_view SInvalidLayoutKind = "invalid kind of layout location";
constexpr std::string_view SInvalidInOutMode = "invalid output/input indicator";
constexpr std::string_view STextureNodeMissing = "texture node not assigned - failed to reinitialize textures";
constexpr std::string_view SVaryingMismatch = "the vertex and fragment programs disagree on the define %s, which "
                                              "shapes their varying record (set only in the %s program)";

// A word's position must equal the enum value of its type: GLSLTypeWord indexes the table with the
// value and ArrayMember casts a position back to it. The first entry is empty, and ArrayMember
// starts its search behind it.
constexpr std::array<std::string_view, 22> TypeWords = {
    "",      "int",   "float", "bool", "bvec2", "bvec3", "bvec4", "ivec2",     "ivec3",       "ivec4",     "uvec2",
    "uvec3", "uvec4", "vec2",  "vec3", "vec4",  "mat3",  "mat4",  "sampler2D", "samplerCube", "sampler3D", "struct"};

const TZorvaneVariableNode& AsVariable(const TZorvaneNodeEntity& ANode)
{
    // A declaration group can print only variables, so another kind of node raises here instead of
    // being skipped.
    const auto* variable = dynamic_cast<const TZorvaneVariableNode*>(&ANode);
    if (variable == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return *variable;
}

// Calls AVisit for every member whose guards hold, as a variable node.
template <class F>
void ForEachMember(const TZorvaneCompositeNode& ANode, F&& AVisit)
{
    // The guards are tested before the cast, so a child that is switched off is passed over
    // whatever its type. Empty slots in the list are skipped too.
    for (const TZorvaneNodePtr& child : ANode.Nodes())
        if (child && child->GuardsHold())
            AVisit(AsVariable(*child));
}

// One line per member whose guards hold: the prefix, the declaration with its type (and its
// value, the conditional one where it applies), ";".
void AppendMembers(std::string& AOut, const TZorvaneCompositeNode& ANode, std::string_view APrefix, bool AWithValue)
{
    ForEachMember(ANode, [&](const TZorvaneVariableNode& member) {
        AOut += APrefix;
        // An empty override makes AppendGLSLDeclaration fall back to the member's own value, so a
        // member without a conditional value still prints its plain one.
        AppendGLSLDeclaration(AOut, member.Definition(), true, AWithValue,
                              AWithValue ? member.GetConditionalValue() : fmx::TValue());
        AOut += ";\r\n";
    });
}

// Changes the ASCII letters only, independent of the locale; digits, dots and underscores pass
// through, so "gl_arb_x1" becomes "GL_ARB_X1".
std::string UpperCase(std::string_view AText)
{
    std::string result(AText);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Writes a constructor call such as "vec3(1.00, 0.50, 0.00)". A component that is not finite
// raises halfway through, and AppendGLSLValue then cuts the partial text off again.
template <std::size_t N>
void AppendComponents(std::string& AOut, std::string_view AConstructor, const std::array<float, N>& AValues)
{
    AOut += AConstructor;
    AOut += '(';
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            AOut += ", ";
        AppendGLSLComponent(AOut, AValues[i]);
    }
    AOut += ')';
}

// Records by type; false for a record of another type.
bool AppendRecord(std::string& AOut, const fmx::TValue& AValue)
{
    // The types are tried in turn until one matches. This is the only record with integer fields,
    // so it becomes an ivec2 and bypasses the float formatting.
    if (fmx::TPoint p; AValue.TryAsType(p)) {
        AOut += "ivec2(";
        fmx::AppendInt(AOut, p.X);
        AOut += ", ";
        fmx::AppendInt(AOut, p.Y);
        AOut += ')';
    } else if (fmx::TPointF p; AValue.TryAsType(p)) {
        AppendComponents<2>(AOut, "vec2", {p.X, p.Y});
    } else if (fmx::TPoint3D p; AValue.TryAsType(p)) {
        AppendComponents<3>(AOut, "vec3", {p.X, p.Y, p.Z});
    } else if (fmx::TVector3D v; AValue.TryAsType(v)) {
        AppendComponents<4>(AOut, "vec4", {v.X, v.Y, v.Z, v.W});
    } else if (fmx::TAlphaColorF c; AValue.TryAsType(c)) {
        AppendComponents<4>(AOut, "vec4", {c.R, c.G, c.B, c.A});
    } else if (fmx::TMatrix m; AValue.TryAsType(m)) {
        // GLSL fills a matrix constructor column by column, so m11, m12 and m13 become the first
        // column of the mat3. The mat4 below follows the same rule.
        AppendComponents<9>(AOut, "mat3", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
    } else if (fmx::TMatrix3D m; AValue.TryAsType(m)) {
        std::array<float, 16> fields;
        // Walks the rows in turn: i = 6 reads M[1][2].
        for (int i = 0; i < 16; ++i)
            fields[static_cast<std::size_t>(i)] = m.M[i / 4][i % 4];
        AppendComponents<16>(AOut, "mat4", fields);
    } else {
        // Nothing has been appended at this point, and the caller turns the result into an
        // exception.
        return false;
    }
    return true;
}

// The members of the stage's varying record, found in its globals.
const TZorvaneGLSLInOutNode* FindVarying(const TZorvaneNodeBuilder& ABuilder)
{
    // Gives null when the builder has no globals yet, and the callers allow for that: RecordSlots
    // counts 0 and CheckVaryingDefines passes over the stage.
    return ABuilder.Globals() ? ABuilder.Globals()->FindNode<TZorvaneGLSLInOutNode>({}, true) : nullptr;
}

} // namespace

// ---- Text of values and declarations ------------------------------------------------------

void AppendGLSLFloat(std::string& AOut, double AValue)
{
    // GLSL has no literal for infinity or NaN. The test stands before the first append, so a
    // refused number leaves the text untouched.
    if (!std::isfinite(AValue))
        throw fmx::Exception(fmx::Format(SNoFloatLiteral, fmx::FloatToStr(AValue)));
    char buffer[fmx::FloatTextCapacity];
    const std::string_view text(buffer, static_cast<std::size_t>(fmx::FloatToText(buffer, AValue, 15) - buffer));
    const std::size_t exponent = text.find('E');
    // Without an exponent the position is npos and the mantissa is the whole text.
    const std::string_view mantissa = text.substr(0, exponent);
    AOut += mantissa;
    // GLSL reads a number without a point or exponent as an int, so 3 is written "3.0". With an
    // exponent the point goes before it: "1E20" becomes "1.0e20", while "0.25" stays as it is.
    if (mantissa.find('.') == std::string_view::npos)
        AOut += ".0";
    if (exponent != std::string_view::npos) {
        AOut += 'e';
        AOut += text.substr(exponent + 1);
    }
}

// Prefers a fixed form with two decimals when it reads back as exactly the same float. So 0.5 is
// written "0.50", and 0.1f passes as "0.10" because the comparison is made in float. 0.125 does
// not survive two decimals and goes to AppendGLSLFloat, as do infinity and NaN, which raise there.
void AppendGLSLComponent(std::string& AOut, float AValue)
{
    if (std::isfinite(AValue)) {
        const std::string fixed = fmx::FloatToFixed(AValue, 2);
        if (float back = 0; fmx::TryStrToFloat(fixed, back) && back == AValue) {
            AOut += fixed;
            return;
        }
    }
    AppendGLSLFloat(AOut, AValue);
}

void AppendGLSLValue(std::string& AOut, const fmx::TValue& AValue)
{
    // Remembered so that the handler can remove what a failed value has already written, for
    // example "vec3(1.00, " when the second component is NaN. A caller that catches the exception
    // then finds its text as it was before the call.
    const std::size_t start = AOut.size();
    try {
        switch (ClassifyValue(AValue)) {
        case TValueClass::Integer:
        case TValueClass::Int64: fmx::AppendInt(AOut, AValue.AsInt64()); return;
        case TValueClass::Boolean: AOut += AValue.AsBoolean() ? "true" : "false"; return;
        case TValueClass::Float: AppendGLSLFloat(AOut, AValue.AsExtended()); return;
        // Enumerations are refused rather than written as their ordinal. The exception is caught
        // below like the others and leaves with the common prefix.
        case TValueClass::Enumeration: throw fmx::Exception(SInvalidConstantType);
        case TValueClass::Record:
            if (!AppendRecord(AOut, AValue))
                throw fmx::Exception(SInvalidConstantType);
            return;
        default: {
            // A value may come without type information; the message then shows an empty name and
            // the kind's number.
            const fmx::TTypeInfo* type = AValue.TypeInfo();
            throw fmx::Exception(fmx::Format(SInvalidConstantTypeNamed, type ? type->Name() : std::string(),
                                             static_cast<std::int32_t>(AValue.Kind())));
        }
        }
    } catch (const fmx::Exception& error) {
        AOut.resize(start);
        throw fmx::Exception(fmx::Format(SSerializeFailed, error.Message()));
    }
}

std::string GLSLValueText(const fmx::TValue& AValue)
{
    std::string text;
    AppendGLSLValue(text, AValue);
    return text;
}

// For a custom type the result views the variable's own TypeName, so it must not outlive the
// variable or a change to that name. The other words come from the constant table.
std::string_view GLSLTypeWord(const TZorvaneShaderNodeVariable& AVariable)
{
    const auto index = static_cast<std::size_t>(AVariable._Type);
    // Keeps an enum value beyond the table from reading past its end.
    if (index >= TypeWords.size())
        throw fmx::Exception(SInvalidVariableType);
    return AVariable._Type == VT::stCustom ? std::string_view(AVariable.TypeName) : TypeWords[index];
}

// Writes a declaration without the closing semicolon, which the callers add. A mat4 named
// _ShadowMapMatrix with count 8 gives "mat4 _ShadowMapMatrix[8]". Without the type, the same
// routine writes the assignments to LOCALS.
void AppendGLSLDeclaration(std::string& AOut, const TZorvaneShaderNodeVariable& AVariable, bool AWithType,
                           bool AWithValue, const fmx::TValue& AOverride)
{
    if (AWithType) {
        AOut += GLSLTypeWord(AVariable);
        AOut += ' ';
    }
    AOut += AVariable.Name;
    if (AVariable.IsArray) {
        AOut += '[';
        fmx::AppendInt(AOut, AVariable.ArrayCount);
        AOut += ']';
    } else if (AVariable._Type == VT::stStruct) {
        AOut += "{}";
    }
    if (!AWithValue)
        return;
    // An override that is not empty wins over the declared value. When both are empty no " = " is
    // written, and the variable stays without an initial value.
    const fmx::TValue& value = AOverride.IsEmpty() ? AVariable.Value : AOverride;
    if (!value.IsEmpty()) {
        AOut += " = ";
        AppendGLSLValue(AOut, value);
    }
}

// ---- Builder -------------------------------------------------------------------------------

void TZorvaneGLSLNodeBuilder::DoCreateDefines()
{
    AddDefine("MSWINDOWS");
    FVendor = TZorvaneContext::GetVendorName();
    FRenderer = TZorvaneContext::GetRendererName();
    FVersion = TZorvaneContext::GetVersion();
    // Emptied first, so that creating the defines again does not collect the extensions twice.
    FExtensions.clear();
    const std::string extensions = TZorvaneContext::GetExtensionString();
    // Splits at blanks and skips empty pieces, so "GL_A  GL_B" yields two names. After the last
    // name start lies beyond the text, which ends the loop.
    for (std::size_t start = 0; start < extensions.size();) {
        std::size_t end = extensions.find(' ', start);
        if (end == std::string::npos)
            end = extensions.size();
        if (end > start)
            FExtensions.push_back(extensions.substr(start, end - start));
        start = end + 1;
    }
    // Keeps the part before the first blank, so "4.6.0 Build 31" gives "4.6.0". A version without
    // a blank is taken whole, because find then returns npos.
    const std::string versionNumber = FVersion.substr(0, FVersion.find(' '));
    // as_const gives the three pointers one type, which the braced list needs: versionNumber is
    // const and the two fields are not. Strings the context leaves empty add no define.
    for (const std::string* name : {&std::as_const(FVendor), &std::as_const(FRenderer), &versionNumber})
        if (!name->empty())
            AddDefine(UpperCase(*name));
    for (const std::string& extension : FExtensions)
        AddDefine(UpperCase(extension));
}

TZorvaneGLSLMainNode* TZorvaneGLSLNodeBuilder::CreateProgramNodes(std::unique_ptr<TZorvaneGLSLLocalsStructNode> ALocals,
                                                                  TZorvaneGLSLInOutMode AVarying)
{
    TZorvaneCompositeNode& root = *SourceCode();
    // The order under the root is the order of the text, and GLSL wants the #version directive
    // ahead of the declarations.
    root.Append(std::make_unique<TZorvaneGLSLPragma>(this));
    TZorvaneGlobalsNode* globals = root.Append(std::make_unique<TZorvaneGlobalsNode>(this));
    // Set before the groups are filled, so that Globals() already answers when the stage goes on
    // to append its own nodes.
    SetGlobals(globals);
    TZorvaneCompositeNode& types = *globals->Types();
    // GLSL needs a type declared before its use: Material holds an array of Texture, and the
    // ShaderData block uses Material, Light and PassData.
    types.Append(std::make_unique<TZorvaneGLSLLightType>(this));
    types.Append(std::make_unique<TZorvaneGLSLTextureType>(this));
    types.Append(std::make_unique<TZorvaneGLSLMaterialType>(this));
    types.Append(std::make_unique<TZorvaneGLSLPassDataType>(this));
    // The tree takes the record over here; a stage that still needs it must have kept a plain
    // pointer beforehand.
    types.Add(std::move(ALocals));
    globals->Uniforms()->Append(std::make_unique<TZorvaneGLSLUBOShaderData>(this));
    globals->Varying()->Append(std::make_unique<TZorvaneGLSLInOutNode>(this, AVarying));
    globals->Varying()->Append(std::make_unique<TZorvaneGLSLVariantFlatsNode>(this));
    // Main is returned empty. The stage appends its steps, which print in the order they were
    // added.
    TZorvaneGLSLMainNode* main = root.Append(std::make_unique<TZorvaneGLSLMainNode>(this));
    SetEntryPoint(main);
    return main;
}

// ---- Declaration nodes ---------------------------------------------------------------------

void TZorvaneGLSLPragma::Print(std::string& AOut) const
{
    AOut += "#version 430\r\n\r\n\r\n";
}

// The name serves only as the node's id; Print writes the value alone. The lights loop passes an
// empty name for its 0.
std::unique_ptr<TZorvaneGLSLConstantValue>
TZorvaneGLSLConstantValue::Build(TZorvaneNodeBuilder* ABuilder, const std::string& AName, const fmx::TValue& AValue)
{
    auto node = std::make_unique<TZorvaneGLSLConstantValue>(ABuilder);
    node->SetId(AName);
    node->SetValue(AValue);
    return node;
}

void TZorvaneGLSLConstantValue::Print(std::string& AOut) const
{
    AppendGLSLValue(AOut, Value());
}

TZorvaneGLSLVariable::TZorvaneGLSLVariable(TZorvaneNodeBuilder* ABuilder) : TZorvaneVariableNode(ABuilder)
{
    // Starts as an unnamed int, so that the type word is valid even when no definition has been
    // set.
    TZorvaneShaderNodeVariable definition;
    definition._Type = VT::stInt;
    SetDefinition(std::move(definition));
}

std::unique_ptr<TZorvaneGLSLVariable> TZorvaneGLSLVariable::Build(TZorvaneNodeBuilder* ABuilder,
                                                                  const std::string& AName,
                                                                  TZorvaneShaderNodeVariableType AType)
{
    auto node = std::make_unique<TZorvaneGLSLVariable>(ABuilder);
    // The name goes in twice: the id identifies the node, while the printed text uses the
    // definition's Name.
    node->SetId(AName);
    TZorvaneShaderNodeVariable definition;
    definition.Name = AName;
    definition._Type = AType;
    node->SetDefinition(std::move(definition));
    return node;
}

void TZorvaneGLSLVariable::Print(std::string& AOut) const
{
    AppendGLSLDeclaration(AOut, Definition(), true, true, GetConditionalValue());
}

void TZorvaneGLSLLayoutLocation::SetKind(TZorvaneGLSLLayoutKind AValue)
{
    // The setters of this node call Changed() after storing, even when the new value equals the
    // old one.
    FKind = AValue;
    Changed();
}

void TZorvaneGLSLLayoutLocation::SetIsLayout(bool AValue)
{
    FIsLayout = AValue;
    Changed();
}

void TZorvaneGLSLLayoutLocation::SetIndex(std::int32_t AValue)
{
    FIndex = AValue;
    Changed();
}

void TZorvaneGLSLLayoutLocation::SetVariable(std::unique_ptr<TZorvaneGLSLVariable> AValue)
{
    // The node takes the variable over and drops the previous one. Null is accepted here, but
    // Print raises as long as no variable is set.
    FVariable = std::move(AValue);
    Changed();
}

void TZorvaneGLSLLayoutLocation::Print(std::string& AOut) const
{
    // The variable and the kind are both checked before anything is appended. With the layout
    // switched on, index 2 and an output vec4 named Color give "layout (location = 2) out vec4
    // Color;".
    if (!FVariable)
        throw fmx::Exception(SLayoutWithoutVariable);
    std::string_view direction;
    switch (FKind) {
    case TZorvaneGLSLLayoutKind::LayoutInput: direction = "in "; break;
    case TZorvaneGLSLLayoutKind::LayoutOutput: direction = "out "; break;
    default: throw fmx::Exception(SInvalidLayoutKind);
    }
    if (FIsLayout) {
        AOut += "layout (location = ";
        fmx::AppendInt(AOut, FIndex);
        AOut += ") ";
    }
    AOut += direction;
    FVariable->Print(AOut);
    AOut += ";\r\n\r\n";
}

// An empty define leaves the member unguarded. The node stays with the struct; the pointer lets
// the caller add further guards.
TZorvaneVariableNode* TZorvaneGLSLStructType::Member(const std::string& AName, TZorvaneShaderNodeVariableType AType,
                                                     std::string_view ADefine)
{
    TZorvaneVariableNode* member = AddDeclaration(AName, AType);
    if (!ADefine.empty())
        member->AddDefine(std::string(ADefine));
    return member;
}

TZorvaneVariableNode* TZorvaneGLSLStructType::ArrayMember(const std::string& AName, const std::string& ATypeName,
                                                          std::int32_t ACount)
{
    // "mat4" is found in the word table and becomes the built-in type, while "Texture" is not
    // found and becomes a custom type that keeps its name.
    const auto builtin = std::find(TypeWords.begin() + 1, TypeWords.end(), ATypeName);
    const VT type = builtin == TypeWords.end() ? VT::stCustom : static_cast<VT>(builtin - TypeWords.begin());
    return AddDeclaration(AName, type, type == VT::stCustom ? ATypeName : std::string(), true, ACount, {});
}

void TZorvaneGLSLStructType::Print(std::string& AOut) const
{
    AOut += "struct ";
    AOut += Id();
    AOut += "{\r\n";
    // Values are left out because GLSL allows no initialisers inside a struct. The starting values
    // of TLocals come later, as assignments printed by TZorvaneGLSLLocalsNode.
    AppendMembers(AOut, *this, "  ", false);
    AOut += "};\r\n\r\n";
}

TZorvaneGLSLLightType::TZorvaneGLSLLightType(TZorvaneNodeBuilder* ABuilder) : TZorvaneGLSLStructType(ABuilder)
{
    // The lights sit in a std140 block, so the order and types of these members fix their byte
    // offsets, and whatever fills the buffer must match them. _LightType is at 0, the six vec4
    // start at 16, the seven floats at 112 and _Enabled is at 140, which makes 144 bytes per
    // light.
    SetId("Light");
    Member("_LightType", VT::stInt);
    for (const char* name : {"_Position", "_Direction", "_Ambient", "_Diffuse", "_Specular", "_Scattering"})
        Member(name, VT::stVec4);
    for (const char* name : {"_SpotCutOff", "_SpotCosCutoff", "_SpotExponent", "_ConstantAttenuation",
                             "_LinearAttenuation", "_QuadraticAttenuation", "_Intensity"})
        Member(name, VT::stFloat);
    Member("_Enabled", VT::stInt);
}

TZorvaneGLSLTextureType::TZorvaneGLSLTextureType(TZorvaneNodeBuilder* ABuilder) : TZorvaneGLSLStructType(ABuilder)
{
    // In std140 the two members take 24 bytes, and an array element is rounded up to 32.
    SetId("Texture");
    Member("_Feature", VT::stVec4);
    Member("_Tiling", VT::stVec2);
}

TZorvaneGLSLMaterialType::TZorvaneGLSLMaterialType(TZorvaneNodeBuilder* ABuilder) : TZorvaneGLSLStructType(ABuilder)
{
    // Here std140 leaves a gap: _AlphaCutoff is at 80 and _ToneMapExp at 88, but _Displacement
    // needs a multiple of 16 and starts at 96. _Texture starts at 144, and its 16 elements of 32
    // bytes bring the struct to 656.
    SetId("Material");
    for (const char* name : {"_Emissive", "_Ambient", "_Diffuse", "_Specular", "_Clipping"})
        Member(name, VT::stVec4);
    Member("_AlphaCutoff", VT::stVec2);
    Member("_ToneMapExp", VT::stFloat);
    Member("_Displacement", VT::stVec4);
    Member("_Features", VT::stVec4);
    Member("_Shininess", VT::stFloat);
    for (const char* name : {"_Textures", "_PoolTexturesOffset", "_PoolTextures"})
        Member(name, VT::stInt);
    ArrayMember("_Texture", "Texture", 16);
}

TZorvaneGLSLPassDataType::TZorvaneGLSLPassDataType(TZorvaneNodeBuilder* ABuilder) : TZorvaneGLSLStructType(ABuilder)
{
    // The eight shadow matrices take the first 512 bytes in std140 and the two texture matrices
    // the next 128. The scalars follow from 640 without gaps, for 672 bytes in all.
    SetId("PassData");
    ArrayMember("_ShadowMapMatrix", "mat4", 8);
    Member("_ReflectTextureMatrix", VT::stMat44);
    Member("_RefractTextureMatrix", VT::stMat44);
    for (const char* name : {"_ReflectionPower", "_RefractionPower", "_TranslucentDistance", "_NormalIntensity"})
        Member(name, VT::stFloat);
    Member("_ParallaxLevels", VT::stInt);
    for (const char* name : {"_PBRMetallic", "_PBRRoughness", "_PBRAO"})
        Member(name, VT::stFloat);
}

TZorvaneGLSLLocalsStructNode::TZorvaneGLSLLocalsStructNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneGLSLStructType(ABuilder)
{
    // Main declares "TLocals LOCALS", so both stages' records have to carry this name.
    SetId("TLocals");
}

TZorvaneGLSLVertexShaderLocalsStructNode::TZorvaneGLSLVertexShaderLocalsStructNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneGLSLLocalsStructNode(ABuilder)
{
    const std::tuple<const char*, VT, const char*> members[] = {{"Position", VT::stVec4, nullptr},
                                                                {"TransfVertexPos", VT::stVec4, nullptr},
                                                                {"WorldViewProjVertPos", VT::stVec4, nullptr},
                                                                {"TexCoord0", VT::stVec2, nullptr},
                                                                {"TexCoord1", VT::stVec2, "USE_TEXCOORD1"},
                                                                {"TexCoord2", VT::stVec2, "USE_TEXCOORD2"},
                                                                {"TexCoord3", VT::stVec2, "USE_TEXCOORD3"},
                                                                {"Color0", VT::stVec4, nullptr},
                                                                {"Normal", VT::stVec3, nullptr},
                                                                {"Tangent", VT::stVec3, nullptr},
                                                                {"Binormal", VT::stVec3, nullptr},
                                                                {"Displace", VT::stVec4, "DISPLACEMENT"},
                                                                {"ClippingPlane", VT::stVec4, "CLIPPINGPLANE"}};
    // Besides the stage's define, some members carry the define under which the steps of main
    // write them. The two have to stay in step, or a step would assign to a member that was not
    // declared.
    for (const auto& [name, type, define] : members) {
        TZorvaneVariableNode* member = Member(name, type, "VERTEXSHADER");
        if (define)
            member->AddDefine(define);
    }
}

TZorvaneGLSLFragmentShaderLocalsStructNode::TZorvaneGLSLFragmentShaderLocalsStructNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneGLSLLocalsStructNode(ABuilder)
{
    const fmx::TValue zero3 = fmx::TValue::From(fmx::TPoint3D(0, 0, 0));
    const fmx::TValue one3 = fmx::TValue::From(fmx::TPoint3D(1, 1, 1));
    auto member = [this](const char* AName, VT AType, std::initializer_list<const char*> ADefines,
                         const fmx::TValue& AValue = {}) {
        // Members given no value here get no assignment from the locals node, so main has to write
        // them before it reads them.
        TZorvaneVariableNode* node = AddDeclaration(AName, AType, std::string(), false, 0, AValue);
        for (const char* define : ADefines)
            node->AddDefine(define);
        return node;
    };
    member("LightDir", VT::stVec4, {"LIGHTING"});
    member("LightVec", VT::stVec3, {"LIGHTING"});
    member("LightType", VT::stInt, {"LIGHTING"});
    member("LightDist", VT::stFloat, {"LIGHTING"});
    member("Attenuation", VT::stFloat, {"LIGHTING"}, fmx::TValue::From(1.0f));
    member("SceneAttenuation", VT::stFloat, {"LIGHTING"}, fmx::TValue::From(0.0f));
    // Under DEFERRED the lights loop prints nothing and adds nothing to these terms, so they start
    // from one instead of zero.
    for (const char* name : {"Ambient", "Diffuse", "Specular"})
        member(name, VT::stVec3, {"LIGHTING"}, zero3)->SetConditionalValue("DEFERRED", one3);
    member("Emissive", VT::stVec3, {}, zero3)->SetConditionalValue("DEFERRED", zero3);
    member("TexCoord0", VT::stVec2, {"USE_TEXTURE"});
    member("TexCoord1", VT::stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"});
    member("TexCoord2", VT::stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"});
    member("TexCoord3", VT::stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"});
    member("TransfVertPos", VT::stVec3, {});
    member("FragDepth", VT::stFloat, {});
    member("Normal", VT::stVec3, {});
    member("FragViewDir", VT::stVec3, {});
    member("SpecularColor", VT::stVec3, {"LIGHTING"}, zero3);
    member("BaseColor", VT::stVec4, {}, fmx::TValue::From(fmx::TAlphaColorF(1, 1, 1, 1)));
    member("SumColor", VT::stVec3, {}, one3);
    member("Alpha", VT::stFloat, {}, fmx::TValue::From(1.0f));
    member("Shading", VT::stVec2, {"LIGHTING"});
    member("ShadowSum", VT::stFloat, {"LIGHTING", "SHADOW"}, fmx::TValue::From(0.0f));
    member("BumpSum", VT::stVec2, {}, fmx::TValue::From(fmx::TPointF(1, 1)));
}

// The builder hands out the binding number at construction, so the order in which blocks are
// created decides their bindings. Without a builder the binding is 0.
TZorvaneGLSLUBO::TZorvaneGLSLUBO(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneDeclarationNode(ABuilder), FBinding(ABuilder ? ABuilder->IncNumberOfUBOs() : 0)
{
}

TZorvaneGLSLUBO::TZorvaneGLSLUBO(TZorvaneNodeBuilder* ABuilder, std::uintptr_t AReferenceID)
    : TZorvaneDeclarationNode(ABuilder), FBinding(0)
{
    SetReferenceID(AReferenceID);
    FBinding = ABuilder ? ABuilder->IncNumberOfUBOs() : 0;
}

void TZorvaneGLSLUBO::SetBinding(std::int32_t AValue)
{
    // The builder's count does not move with this, so a number set by hand has to be kept apart
    // from those it hands out.
    FBinding = AValue;
    Changed();
}

void TZorvaneGLSLUBO::Print(std::string& AOut) const
{
    AOut += "layout (binding=";
    fmx::AppendInt(AOut, FBinding);
    AOut += ", std140) uniform ";
    AOut += Id();
    AOut += "{\r\n";
    // In std140 the offsets follow from the members that are printed: one that a guard leaves out
    // moves those behind it.
    AppendMembers(AOut, *this, "  ", true);
    AOut += "};\r\n\r\n";
}

TZorvaneGLSLUBOShaderData::TZorvaneGLSLUBOShaderData(TZorvaneNodeBuilder* ABuilder) : TZorvaneGLSLUBO(ABuilder)
{
    SetId("ShaderData");
    for (const char* name : {"_ModelViewProjectionMatrix", "_ViewMatrix", "_ProjectionMatrix"})
        AddDeclaration(name, VT::stMat44);
    AddDeclaration("_TimeInfo", VT::stVec4);
    AddDeclaration("_EyePos", VT::stVec4);
    // A vec3 followed by a scalar shares one 16-byte slot in std140: _ViewDir is at 224 and
    // _ShadingModel at 236. _Material then starts at 240.
    AddDeclaration("_ViewDir", VT::stVec3);
    AddDeclaration("_ShadingModel", VT::stInt);
    // Declared as an array of one, so the shader text has to reach it as _Material[0]; _PassData
    // below works the same way.
    AddDeclaration("_Material", VT::stCustom, "Material", true, 1, {});
    AddDeclaration("_Lights", VT::stCustom, "Light", true, 32, {});
    AddDeclaration("_LightsCount", VT::stInt);
    AddDeclaration("_Options", VT::stInt);
    AddDeclaration("_ShadingIntensity", VT::stFloat);
    AddDeclaration("_Brightness", VT::stFloat);
    AddDeclaration("_FogMode", VT::stInt);
    for (const char* name : {"_FogDensity", "_FogStart", "_FogEnd"})
        AddDeclaration(name, VT::stFloat);
    for (const char* name : {"_FogColor", "_FrustumMin", "_FrustumMax", "_SceneMin", "_SceneMax", "_BoundaryMin",
                             "_BoundaryMax", "_ViewSize", "_ClippingPlane"})
        AddDeclaration(name, VT::stVec4);
    AddDeclaration("_PassData", VT::stCustom, "PassData", true, 1, {});
}

void TZorvaneGLSLUniformsNode::Print(std::string& AOut) const
{
    AppendMembers(AOut, *this, "uniform ", true);
}

void TZorvaneGLSLLocalsNode::SetStruct(TZorvaneGLSLLocalsStructNode* AValue)
{
    // The record is only referred to, not taken over: it belongs to the types group and must live
    // as long as this node prints from it.
    FStruct = AValue;
    Changed();
}

void TZorvaneGLSLLocalsNode::Print(std::string& AOut) const
{
    // Without a record the node declares its own members as local variables of main. With one it
    // only assigns starting values to LOCALS, whose type is declared elsewhere.
    if (FStruct == nullptr) {
        AppendMembers(AOut, *this, "  ", true);
        return;
    }
    ForEachMember(*FStruct, [&](const TZorvaneVariableNode& member) {
        const fmx::TValue conditional = member.GetConditionalValue();
        // A member with neither value would print as a bare "LOCALS.Name;". With LIGHTING on,
        // Attenuation gives "  LOCALS.Attenuation = 1.0;".
        if (conditional.IsEmpty() && member.Definition().Value.IsEmpty())
            return;
        AOut += "  LOCALS.";
        AppendGLSLDeclaration(AOut, member.Definition(), false, true, conditional);
        AOut += ";\r\n";
    });
}

TZorvaneGLSLAttributesNode::TZorvaneGLSLAttributesNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneDeclarationNode(ABuilder)
{
    // a_ModelMatrix is a mat4 and takes four attribute locations, the other twelve one each. That
    // makes 16, the number OpenGL guarantees, so a further attribute could exceed what a driver
    // offers.
    const std::pair<const char*, VT> attributes[] = {
        {"a_Position", VT::stVec3},    {"a_Normal", VT::stVec3},    {"a_Color", VT::stVec4},
        {"a_Color1", VT::stVec4},      {"a_Color2", VT::stVec4},    {"a_Color3", VT::stVec4},
        {"a_TexCoord0", VT::stVec2},   {"a_TexCoord1", VT::stVec2}, {"a_TexCoord2", VT::stVec2},
        {"a_TexCoord3", VT::stVec2},   {"a_Binormal", VT::stVec3},  {"a_Tangent", VT::stVec3},
        {"a_ModelMatrix", VT::stMat44}};
    for (const auto& [name, type] : attributes)
        AddDeclaration(name, type);
}

void TZorvaneGLSLAttributesNode::Print(std::string& AOut) const
{
    const std::string_view qualifier = Has("INOUTVARS") ? "in " : "attribute ";
    AppendMembers(AOut, *this, qualifier, true);
    AOut += "\r\n";
}

TZorvaneGLSLInOutNode::TZorvaneGLSLInOutNode(TZorvaneNodeBuilder* ABuilder, TZorvaneGLSLInOutMode AMode)
    : TZorvaneGLSLStructType(ABuilder), FMode(AMode)
{
    SetId("TVaryingStruct");
    // Both stages build this same list, and each prints what its own defines let through. The
    // printed records have to match for the programs to link.
    auto member = [this](const char* AName, VT AType, std::initializer_list<const char*> ADefines,
                         const char* ANotDefine = nullptr) {
        TZorvaneVariableNode* node = AddDeclaration(AName, AType);
        for (const char* define : ADefines)
            node->AddDefine(define);
        if (ANotDefine)
            node->AddNotDefine(ANotDefine);
    };
    member("v_VertPos", VT::stVec4, {});
    member("v_TransfVertPos", VT::stVec3, {});
    member("v_WorldViewProjVertPos", VT::stVec4, {});
    member("v_TexCoord0", VT::stVec2, {});
    member("v_TexCoord1", VT::stVec2, {"USE_TEXCOORD1"});
    member("v_TexCoord2", VT::stVec2, {"USE_TEXCOORD2"});
    member("v_TexCoord3", VT::stVec2, {"USE_TEXCOORD3"});
    member("v_Color0", VT::stVec4, {});
    member("v_TBN", VT::stMat33, {});
    member("v_TBN_UT", VT::stMat33, {});
    member("v_ModelMatrix", VT::stMat44, {"VARYING_STRUCTS"});
    member("v_ReflProjTextureCoords", VT::stVec4, {"REFLECTION"});
    member("v_ClipDistance", VT::stFloat, {"CLIPPINGPLANE"});
    member("v_Displace", VT::stVec4, {"DISPLACEMENT", "DISPLACE_VAR", "VARYING_STRUCTS"});
    // The only member with a negative guard: it drops out as soon as VARYING_STRUCTS is defined.
    member("v_ViewDir", VT::stVec3, {}, "VARYING_STRUCTS");
    member("v_ParticleSettings", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"});
    member("v_ParticleTimeInfo", VT::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"});
}

void TZorvaneGLSLInOutNode::SetMode(TZorvaneGLSLInOutMode AValue)
{
    FMode = AValue;
    Changed();
}

void TZorvaneGLSLInOutNode::Print(std::string& AOut) const
{
    std::string_view qualifier = "varying ";
    // The mode matters only with in and out qualifiers; without INOUTVARS both directions print as
    // "varying ".
    if (Has("INOUTVARS")) {
        switch (FMode) {
        case TZorvaneGLSLInOutMode::VaryingIn: qualifier = "in "; break;
        case TZorvaneGLSLInOutMode::VaryingOut: qualifier = "out "; break;
        default: throw fmx::Exception(SInvalidInOutMode);
        }
    }
    const bool record = Has("VARYING_STRUCTS");
    if (record)
        AOut += "struct TVaryingStruct{\r\n";
    // With the record, the members are plain struct fields and the qualifier goes on the one
    // variable vars. Without it, each member becomes a varying of its own and carries the
    // qualifier itself.
    AppendMembers(AOut, *this, record ? std::string_view("  ") : qualifier, true);
    if (record) {
        AOut += "};\r\n";
        AOut += qualifier;
        AOut += "TVaryingStruct vars;\r\n";
    }
}

TZorvaneGLSLTextureUniformNode::TZorvaneGLSLTextureUniformNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneNodeEntity(ABuilder)
{
    SetId("Texture0");
}

void TZorvaneGLSLTextureUniformNode::SetTextureKind(TZorvaneTextureKind AValue)
{
    FTextureKind = AValue;
    Changed();
}

void TZorvaneGLSLTextureUniformNode::SetIsUnsigned(bool AValue)
{
    FIsUnsigned = AValue;
    Changed();
}

void TZorvaneGLSLTextureUniformNode::Print(std::string& AOut) const
{
    // The heads end in an underscore, so the id goes without one: "DisplacementMapTexture" prints
    // as "uniform sampler2D _DisplacementMapTexture;", the name the displacement step reads. The
    // unsigned flag matters only for the two 3D kinds.
    std::string_view head = "uniform sampler2D _";
    std::string_view tail = ";\r\n";
    switch (FTextureKind) {
    case TZorvaneTextureKind::Texture3D: head = FIsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _"; break;
    case TZorvaneTextureKind::CubeMap: head = "uniform samplerCube _"; break;
    case TZorvaneTextureKind::ImageTexture3D:
        head = FIsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _";
        tail = ";";
        break;
    case TZorvaneTextureKind::Array2D: head = "uniform sampler2DArray _"; break;
    case TZorvaneTextureKind::Texture2D: break;
    }
    AOut += head;
    AOut += Id();
    AOut += tail;
}

void SetGLSLSamplers(TZorvaneNodeBuilder& ABuilder, const std::vector<TZorvaneGLSLSampler>& ASamplers)
{
    TZorvaneCompositeNode* group =
        ABuilder.Globals() && ABuilder.Globals()->Uniforms() ? ABuilder.Globals()->Uniforms()->Textures() : nullptr;
    if (group == nullptr)
        throw fmx::Exception(STextureNodeMissing);
    const auto& nodes = group->Nodes();
    // An unchanged list leaves the tree alone. Order counts, and so do guards: rebuilt uniforms
    // have none, so a guarded one is treated as different. The sizes are compared first because
    // std::equal is given no end for the second list.
    const bool same =
        nodes.size() == ASamplers.size() &&
        std::equal(nodes.begin(), nodes.end(), ASamplers.begin(),
                   [](const TZorvaneNodePtr& node, const TZorvaneGLSLSampler& sampler) {
                       const auto* uniform = dynamic_cast<const TZorvaneGLSLTextureUniformNode*>(node.get());
                       return uniform && uniform->Id() == sampler.Name && uniform->TextureKind() == sampler.Kind &&
                              uniform->IsUnsigned() == sampler.IsUnsigned && uniform->Defines().empty() &&
                              uniform->NotDefines().empty();
                   });
    if (same)
        return;
    group->Clear();
    for (const TZorvaneGLSLSampler& sampler : ASamplers) {
        auto uniform = std::make_unique<TZorvaneGLSLTextureUniformNode>(&ABuilder);
        uniform->SetId(sampler.Name);
        uniform->SetTextureKind(sampler.Kind);
        uniform->SetIsUnsigned(sampler.IsUnsigned);
        group->Add(std::move(uniform));
    }
}

void TZorvaneGLSLMainNode::Print(std::string& AOut) const
{
    // The record starts out undefined in GLSL; the locals node and the steps printed between the
    // braces fill it. The steps rely on the name LOCALS.
    AOut += "void main(){\r\n  TLocals LOCALS;\r\n";
    TZorvaneEntryPointNode::Print(AOut);
    AOut += "}\r\n";
}

void TZorvaneGLSLForLoopNode::Print(std::string& AOut) const
{
    AOut += "  for(";
    // Each of the three parts may be absent; the semicolons are written regardless, so a loop with
    // no parts still has the form "for(; ; )".
    if (LoopVariable())
        LoopVariable()->Print(AOut);
    AOut += "; ";
    if (Condition())
        Condition()->Print(AOut);
    AOut += "; ";
    if (LoopOp())
        LoopOp()->Print(AOut);
    AOut += "){\r\n";
    TZorvaneCompositeNode::Print(AOut);
    AOut += "  }\r\n";
}

TZorvaneGLSLLightsLoopNode::TZorvaneGLSLLightsLoopNode(TZorvaneNodeBuilder* ABuilder)
    : TZorvaneGLSLForLoopNode(ABuilder)
{
    using Op = TZorvaneShaderNodeOperator;
    auto counter = TZorvaneGLSLVariable::Build(ABuilder, "i", VT::stInt);
    // Taken before the counter moves into the assignment, because the condition and the increment
    // refer to the same node.
    TZorvaneNodeEntity* i = counter.get();
    // The block with _LightsCount must already be in the globals when this node is built;
    // otherwise the condition refers to no node. The parts together stand for int i = 0, i <
    // _LightsCount and i++.
    TZorvaneNodeEntity* count = ABuilder && ABuilder->Globals()
                                    ? ABuilder->Globals()->FindNode<TZorvaneVariableNode>("_LightsCount", true)
                                    : nullptr;
    SetLoopVariable(TZorvaneOperationNode::Build(
        ABuilder, Op::snopAssign, std::move(counter),
        TZorvaneGLSLConstantValue::Build(ABuilder, "", fmx::TValue::From<std::int32_t>(0))));
    SetCondition(TZorvaneOperationNode::Build(ABuilder, Op::snopLT, TZorvaneReferenceNode::Build(ABuilder, i),
                                              TZorvaneReferenceNode::Build(ABuilder, count)));
    SetLoopOp(TZorvaneOperationNode::Build(ABuilder, Op::snopPostInc, TZorvaneReferenceNode::Build(ABuilder, i)));
}

void TZorvaneGLSLLightsLoopNode::Print(std::string& AOut) const
{
    if (!Has("LIGHTING") || Has("DEFERRED"))
        return;
    // With the number of lights fixed by the variant, the body is printed once per light instead
    // of in a loop. Each copy has its own braces and a constant i, so the body's text works
    // unchanged in both forms. Two lights give blocks with i = 0 and i = 1, zero lights give no
    // text, and -1 keeps the loop.
    const std::int32_t lights = VariantValue(Builder(), VariantLights);
    if (lights < 0) {
        TZorvaneGLSLForLoopNode::Print(AOut);
        return;
    }
    for (std::int32_t i = 0; i < lights; ++i) {
        AOut += "  {\r\n    const int i = ";
        fmx::AppendInt(AOut, i);
        AOut += ";\r\n";
        TZorvaneCompositeNode::Print(AOut);
        AOut += "  }\r\n";
    }
}

std::int32_t VariantValue(const TZorvaneNodeBuilder* ABuilder, std::string_view ADefine)
{
    // -1 stands for a define that is not set, which is why AddVariantDefines stores only values
    // from 0 up.
    if (!ABuilder)
        return -1;
    const auto found = ABuilder->Defines().find(ADefine);
    return found == ABuilder->Defines().end() ? -1 : static_cast<std::int32_t>(found->second.AsOrdinal());
}

namespace {

// The per-draw values in five vec4 varyings, vf_Draw0 to vf_Draw4, in the order of
// TZorvaneGLSLFlat: the block's expression and where the value sits.
struct TFlatValue {
    std::string_view Block;
    std::string_view Varying;
};

// GLSLPerDraw indexes this table with the enum, so the order must not change. A varying has to be
// covered either whole, like vf_Draw4, or by one .xyz and one .w entry, since the vertex program
// joins the two into a vec4.
constexpr TFlatValue FlatValues[] = {
    {"_EyePos.xyz", "vf_Draw0.xyz"},
    {"_Brightness", "vf_Draw0.w"},
    {"_ShadingIntensity", "vf_Draw1.w"},
    {"_Material[0]._Emissive.rgb * _Material[0]._Emissive.a", "vf_Draw1.xyz"},
    {"_Material[0]._Specular.rgb", "vf_Draw2.xyz"},
    {"_Material[0]._Ambient.rgb", "vf_Draw3.xyz"},
    {"_Material[0]._Diffuse", "vf_Draw4"},
    {"_Material[0]._Features.x", "vf_Draw2.w"},
    {"_Material[0]._Shininess", "vf_Draw3.w"},
};
// Must equal the number of different varyings named in the table above.
constexpr std::int32_t DrawSlots = 5;

// Per light: the varying and the block's expression it is written from, # standing for the
// light's index. The lights' ambient colours go as one sum, vf_LightsAmbient.
struct TFlatLightValue {
    // The type of one element; the varying is declared as an array with one element per light.
    std::string_view Type;
    std::string_view Name;
    std::string_view Block;
    bool DirectionalOnly;
};

// For light 2 the second entry's expression becomes "_Lights[2]._Specular.rgb". The number of
// entries that apply has to match the perLight count in AddVariantDefines.
constexpr TFlatLightValue FlatLightValues[] = {
    {"vec3", "vf_LightDiffuse", "_Lights[#]._Diffuse.rgb * _Lights[#]._Intensity", false},
    {"vec3", "vf_LightSpecular", "_Lights[#]._Specular.rgb", false},
    {"vec4", "vf_LightDirection", "-_Lights[#]._Direction", true},
};

// The vec4 slots a fragment program may count on reading (128 components in all), less two
// for what a driver may take for itself.
constexpr std::int32_t VaryingSlots = 30;

// The locations of the varying record as declared, each member in locations of its own. A
// driver that drops the members the fragment program never reads would need fewer, but one
// without dead-varying elimination links what is declared, so that is what must fit.
std::int32_t RecordSlots(const TZorvaneNodeBuilder& AFragment)
{
    std::int32_t slots = 0;
    if (const TZorvaneGLSLInOutNode* record = FindVarying(AFragment))
        ForEachMember(*record, [&](const TZorvaneVariableNode& AMember) {
            const TZorvaneShaderNodeVariable& member = AMember.Definition();
            // A matrix takes one location per column. A record without optional members but with
            // v_ModelMatrix counts 5 for its vectors, 3 + 3 for the two mat3 and 4 for the mat4,
            // which is 15.
            const std::int32_t rows = member._Type == VT::stMat33                                   ? 3
                                      : member._Type == VT::stMat44 || member._Type == VT::stCustom ? 4
                                                                                                    : 1;
            slots += rows * (member.IsArray ? std::max(member.ArrayCount, 1) : 1);
        });
    return slots;
}

bool PassesLightValue(const TZorvaneNodeBuilder* ABuilder, const TFlatLightValue& AValue)
{
    // Reads the kind from the builder's defines, so both stages need the same kind set, or one
    // would declare the direction array and the other not.
    return !AValue.DirectionalOnly || VariantValue(ABuilder, VariantLightKind) == 0;
}

// The text with # replaced by the index.
void AppendIndexed(std::string& AOut, std::string_view AText, std::int32_t AIndex)
{
    for (const char c : AText)
        if (c == '#')
            fmx::AppendInt(AOut, AIndex);
        else
            AOut += c;
}

} // namespace

void AddVariantDefines(TZorvaneNodeBuilder& AVertex, TZorvaneNodeBuilder& AFragment, const TZorvaneGLSLVariantKey& AKey)
{
    const std::pair<std::string_view, std::int32_t> defines[] = {
        {VariantLights, AKey.Lights},     {VariantLightKind, AKey.LightKind},     {VariantShiny, AKey.Shiny},
        {VariantClipping, AKey.Clipping}, {VariantTranslucent, AKey.Translucent}, {VariantFog, AKey.Fog}};
    // A negative entry in the key means "not fixed" and adds nothing. It does not remove a define
    // left by an earlier key either; that takes RemoveVariantDefines first.
    for (const auto& [name, value] : defines)
        if (value >= 0)
            AFragment.AddDefine(std::string(name), fmx::TValue::From<std::int32_t>(value));
    // The per-draw values where the varyings leave room for them (counted on the variant's
    // record as declared), the lights' terms for every light or for none.
    const std::int32_t room = VaryingSlots - RecordSlots(AFragment) - DrawSlots;
    // VariantFlats then stays unset, and GLSLPerDraw goes on reading the values from the uniform
    // block.
    if (room < 0)
        return;
    const std::int32_t perLight = AKey.LightKind == 0 ? 3 : 2;
    // The 1 is the shared ambient sum. With 15 record locations the room is 30 - 15 - 5 = 10:
    // three lights of kind 0 need 1 + 3 * 3 = 10 and fit, a fourth would need 13. With 0 here the
    // per-draw values are still passed.
    const std::int32_t flatLights =
        AKey.Lights > 0 && AKey.Lights <= MaxFlatLights && 1 + AKey.Lights * perLight <= room ? AKey.Lights : 0;
    // Both stages get the same count, so that the arrays they declare have the same size.
    for (TZorvaneNodeBuilder* builder : {&AVertex, &AFragment})
        builder->AddDefine(std::string(VariantFlats), fmx::TValue::From<std::int32_t>(flatLights));
    // The fragment builder received the kind above; the vertex program needs it only to decide
    // whether to pass the directions.
    if (flatLights > 0 && AKey.LightKind >= 0)
        AVertex.AddDefine(std::string(VariantLightKind), fmx::TValue::From<std::int32_t>(AKey.LightKind));
}

void RemoveVariantDefines(TZorvaneNodeBuilder& AVertex, TZorvaneNodeBuilder& AFragment)
{
    // Has to name each define that AddVariantDefines can set, or a value from one variant would
    // carry over into the next.
    for (std::string_view name : {VariantLights, VariantLightKind, VariantShiny, VariantClipping, VariantTranslucent,
                                  VariantFog, VariantFlats}) {
        AVertex.RemoveDefine(name);
        AFragment.RemoveDefine(name);
    }
}

std::string_view GLSLPerDraw(const TZorvaneNodeBuilder* ABuilder, TZorvaneGLSLFlat AValue)
{
    const TFlatValue& value = FlatValues[static_cast<std::size_t>(AValue)];
    // A count of 0 still means that the draw varyings exist, so the test is >= 0, while
    // HasFlatLights asks for more than 0. The shininess reads as "vf_Draw3.w" with flats and as
    // "_Material[0]._Shininess" without.
    return VariantValue(ABuilder, VariantFlats) >= 0 ? value.Varying : value.Block;
}

bool HasFlatLights(const TZorvaneNodeBuilder* ABuilder)
{
    return VariantValue(ABuilder, VariantFlats) > 0;
}

void TZorvaneGLSLVariantFlatsNode::Print(std::string& AOut) const
{
    const std::int32_t lights = VariantValue(Builder(), VariantFlats);
    if (lights < 0)
        return;
    // The values are the same for the whole draw, so flat avoids interpolating them. With two
    // lights the vertex stage prints "flat out vec3 vf_LightDiffuse[2];", and the fragment stage
    // the same with "flat in ".
    const std::string_view qualifier = Has("VERTEXSHADER") ? "flat out " : "flat in ";
    for (std::int32_t slot = 0; slot < DrawSlots; ++slot) {
        (AOut += qualifier) += "vec4 vf_Draw";
        fmx::AppendInt(AOut, slot);
        AOut += ";\r\n";
    }
    if (lights == 0)
        return;
    (AOut += qualifier) += "vec3 vf_LightsAmbient;\r\n";
    for (const TFlatLightValue& value : FlatLightValues)
        if (PassesLightValue(Builder(), value)) {
            ((AOut += qualifier) += value.Type) += ' ';
            (AOut += value.Name) += '[';
            fmx::AppendInt(AOut, lights);
            AOut += "];\r\n";
        }
}

void TZorvaneGLSLVariantFlatsOutNode::Print(std::string& AOut) const
{
    const std::int32_t lights = VariantValue(Builder(), VariantFlats);
    if (lights < 0)
        return;
    for (std::int32_t slot = 0; slot < DrawSlots; ++slot) {
        const std::string name = "vf_Draw" + std::to_string(slot);
        const TFlatValue* whole = nullptr;
        const TFlatValue* xyz = nullptr;
        const TFlatValue* w = nullptr;
        for (const TFlatValue& value : FlatValues) {
            // A prefix test, which works because the slot numbers have one digit; "vf_Draw1" would
            // also match a "vf_Draw10".
            if (!value.Varying.starts_with(name))
                continue;
            const std::string_view part = value.Varying.substr(name.size());
            (part.empty() ? whole : part == ".xyz" ? xyz : w) = &value;
        }
        ((AOut += "  ") += name) += " = ";
        // Slot 4 is assigned its single entry directly. Slot 0 joins two: "vf_Draw0 =
        // vec4(_EyePos.xyz, _Brightness);".
        if (whole)
            AOut += whole->Block;
        else
            ((((AOut += "vec4(") += xyz->Block) += ", ") += w->Block) += ')';
        AOut += ";\r\n";
    }
    if (lights == 0)
        return;
    // The ambient colours are added up here, so they cost one location however many lights there
    // are. Two lights give "_Lights[0]._Ambient.rgb + _Lights[1]._Ambient.rgb".
    AOut += "  vf_LightsAmbient = ";
    for (std::int32_t i = 0; i < lights; ++i)
        AppendIndexed(AOut, i == 0 ? "_Lights[#]._Ambient.rgb" : " + _Lights[#]._Ambient.rgb", i);
    AOut += ";\r\n";
    // Uses the same table and the same test as the declarations, so an array that is assigned here
    // has also been declared.
    for (std::int32_t i = 0; i < lights; ++i)
        for (const TFlatLightValue& value : FlatLightValues)
            if (PassesLightValue(Builder(), value)) {
                ((AOut += "  ") += value.Name) += '[';
                fmx::AppendInt(AOut, i);
                AOut += "] = ";
                AppendIndexed(AOut, value.Block, i);
                AOut += ";\r\n";
            }
}

// ---- Both stages ---------------------------------------------------------------------------

void CheckVaryingDefines(const TZorvaneNodeBuilder& AVertex, const TZorvaneNodeBuilder& AFragment)
{
    // These two shape the record as a whole, so they are compared even if no member names them.
    std::vector<std::string_view> defines = {"VARYING_STRUCTS", "INOUTVARS"};
    // Guards are gathered from both records, so a define that only one stage's members mention is
    // compared as well.
    for (const TZorvaneNodeBuilder* builder : {&AVertex, &AFragment})
        if (const TZorvaneGLSLInOutNode* varying = FindVarying(*builder))
            for (const TZorvaneNodePtr& member : varying->Nodes()) {
                if (!member)
                    continue;
                for (const auto* list : {&member->Defines(), &member->NotDefines()})
                    defines.insert(defines.end(), list->begin(), list->end());
            }
    // Sorting lets unique drop the repeats, and it makes the define named in the exception the
    // first mismatch in alphabetical order.
    std::sort(defines.begin(), defines.end());
    defines.erase(std::unique(defines.begin(), defines.end()), defines.end());
    for (std::string_view define : defines) {
        const bool vertex = AVertex.Defined(define);
        // A define set in one program only could give the two records different members. With
        // USE_TEXCOORD1 in the vertex program alone, v_TexCoord1 would be missing on the fragment
        // side and the programs would not link.
        if (vertex != AFragment.Defined(define))
            throw fmx::Exception(fmx::Format(SVaryingMismatch, define, vertex ? "vertex" : "fragment"));
    }
}

} // namespace zorvane
