#include "Zorvane.SkyBox.h"

#include "Fmx.Format.h"
#include "Fmx.Messaging.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.SkyBox.Shaders.h"
#include "Zorvane.Utils.Math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace zorvane {

using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TVector3D;

// ---- the record and its preset ---------------------------------------------------------------

TSkyBoxShaderData TSkyBoxShaderData::Create(std::int32_t AStyle)
{
    // The fields are unset until Reset has run, so nothing may read the record between these two
    // lines.
    TSkyBoxShaderData data;
    data.Reset(AStyle);
    return data;
}

// Writes the whole record, not only the preset's members: matrices, time, eye, resolution, fog and
// settings end up zero and are filled again by DoApply. The style changes one value only, the
// sun's size: 0.1 for style 0, 0.05 for any other.
void TSkyBoxShaderData::Reset(std::int32_t AStyle)
{
    // Clears the reserve fields along with the rest. SkyTableFor compares two records byte by
    // byte, so leftover bytes there would make equal skies look different and no table would be
    // found again.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Diffuse = TAlphaColorF(1, 1, 1, 1);
    Emissive = TAlphaColorF(0.2f, 0.2f, 1, 0);
    CrescentOfs = TPointF(-0.5f, 0);
    CrescentMoon = 0.03f;
    MoonSurface = 0.5f;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieV = 4.042f;
    MieZenithLength = 1600;
    MieKCoefficient = TVector3D(0.686f, 0.678f, 0.666f, 1);
    Primaries = TPoint3D(4.5e-7f, 5.5e-7f, 6.8e-7f);
    NumMolecules = 2.542e25f;
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425;
    RefractiveIndex = 1.000633f;
    SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
    SunIntensityFactor = 2069;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
    StarDensity = 100;
    StarProbe = 32;
    StarSize = 120;
    StarSpark = 0.2f;
    StarBrightness = 3;
    StarColor = TAlphaColorF(1, 1, 1, 1);
    CloudColor = TAlphaColorF(1, 1, 1, 1);
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4;
}

namespace {

// The preset's members in their order: a scalar field, or the components of a vector.
struct TPresetMember {
    // Both the member's name in the preset text and, through offsetof, the field it stands for, so
    // renaming a field in the record also changes the preset format.
    const char* Name;
    std::size_t Offset;
    int Components; // 0: a single number; 1..4: an array of that many numbers
};

// The field's name is spelled once and gives both the text and the offset, so the two cannot drift
// apart.
#define ZV_SCALAR(Name)                                                                                                \
    TPresetMember                                                                                                      \
    {                                                                                                                  \
#Name, offsetof(TSkyBoxShaderData, Name), 0                                                                    \
    }
#define ZV_ARRAY(Name, N)                                                                                              \
    TPresetMember                                                                                                      \
    {                                                                                                                  \
#Name, offsetof(TSkyBoxShaderData, Name), N                                                                    \
    }
// ToJSON writes in this order, while FromJSON looks members up by name, so a preset's own order
// does not matter. Matrices, time, eye, resolution, fog and settings are absent because DoApply
// works them out at each draw.
constexpr TPresetMember PresetMembers[] = {
    ZV_ARRAY(Diffuse, 4),          ZV_ARRAY(Emissive, 4),
    ZV_SCALAR(CrescentMoon),       ZV_SCALAR(MoonSurface),
    ZV_ARRAY(CrescentOfs, 2),      ZV_SCALAR(DepolarizationFactor),
    ZV_SCALAR(Luminance),          ZV_SCALAR(MieCoefficient),
    ZV_SCALAR(MieDirectionalG),    ZV_SCALAR(MieV),
    ZV_SCALAR(MieZenithLength),    ZV_ARRAY(MieKCoefficient, 4),
    ZV_ARRAY(Primaries, 3),        ZV_SCALAR(NumMolecules),
    ZV_SCALAR(Rayleigh),           ZV_SCALAR(RayleighZenithLength),
    ZV_SCALAR(RefractiveIndex),    ZV_SCALAR(SunAngularDiameterDegrees),
    ZV_SCALAR(SunIntensityFactor), ZV_SCALAR(SunIntensityFalloffSteepness),
    ZV_SCALAR(TonemapWeighting),   ZV_SCALAR(Turbidity),
    ZV_SCALAR(Inclination),        ZV_SCALAR(Azimuth),
    ZV_SCALAR(StarDensity),        ZV_SCALAR(StarProbe),
    ZV_SCALAR(StarSize),           ZV_SCALAR(StarSpark),
    ZV_SCALAR(StarBrightness),     ZV_ARRAY(StarColor, 4),
    ZV_ARRAY(CloudColor, 4),       ZV_SCALAR(CloudIterations),
    ZV_SCALAR(CloudFrequency),     ZV_SCALAR(CloudAmplitude),
};
#undef ZV_SCALAR
#undef ZV_ARRAY
// Adding or removing a preset member has to change this number too, which makes a forgotten or
// doubled row show up at compile time.
static_assert(std::size(PresetMembers) == 34);

// CloudIterations is the one integer in the table. Read as a float, the bits of its default 4
// would give about 5.6e-45, so both directions pick it out by its offset before they touch
// FloatsAt.
constexpr std::size_t CloudIterationsOffset = offsetof(TSkyBoxShaderData, CloudIterations);

// The offset must come from PresetMembers and belong to a float field; for a vector the result
// points at its first component and the others follow it.
float* FloatsAt(TSkyBoxShaderData& AData, std::size_t AOffset)
{
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&AData) + AOffset);
}

const float* FloatsAt(const TSkyBoxShaderData& AData, std::size_t AOffset)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(&AData) + AOffset);
}

// A preset number as the single it is kept in. A negative zero (written so, or a tiny negative
// value that underflows) becomes the zero the writer writes, so that a preset written back
// reads back to the same bytes.
float PresetFloat(const TJSONValue& AValue)
{
    // The comparison with zero is also true for -0.0f, which is how the sign gets dropped: -1e-60
    // underflows to -0.0f here and is returned as 0.0f.
    const float value = static_cast<float>(AValue.AsDouble());
    return value == 0 ? 0.0f : value;
}

} // namespace

TJSONObject TSkyBoxShaderData::ToJSON() const
{
    // Each member goes out by its kind: the integer as an integer, a single number as a number, a
    // vector as an array of its components. Diffuse thus becomes an array of four numbers and
    // CrescentMoon a plain number.
    TJSONObject result;
    for (const TPresetMember& member : PresetMembers) {
        if (member.Offset == CloudIterationsOffset) {
            result.AddPair(member.Name, CloudIterations);
            continue;
        }
        const float* values = FloatsAt(*this, member.Offset);
        if (member.Components == 0) {
            // Widening a single to a double is exact, so no precision is lost before the text is
            // written.
            result.AddPair(member.Name, static_cast<double>(values[0]));
            continue;
        }
        TJSONArrayRef array = result.AddArray(member.Name, static_cast<std::uint32_t>(member.Components));
        for (int i = 0; i < member.Components; ++i)
            array.Add(static_cast<double>(values[i]));
    }
    return result;
}

// Reads a preset leniently: a member that is absent or of the wrong type keeps its default and
// raises nothing here.
void TSkyBoxShaderData::FromJSON(TJSONValue AJSON)
{
    // Starting from the defaults means a preset that names only a few members always gives the
    // same sky, whatever was set before. It also zeroes the matrices and the other per-draw fields
    // until the next apply.
    Reset(0);
    for (const TPresetMember& member : PresetMembers) {
        const TJSONValue value = AJSON.Get(member.Name);
        if (member.Components == 0) {
            if (!value.IsNumber())
                continue;
            if (member.Offset == CloudIterationsOffset) {
                // A number beyond the integer range keeps the default instead of raising.
                const double number = value.AsDouble();
                // For example 3000000000 passes IsNumber but lies above 2147483647, so the
                // iterations stay at 4. The range test has to come before AsInteger is called.
                if (std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0)
                    CloudIterations = value.AsInteger();
            } else {
                *FloatsAt(*this, member.Offset) = PresetFloat(value);
            }
            continue;
        }
        if (!value.IsArray())
            continue;
        float* components = FloatsAt(*this, member.Offset);
        // A short array changes only its leading components and a long one is cut: Diffuse given
        // as [0.5] becomes (0.5, 1, 1, 1), and a fifth number is ignored. An element that is no
        // number leaves its component at the default.
        const std::uint32_t count =
            std::min<std::uint32_t>(value.Count(), static_cast<std::uint32_t>(member.Components));
        for (std::uint32_t i = 0; i < count; ++i)
            if (const TJSONValue element = value.Item(i); element.IsNumber())
                components[i] = PresetFloat(element);
    }
}

// ---- the material ----------------------------------------------------------------------------

TZorvaneSkyBoxMaterial::TZorvaneSkyBoxMaterial(TZorvaneSkyBoxMaterialSource* /*ASource*/)
    : FStopWatch(fmx::TStopwatch::StartNew()), FShaderData(TSkyBoxShaderData::Create(0))
{
}

// The loop skips empty shader pointers, so a material that was never initialised can be destroyed
// as well.
TZorvaneSkyBoxMaterial::~TZorvaneSkyBoxMaterial()
{
    // The programs linked from this material's shaders go with it.
    for (const auto* shader : {&FVertexShader, &FPixelShader, &FVertexShader2, &FPixelShader2, &FPixelShader3,
                               &FPixelShader4, &FGBufferPixelShader, &FGBufferPixelShader2, &FGBufferPixelShader3})
        if (*shader) {
            // The linked programs have to go first, while the shader they are looked up by still
            // exists and is registered.
            TZorvaneContext::RemoveProgramsOf(shader->get());
            fmx::TShaderManager::UnregisterShader((*shader)->Name());
        }
}

// Generates one clamping setter per float parameter. Name, minimum and maximum come from
// ZORVANE_SKYBOX_FLOAT_PARAMS, the same list that makes the node's properties and forwarders
// below, so a new parameter or range is entered once. These setters only change the block; the
// next DoApply sends it.
#define ZORVANE_SKYBOX_FLOAT_SETTER(Name, Min, Max)                                                                    \
    void TZorvaneSkyBoxMaterial::Set##Name(float AValue)                                                               \
    {                                                                                                                  \
        FShaderData.Name = ClampSingleToRange(AValue, Min, Max);                                                       \
    }
ZORVANE_SKYBOX_FLOAT_PARAMS(ZORVANE_SKYBOX_FLOAT_SETTER)
#undef ZORVANE_SKYBOX_FLOAT_SETTER

void TZorvaneSkyBoxMaterial::SetCrescentMoon(float AValue) noexcept
{
    // The field carries two things: its size is the strength of the shadow, from 0 to 1, and its
    // sign tells whether the crescent is on.
    const float magnitude = ClampSingleToRange(std::fabs(AValue), 0, 1);
    // A negative sign already stored survives a positive value, so strength and switch can be set
    // in either order. With -0.03 stored, setting 0.5 gives -0.5, and SetCrescent(true) then turns
    // it into 0.5.
    const bool off = AValue < 0 || FShaderData.CrescentMoon < 0;
    FShaderData.CrescentMoon = off ? -magnitude : magnitude;
}

void TZorvaneSkyBoxMaterial::SetCloudIterations(std::int32_t AValue) noexcept
{
    // The shader's cloud loop stops at 16 octaves as well, and 0 makes it return no clouds.
    FShaderData.CloudIterations = std::clamp(AValue, 0, 16);
}

void TZorvaneSkyBoxMaterial::SetMieKCoefficient(const TVector3D& AValue) noexcept
{
    FShaderData.MieKCoefficient = TVector3D(ClampSingleToRange(AValue.X, 0, 1), ClampSingleToRange(AValue.Y, 0, 1),
                                            ClampSingleToRange(AValue.Z, 0, 1), ClampSingleToRange(AValue.W, 0, 1));
}

void TZorvaneSkyBoxMaterial::SetPrimaries(const TPoint3D& AValue) noexcept
{
    // The lower bound stays above zero because the scattering formulas in the shader divide by
    // these values and by their fourth power.
    FShaderData.Primaries = TPoint3D(ClampSingleToRange(AValue.X, 1e-9f, 1), ClampSingleToRange(AValue.Y, 1e-9f, 1),
                                     ClampSingleToRange(AValue.Z, 1e-9f, 1));
}

void TZorvaneSkyBoxMaterial::SetCrescent(bool AValue) noexcept
{
    // Only the sign changes, so the strength comes back when the crescent is switched on again:
    // 0.03 becomes -0.03 and then 0.03.
    FShaderData.CrescentMoon = std::fabs(FShaderData.CrescentMoon) * (AValue ? 1.0f : -1.0f);
}

void TZorvaneSkyBoxMaterial::SetCubeMap(fmx::TTexture* AValue)
{
    if (FCubeMap != AValue)
        FCubeMap = AValue;
    // Reported even when the pointer is the same, since CubeMapChanged also calls this after new
    // pictures went into the same texture.
    DoChange();
}

fmx::TContextShader* TZorvaneSkyBoxMaterial::VertexShaderOf(TZorvaneSkyBoxMode AMode) const noexcept
{
    // The blank mode shares the procedural vertex program; its fragment program simply declares
    // none of the sky constants that program puts out.
    return AMode == TZorvaneSkyBoxMode::CubeMapSkyBox ? FVertexShader.get() : FVertexShader2.get();
}

// Picks the program that works the picture out itself; the table reader is chosen in DoApply
// instead. Blank, and any value the switch does not know, ends at the blank program after it.
fmx::TContextShader* TZorvaneSkyBoxMaterial::PixelShaderOf(TZorvaneSkyBoxMode AMode, bool AGBuffer) const noexcept
{
    switch (AMode) {
    case TZorvaneSkyBoxMode::CubeMapSkyBox: return (AGBuffer ? FGBufferPixelShader : FPixelShader).get();
    case TZorvaneSkyBoxMode::ProceduralSkyBox: return (AGBuffer ? FGBufferPixelShader2 : FPixelShader2).get();
    case TZorvaneSkyBoxMode::Blank: break;
    }
    return (AGBuffer ? FGBufferPixelShader3 : FPixelShader3).get();
}

bool TZorvaneSkyBoxMaterial::DrawsIntoGBuffer(const TZorvaneContext& AContext) noexcept
{
    // More than one colour texture in the default frame buffer counts as a G-buffer. A missing
    // buffer or texture list counts as a plain target.
    const TFrameBufferObject* buffer = AContext.DefaultFrameBuf();
    return buffer && buffer->Textures() && buffer->Textures()->Count() > 1;
}

void TZorvaneSkyBoxMaterial::DoInitialize()
{
    // The object's address makes the shader names unique among living materials, so two sky boxes
    // do not register under the same name. The destructor unregisters by these names.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    const auto make = [&](const char* AName, fmx::TContextShaderKind AKind, TSkyBoxProgram AProgram,
                          std::vector<fmx::TContextShaderVariable> AVariables = {}) {
        // With the address 4096, "SkyBox-%s.fvs" becomes "SkyBox-4096.fvs".
        const std::string name = fmx::Format(AName, address);
        const std::string& text = SkyBoxProgramText(AProgram);
        return fmx::TShaderManager::RegisterShaderFromData(
            name, AKind, std::string(),
            {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, text, std::move(AVariables))});
    };
    using K = fmx::TContextShaderKind;
    FVertexShader = make("SkyBox-%s.fvs", K::VertexShader, TSkyBoxProgram::CubeMapVertex);
    FVertexShader2 = make("SkyBoxProc-%s.fvs", K::VertexShader, TSkyBoxProgram::ProceduralVertex);
    FPixelShader = make("SkyBox-%s.fps", K::PixelShader, TSkyBoxProgram::CubeMapFragment,
                        {fmx::TContextShaderVariable("CubeMap", fmx::TContextShaderVariableKind::Texture, 0, 0)});
    // The ordinary procedural shader is the table-filling program: it draws the full sky and
    // stores the terms as it goes, so a fill needs no pass of its own.
    FPixelShader2 = make("SkyBoxProc-%s.fps", K::PixelShader, TSkyBoxProgram::ProceduralTableFill);
    FPixelShader3 = make("SkyBoxBlank-%s.fps", K::PixelShader, TSkyBoxProgram::BlankFragment);
    FPixelShader4 = make("SkyBoxProcTable-%s.fps", K::PixelShader, TSkyBoxProgram::ProceduralTableRead,
                         {fmx::TContextShaderVariable("SkyTable", fmx::TContextShaderVariableKind::Texture, 0, 0)});
    // The three G-buffer shaders have the same texts as their plain twins. Being separate shaders,
    // they are linked into separate programs, so each program keeps to one kind of target.
    FGBufferPixelShader =
        make("SkyBox-%s-GBuffer.fps", K::PixelShader, TSkyBoxProgram::CubeMapFragment,
             {fmx::TContextShaderVariable("CubeMap", fmx::TContextShaderVariableKind::Texture, 0, 0)});
    FGBufferPixelShader2 = make("SkyBoxProc-%s-GBuffer.fps", K::PixelShader, TSkyBoxProgram::ProceduralTableFill);
    FGBufferPixelShader3 = make("SkyBoxBlank-%s-GBuffer.fps", K::PixelShader, TSkyBoxProgram::BlankFragment);
}

void TZorvaneSkyBoxMaterial::ReleaseSkyTables() noexcept
{
    FSkyTables.clear();
    FStandInTable.reset();
}

// Finds or assigns the table for the current view and block; AFill tells the caller to draw with
// the filling program. For a view that stays the same, the first draw gets an entry without
// texture (fill), the second gets the texture made (fill), and from the third on the table is
// read. The pointer is meant for this apply only, as a later call may give the entry to another
// view.
TZorvaneSkyBoxMaterial::TSkyTable* TZorvaneSkyBoxMaterial::SkyTableFor(TZorvaneContext& AContext, bool& AFill)
{
    // The table holds what depends on the block and on where each pixel lands: the block with
    // its time left out, and the viewport.
    TSkyBoxShaderData key = FShaderData;
    // The time differs at every draw, so with it in the key no table would ever match. The stars'
    // twinkle, which needs it, is added when the table is read.
    key.TimeInfo = TVector3D(0, 0, 0, 0);
    TZorvaneContextSize view;
    AContext.GetContextSize(view);
    // An empty viewport has no pixels to keep, and a negative origin would put pixels at negative
    // texel positions. The caller then draws without a table, its fill flag left as it was.
    if (view.Width <= 0 || view.Height <= 0 || view.X < 0 || view.Y < 0)
        return nullptr;
    // A running draw number serves as the clock for the ages below; it rises by one per procedural
    // draw, not per frame.
    const std::uint64_t use = ++FSkyTableUses;
    // No side of a table is a power of two (one texel more where the view's is): every table
    // is of one kind for the driver, which compiles a variant of the programs that store and
    // read the tables for each kind (a power of two or not, on each side), so the environment
    // faces and the view fill theirs with one variant.
    const auto side = [](std::int32_t AExtent) {
        return AExtent + (std::has_single_bit(static_cast<std::uint32_t>(AExtent)) ? 1 : 0);
    };
    // The shader addresses texels by gl_FragCoord, which counts from the window's corner and not
    // the viewport's, so the origin is part of the size. A view at X 100 with width 924 reaches
    // 1024, and the table becomes 1025 wide; a reach of 1920 stays 1920.
    const std::int32_t width = side(view.X + view.Width), height = side(view.Y + view.Height);
    const auto fits = [&](const TSkyTable& ATable) {
        return ATable.Texture && ATable.Texture->Width() == width && ATable.Texture->Height() == height;
    };
    for (TSkyTable& table : FSkyTables)
        if (table.View == view && std::memcmp(&table.Key, &key, sizeof key) == 0) {
            // Refreshed on every hit, so that a view which is still being drawn does not look idle
            // to the search below.
            table.LastUse = use;
            // A matching entry without texture is one whose first draw had nowhere to store its
            // terms. This draw has to fill it; once the texture is there, later matches read it.
            AFill = !table.Texture;
            if (AFill) {
                // The view comes again: now the table is worth its memory.
                table.Texture = NewSkyTableTexture(width, height);
                ++FSkyTableFills;
            }
            return &table;
        }
    // Another view, or this one changed: a table no view drew from lately (the views of one
    // frame each use theirs within MaxSkyTables draws) is taken over, else a new one is made
    // while there is room, else the least recently used one.
    TSkyTable* target = nullptr;
    // Among the idle entries the oldest wins. With use at 40, an entry last used at 30 has an age
    // of 10 and is idle only if MaxSkyTables is below 10.
    for (TSkyTable& table : FSkyTables)
        if (use - table.LastUse > MaxSkyTables && (!target || table.LastUse < target->LastUse))
            target = &table;
    if (!target && FSkyTables.size() < MaxSkyTables)
        target = &FSkyTables.emplace_back();
    // Reached only when the list is full and every entry was used lately: more views are in turn
    // than there are tables, and the oldest is overwritten.
    if (!target)
        target = &*std::min_element(FSkyTables.begin(), FSkyTables.end(),
                                    [](const TSkyTable& A, const TSkyTable& B) { return A.LastUse < B.LastUse; });
    // From here on the entry answers to the new view. Its old texels are stale, which is why AFill
    // is set in every case below.
    target->Key = key;
    target->View = view;
    target->LastUse = use;
    AFill = true;
    // A moving camera changes the key at each draw but not the size, so the texture is kept and
    // simply written over, with no new allocation.
    if (fits(*target)) {
        ++FSkyTableFills;
        return target;
    }
    // A view drawn for the first time gets no texture yet: its draw works the whole sky out
    // with its stores going nowhere (no image bound), and the table is made if the view is
    // drawn again as it is. A view drawn once (the first frame, a single picture) pays for no
    // table, and nothing is allocated and cleared on the way to the first frame.
    target->Texture.reset();
    return target;
}

// Makes one table texture with four half floats per texel, the format the shader's rgba16f image
// declares. Everything is set before Initialize, which comes last.
std::unique_ptr<TZorvaneTexture> TZorvaneSkyBoxMaterial::NewSkyTableTexture(std::int32_t AWidth, std::int32_t AHeight)
{
    std::unique_ptr<TZorvaneTexture> texture = TZorvaneTexture::Create();
    texture->SetComponents(TPixelFormatEx::RGBA16F);
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->SetDataType(TZorvaneTextureDataType::dtHalfFloat);
    // Texels are fetched one to one, never blended. Nearest also needs no mipmaps, so the single
    // level is enough for a complete texture.
    texture->SetMinFilter(fmx::TTextureFilter::Nearest);
    texture->SetMagFilter(fmx::TTextureFilter::Nearest);
    texture->SetWrapS(TZorvaneTextureWrap::ClampToEdge);
    texture->SetWrapT(TZorvaneTextureWrap::ClampToEdge);
    texture->SetSize(AWidth, AHeight);
    texture->Initialize();
    return texture;
}

// Made at the first draw that needs it and then shared by all views. Its side of 3 is no power of
// two, like the sides SkyTableFor chooses.
TZorvaneTexture* TZorvaneSkyBoxMaterial::StandInTable()
{
    if (!FStandInTable)
        FStandInTable = NewSkyTableTexture(3, 3);
    return FStandInTable.get();
}

// Prepares one draw in a fixed order: complete the block, find the table, choose and set the
// shaders, bind textures or image, send the block. The table lookup copies the block as its key,
// so every field except the time must be up to date before it.
void TZorvaneSkyBoxMaterial::DoApply(fmx::TContext3D& AContext)
{
    // The targets attached below stay attached until the draw's reset; an apply that fails
    // gets no reset, and the context they hold may be gone before the next apply: they are
    // given back here.
    const fmx::TOnFailure giveBack([this] { FLentTargets.reset(); });
    // Any other kind of context leaves this null. Then matrices, time and fog stay as they were,
    // no table is used and only the basic shader call is made.
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    // The pass has a material of its own in place, so the sky must neither replace its shaders nor
    // look up a table.
    if (context && context->PassMaterialInPlace())
        return;
    if (context) {
        FShaderData.ModelViewProjMatrix = context->CurrentModelViewProjectionMatrix();
        FShaderData.ModelMatrix = context->CurrentMatrix();
        FShaderData.ViewMatrix = context->CurrentCameraMatrix();
        FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
        FShaderData.Resolution =
            TVector3D(static_cast<float>(context->Width()), static_cast<float>(context->Height()), 0, 0);
        // Seconds since the material was made: 1500 milliseconds give 1.5. Only x is used, and the
        // shader takes the twinkle from it.
        FShaderData.TimeInfo = TVector3D(static_cast<float>(FStopWatch.ElapsedMillisecondsF() / 1000.0), 0, 0, 0);
    }
    FShaderData.EyePos = TVector3D(AContext.CurrentCameraMatrix().EyePosition(), 1);
    if (context) {
        const TZorvaneFogSettings& fog = context->Fog();
        FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
        FShaderData.FogDensity = fog.Density;
        // The limits apply to the copy in the block; the context's own settings stay untouched. A
        // start of 0 is sent as 0.01.
        FShaderData.FogStart = ClampSingleToRange(fog.FogStart, 0.01f, 1000.0f);
        FShaderData.FogEnd = ClampSingleToRange(fog.FogEnd, 1.0f, 100000.0f);
        FShaderData.FogColor = fog.Color;
    }
    // Switches as numbers, x for the stars and y for the clouds, which the shader tests against
    // 0.1. They belong to the table's key, so toggling one leads to a new fill.
    FShaderData.Settings = TVector3D(FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0, 0);

    // The procedural sky draws from its view's table, or fills the table as it draws.
    bool fill = true;
    TSkyTable* table = FMode == TZorvaneSkyBoxMode::ProceduralSkyBox && context ? SkyTableFor(*context, fill) : nullptr;
    fmx::TContextShader* vs = VertexShaderOf(FMode);
    bool gbuffer = context && DrawsIntoGBuffer(*context);
    if (!gbuffer && table && fill && FLentTargets.emplace(*context).Attached()) {
        // A pass drawing into its picture alone (the environment faces) works the whole sky
        // out into the view's set of targets when the view lends them: the view's draws then
        // take the same variant of the program, compiled once for the first frame. The
        // outputs beside the albedo land in the view's targets, which the view clears before
        // it draws. The table reader, the program of every later frame, draws into the
        // picture alone.
        gbuffer = true;
    }
    // The table is read only if it exists and needs no filling. Every other case, including the
    // other two modes, takes the program that works the picture out.
    fmx::TContextShader* ps = table && !fill ? TableReaderShader() : PixelShaderOf(FMode, gbuffer);
    // A new pair only needs its own block registered; the program current before it belongs
    // to another material and keeps its blocks.
    if (vs != FPrevVS || ps != FPrevFS) {
        FPrevVS = vs;
        FPrevFS = ps;
    }
    // Our own context takes five stages, of which the sky uses the first and the last; the three
    // between are passed as null.
    if (context)
        context->SetShaders(vs, nullptr, nullptr, nullptr, ps);
    else
        AContext.SetShaders(vs, ps);
    // Only the cube map program declares this texture, so the variable is not set for the other
    // modes.
    if (FMode == TZorvaneSkyBoxMode::CubeMapSkyBox)
        AContext.SetShaderVariable("CubeMap", FCubeMap);
    if (table && fill) {
        // Without a texture (a view's first draw) the stores go to a stand-in of three texels
        // a side and fall outside it (no effect): bound to the unit, the stand-in (of the
        // tables' kind, see SkyTableFor) makes the driver compile the variant that the filling
        // draw of the next frame uses with the table, so that draw compiles nothing while
        // every table of the frame is held.
        TZorvaneTexture* target = table->Texture.get();
        if (!target)
            target = StandInTable();
        // The unit must equal the binding written into the shader's image declaration, which is 1.
        // A table implies our own context, so the pointer is valid here.
        context->BindImageForWriting(SkyTableImageUnit, target);
    } else if (table) {
        // The stores of the draw that filled the table reach its texels before this draw reads.
        context->FetchMemoryBarrierBit();
        AContext.SetShaderVariable("SkyTable", table->Texture.get());
    }
    // This has to follow SetShaders, because it works on whatever program is current. It sends the
    // block with this draw's values, and the record's layout must match the std140 block in the
    // shader text byte for byte.
    if (TShaderProgram* program = TZorvaneContext::GetCurrentProgram()) {
        // Registering is a look-up once the block is there; the program may be new (another
        // pair, or a context that linked the pair again), so it is asked every time.
        program->RegisterUniformBuffer("SkyBoxShaderData", &FShaderData, sizeof(FShaderData));
        program->PushUniformBuffers();
    }
}

// Ends the loan that DoApply may have taken, so that targets borrowed from the view are not still
// attached for whatever is drawn next.
void TZorvaneSkyBoxMaterial::DoReset(fmx::TContext3D&)
{
    FLentTargets.reset();
}

// ---- the material source ---------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneSkyBoxMaterialSource, "Zorvane.SkyBox")
{
    using S = TZorvaneSkyBoxMaterialSource;
    // The defaults declared here repeat what a new material starts with; Diffuse and Emissive
    // equal the values in TSkyBoxShaderData::Reset and have to change together with them.
    b.Property("Mode", &S::Mode, &S::SetMode).Default(TZorvaneSkyBoxMode::ProceduralSkyBox);
    b.Property("AllowFog", &S::AllowFog, &S::SetAllowFog).Default(true);
    b.Property("Diffuse", &S::Diffuse, &S::SetDiffuse).Default(TAlphaColorF(1, 1, 1, 1));
    b.Property("Emissive", &S::Emissive, &S::SetEmissive).Default(TAlphaColorF(0.2f, 0.2f, 1, 0));
}

TZorvaneSkyBoxMaterialSource::TZorvaneSkyBoxMaterialSource(fmx::TComponent* AOwner)
    : fmx::TMaterialSource(AOwner), FCubeMap(TZorvaneTextureBitmap::Create())
{
    // The bitmap is turned into a cube map before OnChange is attached, so this setup does not
    // call back into a source that is still being constructed.
    FCubeMap->BeginSetup();
    FCubeMap->SetKind(TZorvaneTextureKind::CubeMap);
    FCubeMap->EndSetup();
    FCubeMap->OnChange = [this](fmx::TBitmap&) { CubeMapChanged(); };
    // The id is kept for the destructor. The callback holds a bare pointer to this source and must
    // not outlive it.
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) {
            // The sky tables were GPU objects of the context that went.
            if (TZorvaneSkyBoxMaterial* material = SkyBoxMaterial())
                material->ReleaseSkyTables();
            // Passes the cube map to the material once more, which also reports a change to
            // whoever draws with it.
            CubeMapChanged();
        });
}

TZorvaneSkyBoxMaterialSource::~TZorvaneSkyBoxMaterialSource()
{
    // Both callbacks capture this, so they are cut off before the members go: a reset or a last
    // change of the bitmap would otherwise reach a half-destroyed object.
    fmx::TMessageManager::DefaultManager().Unsubscribe<fmx::TContextResetMessage>(FContextResetOvrId);
    if (FCubeMap)
        FCubeMap->OnChange = nullptr;
}

std::unique_ptr<fmx::TMaterial> TZorvaneSkyBoxMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneSkyBoxMaterial>(this);
}

TZorvaneSkyBoxMaterial* TZorvaneSkyBoxMaterialSource::SkyBoxMaterial() const noexcept
{
    // The static cast holds because CreateMaterial makes no other type. Callers that may run
    // without a material test the result for null.
    return static_cast<TZorvaneSkyBoxMaterial*>(Material());
}

// This and the accessors after it keep no copy of their own; the value lives in the material.
TZorvaneSkyBoxMode TZorvaneSkyBoxMaterialSource::Mode() const
{
    return SkyBoxMaterial()->Mode();
}

void TZorvaneSkyBoxMaterialSource::SetMode(TZorvaneSkyBoxMode AValue)
{
    SkyBoxMaterial()->SetMode(AValue);
}

bool TZorvaneSkyBoxMaterialSource::AllowFog() const
{
    return SkyBoxMaterial()->AllowFog();
}

void TZorvaneSkyBoxMaterialSource::SetAllowFog(bool AValue)
{
    SkyBoxMaterial()->SetAllowFog(AValue);
}

TAlphaColorF TZorvaneSkyBoxMaterialSource::Diffuse() const
{
    return SkyBoxMaterial()->Diffuse();
}

void TZorvaneSkyBoxMaterialSource::SetDiffuse(const TAlphaColorF& AValue)
{
    SkyBoxMaterial()->SetDiffuse(AValue);
}

TAlphaColorF TZorvaneSkyBoxMaterialSource::Emissive() const
{
    return SkyBoxMaterial()->Emissive();
}

void TZorvaneSkyBoxMaterialSource::SetEmissive(const TAlphaColorF& AValue)
{
    SkyBoxMaterial()->SetEmissive(AValue);
}

void TZorvaneSkyBoxMaterialSource::SetCubeMap(fmx::TBitmap* AValue)
{
    FCubeMap->Assign(AValue);
}

// An empty bitmap is passed on as no texture at all. Besides the bitmap's own OnChange, the node
// calls this after it has sent the six faces.
void TZorvaneSkyBoxMaterialSource::CubeMapChanged()
{
    if (TZorvaneSkyBoxMaterial* material = SkyBoxMaterial())
        material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->ZorvaneTexture());
}

// ---- the node --------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneSkyBox, "Zorvane.SkyBox")
{
    using B = TZorvaneSkyBox;
    b.Property("Mode", &B::Mode, &B::SetMode).Default(TZorvaneSkyBoxMode::ProceduralSkyBox);
    b.Property("AllowFog", &B::AllowFog, &B::SetAllowFog).Default(true);
    // A box of 500 around the scene, drawn whatever the frustum holds.
    b.Default("Width", 500.0f);
    b.Default("Height", 500.0f);
    b.Default("Depth", 500.0f);
    b.Default("FrustumCullingCheck", false);
    // The position in this list is the index for GetTexture and SetTexture, and UpdateCubeMap
    // casts the same index to a cube map face. Reordering the names would put pictures on the
    // wrong sides.
    const char* const sides[6] = {"RightSide", "LeftSide", "TopSide", "BottomSide", "BackSide", "FrontSide"};
    for (std::int32_t i = 0; i < 6; ++i)
        b.Property(
            sides[i], [i](const B& s) -> fmx::TBitmap* { return s.GetTexture(i); },
            [i](B& s, fmx::TBitmap* AValue) { s.SetTexture(i, AValue); });
    // Defaults come from the same preset a new material starts with, so a changed value in Reset
    // reaches the properties without an edit here.
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
// The range is not used at this point; the material's setter applies it.
#define ZORVANE_SKYBOX_NODE_FLOAT_PROPERTY(Name, Min, Max)                                                             \
    b.Property(#Name, &B::Name, &B::Set##Name).Default(defaults.Name);
    ZORVANE_SKYBOX_FLOAT_PARAMS(ZORVANE_SKYBOX_NODE_FLOAT_PROPERTY)
#undef ZORVANE_SKYBOX_NODE_FLOAT_PROPERTY
#define ZORVANE_SKYBOX_NODE_COLOR_PROPERTY(Name)                                                                       \
    b.Property(#Name, &B::Name, &B::Set##Name).Default(defaults.Name.ToAlphaColor()).Type(fmx::AlphaColorTypeInfo());
    ZORVANE_SKYBOX_COLOR_PARAMS(ZORVANE_SKYBOX_NODE_COLOR_PROPERTY)
#undef ZORVANE_SKYBOX_NODE_COLOR_PROPERTY
    b.Property("CrescentMoon", &B::CrescentMoon, &B::SetCrescentMoon).Default(defaults.CrescentMoon);
    b.Property("Crescent", &B::Crescent, &B::SetCrescent).Default(true);
    // A form holds the offset as two numbers. Each setter reads the other half back first: from
    // (-0.5, 0), setting Y to 0.3 gives (-0.5, 0.3).
    b.Property(
         "CrescentOfsX", [](const B& s) { return s.CrescentOfs().X; },
         [](B& s, float v) { s.SetCrescentOfs(TPointF(v, s.CrescentOfs().Y)); })
        .Default(defaults.CrescentOfs.X);
    b.Property(
         "CrescentOfsY", [](const B& s) { return s.CrescentOfs().Y; },
         [](B& s, float v) { s.SetCrescentOfs(TPointF(s.CrescentOfs().X, v)); })
        .Default(defaults.CrescentOfs.Y);
    const char* const kNames[4] = {"MieKCoefficientX", "MieKCoefficientY", "MieKCoefficientZ", "MieKCoefficientW"};
    const float kDefaults[4] = {defaults.MieKCoefficient.X, defaults.MieKCoefficient.Y, defaults.MieKCoefficient.Z,
                                defaults.MieKCoefficient.W};
    // One property per component, picked by counting on from X, which relies on the four floats
    // lying side by side in that order. A write goes through SetMieKCoefficient and is clamped:
    // setting component 1 to 2 gives (0.686, 1, 0.666, 1).
    for (int i = 0; i < 4; ++i)
        b.Property(
             kNames[i],
             [i](const B& s) {
                 const TVector3D k = s.MieKCoefficient();
                 return (&k.X)[i];
             },
             [i](B& s, float v) {
                 TVector3D k = s.MieKCoefficient();
                 (&k.X)[i] = v;
                 s.SetMieKCoefficient(k);
             })
            .Default(kDefaults[i]);
    const char* const pNames[3] = {"PrimariesA", "PrimariesB", "PrimariesC"};
    const float pDefaults[3] = {defaults.Primaries.X, defaults.Primaries.Y, defaults.Primaries.Z};
    // The same pattern with three components; the setter behind it limits each to between 1e-9 and
    // 1.
    for (int i = 0; i < 3; ++i)
        b.Property(
             pNames[i],
             [i](const B& s) {
                 const TPoint3D p = s.Primaries();
                 return (&p.X)[i];
             },
             [i](B& s, float v) {
                 TPoint3D p = s.Primaries();
                 (&p.X)[i] = v;
                 s.SetPrimaries(p);
             })
            .Default(pDefaults[i]);
    b.Property("CloudIterations", &B::CloudIterations, &B::SetCloudIterations).Default(defaults.CloudIterations);
    b.Property("StarsEnabled", &B::StarsEnabled, &B::SetStarsEnabled).Default(true);
    b.Property("CloudsEnabled", &B::CloudsEnabled, &B::SetCloudsEnabled).Default(true);
}

TZorvaneSkyBox::TZorvaneSkyBox(fmx::TComponent* AOwner) : TZorvaneCube(AOwner) {}

TZorvaneSkyBox::~TZorvaneSkyBox() = default;

// The size and the culling switch set here equal the defaults declared in the class block above;
// change both together.
void TZorvaneSkyBox::AfterConstruction()
{
    TZorvaneCube::AfterConstruction();
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    // The mirror in y reverses the winding of every triangle: the inside faces are the front.
    Scale()->SetPoint(TPoint3D(1, -1, 1));
    SetFrustumCullingCheck(false);
    // The six bitmaps must exist before the first draw or form load, since UpdateCubeMap and
    // Loaded use each one without a null test.
    CreateTextures();
    MakeMaterialSource();
}

// Makes the source as a child that the node owns. It is not stored with the form, because the
// node's own properties already carry the settings. A material source that someone else has
// assigned to the node stays in use.
void TZorvaneSkyBox::MakeMaterialSource()
{
    auto* source = fmx::Create<TZorvaneSkyBoxMaterialSource>(this);
    FMaterial = source;
    source->SetParent(this);
    source->SetStored(false);
    if (!MaterialSource())
        SetMaterialSource(source);
}

// Gives the node's own source and makes it again if it has gone, which is why a const method
// changes the object. While the node is being freed it makes nothing and may return null.
TZorvaneSkyBoxMaterialSource* TZorvaneSkyBox::SkyBoxMaterialSource() const
{
    if (!FMaterial && !IsFreeing() && !IsDestroying()) {
        auto* self = const_cast<TZorvaneSkyBox*>(this);
        self->MakeMaterialSource();
        // A source made anew holds no cube map yet: the sides go up at the next draw.
        self->FDoUpdateCubeMap = true;
    }
    return FMaterial.get();
}

// The source is taken off the node before the reference is dropped, and the base class runs last,
// while the node is still whole.
void TZorvaneSkyBox::BeforeDestruction()
{
    FreeTextures();
    SetMaterialSource(nullptr);
    FMaterial.reset();
    TZorvaneCube::BeforeDestruction();
}

void TZorvaneSkyBox::CreateTextures()
{
    for (auto& texture : FTextures) {
        texture = TZorvaneTextureBitmap::Create();
        // A change only raises a flag and the upload waits for the next Render. Setting all six
        // sides therefore costs one update, and sides of unequal size in between raise nothing.
        texture->OnChange = [this](fmx::TBitmap&) { FDoUpdateCubeMap = true; };
    }
}

void TZorvaneSkyBox::FreeTextures()
{
    for (auto& texture : FTextures)
        texture.reset();
}

// The path every property of the node takes to its value. It can make the source on the way, and
// gives null only when there is none, as during destruction.
TZorvaneSkyBoxMaterial* TZorvaneSkyBox::SkyBoxMaterial() const
{
    TZorvaneSkyBoxMaterialSource* source = SkyBoxMaterialSource();
    return source ? source->SkyBoxMaterial() : nullptr;
}

TZorvaneSkyBoxMode TZorvaneSkyBox::Mode() const
{
    return SkyBoxMaterial()->Mode();
}

void TZorvaneSkyBox::SetMode(TZorvaneSkyBoxMode AValue)
{
    SkyBoxMaterial()->SetMode(AValue);
    // The cube's mesh is built again, as static geometry, each time the mode is set, also when it
    // is the same mode.
    RebuildMesh(true);
}

bool TZorvaneSkyBox::AllowFog() const
{
    return SkyBoxMaterial()->AllowFog();
}

void TZorvaneSkyBox::SetAllowFog(bool AValue)
{
    SkyBoxMaterial()->SetAllowFog(AValue);
}

// Generates the getter and setter pair for each float parameter. The setter passes the raw number
// on, so reading it back gives the clamped value.
#define ZORVANE_SKYBOX_NODE_FLOAT_FORWARD(Name, Min, Max)                                                              \
    float TZorvaneSkyBox::Name() const                                                                                 \
    {                                                                                                                  \
        return SkyBoxMaterial()->Name();                                                                               \
    }                                                                                                                  \
    void TZorvaneSkyBox::Set##Name(float AValue)                                                                       \
    {                                                                                                                  \
        SkyBoxMaterial()->Set##Name(AValue);                                                                           \
    }
ZORVANE_SKYBOX_FLOAT_PARAMS(ZORVANE_SKYBOX_NODE_FLOAT_FORWARD)
#undef ZORVANE_SKYBOX_NODE_FLOAT_FORWARD

#define ZORVANE_SKYBOX_NODE_COLOR_FORWARD(Name)                                                                        \
    fmx::TAlphaColor TZorvaneSkyBox::Name() const                                                                      \
    {                                                                                                                  \
        return SkyBoxMaterial()->Name().ToAlphaColor();                                                                \
    }                                                                                                                  \
    void TZorvaneSkyBox::Set##Name(fmx::TAlphaColor AValue)                                                            \
    {                                                                                                                  \
        SkyBoxMaterial()->Set##Name(TAlphaColorF::Create(AValue));                                                     \
    }
ZORVANE_SKYBOX_COLOR_PARAMS(ZORVANE_SKYBOX_NODE_COLOR_FORWARD)
#undef ZORVANE_SKYBOX_NODE_COLOR_FORWARD

float TZorvaneSkyBox::CrescentMoon() const
{
    return SkyBoxMaterial()->CrescentMoon();
}

void TZorvaneSkyBox::SetCrescentMoon(float AValue)
{
    SkyBoxMaterial()->SetCrescentMoon(AValue);
}

bool TZorvaneSkyBox::Crescent() const
{
    return SkyBoxMaterial()->Crescent();
}

void TZorvaneSkyBox::SetCrescent(bool AValue)
{
    SkyBoxMaterial()->SetCrescent(AValue);
}

TPointF TZorvaneSkyBox::CrescentOfs() const
{
    return SkyBoxMaterial()->CrescentOfs();
}

void TZorvaneSkyBox::SetCrescentOfs(const TPointF& AValue)
{
    SkyBoxMaterial()->SetCrescentOfs(AValue);
}

TVector3D TZorvaneSkyBox::MieKCoefficient() const
{
    return SkyBoxMaterial()->MieKCoefficient();
}

void TZorvaneSkyBox::SetMieKCoefficient(const TVector3D& AValue)
{
    SkyBoxMaterial()->SetMieKCoefficient(AValue);
}

TPoint3D TZorvaneSkyBox::Primaries() const
{
    return SkyBoxMaterial()->Primaries();
}

void TZorvaneSkyBox::SetPrimaries(const TPoint3D& AValue)
{
    SkyBoxMaterial()->SetPrimaries(AValue);
}

std::int32_t TZorvaneSkyBox::CloudIterations() const
{
    return SkyBoxMaterial()->CloudIterations();
}

void TZorvaneSkyBox::SetCloudIterations(std::int32_t AValue)
{
    SkyBoxMaterial()->SetCloudIterations(AValue);
}

bool TZorvaneSkyBox::StarsEnabled() const
{
    return SkyBoxMaterial()->StarsEnabled();
}

void TZorvaneSkyBox::SetStarsEnabled(bool AValue)
{
    SkyBoxMaterial()->SetStarsEnabled(AValue);
}

bool TZorvaneSkyBox::CloudsEnabled() const
{
    return SkyBoxMaterial()->CloudsEnabled();
}

void TZorvaneSkyBox::SetCloudsEnabled(bool AValue)
{
    SkyBoxMaterial()->SetCloudsEnabled(AValue);
}

void TZorvaneSkyBox::SetSize(const TPoint3D& AValue)
{
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
}

TZorvaneTextureBitmap* TZorvaneSkyBox::GetTexture(std::int32_t AIndex) const
{
    // An index outside the array raises std::out_of_range; -1 turns into a huge unsigned number
    // and is caught the same way.
    return FTextures.at(static_cast<std::size_t>(AIndex)).get();
}

namespace {

// A square side whose width is a power of two.
bool SideSizeValid(const fmx::TBitmap* ASide)
{
    // A null side counts as width 0 and fails the first test below, before its height is read. For
    // 512, 512 & 511 is 0 and the side passes; for 300, 300 & 299 is 296 and it is refused.
    const std::int32_t width = ASide ? ASide->Width() : 0;
    return width > 0 && width == ASide->Height() && (width & (width - 1)) == 0;
}

} // namespace

// The check comes before the assignment, so a refused picture leaves the old side in place. A null
// or empty bitmap is refused as well, so a side cannot be cleared this way.
void TZorvaneSkyBox::SetTexture(std::int32_t AIndex, fmx::TBitmap* AValue)
{
    TZorvaneTextureBitmap* side = GetTexture(AIndex);
    if (!SideSizeValid(AValue))
        throw fmx::Exception(SInvalidSkyBoxTextureSize);
    side->Assign(AValue);
}

void TZorvaneSkyBox::Loaded()
{
    // Empty sides are accepted here, since a form need not give any pictures.
    TZorvaneCube::Loaded();
    // A form fills the sides in place, past SetTexture: the same rule holds for them.
    for (const auto& side : FTextures)
        if (!side->IsEmpty() && !SideSizeValid(side.get()))
            throw fmx::Exception(SInvalidSkyBoxTextureSize);
}

// Loads six files named path, face word, extension, joined as they are: "sky/" and ".png" give
// "sky/negz.png" first. The path needs its own separator at the end. If a file fails to load or
// has a wrong size, the faces before it have already been replaced.
void TZorvaneSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt)
{
    using F = TZorvaneCubeMapFace;
    static constexpr std::pair<const char*, F> order[] = {{"negz", F::NegativeZ}, {"posz", F::PositiveZ},
                                                          {"posy", F::PositiveY}, {"negy", F::NegativeY},
                                                          {"negx", F::NegativeX}, {"posx", F::PositiveX}};
    fmx::TBitmap bitmap;
    for (const auto& [word, face] : order) {
        bitmap.LoadFromFile(APath + word + AFileExt);
        // The face's value doubles as the side index, the reverse of the cast in UpdateCubeMap.
        SetTexture(static_cast<std::int32_t>(face), &bitmap);
    }
}

// Sends all six sides to the source's cube map when something has changed, and does nothing
// otherwise, so it is cheap to call at every draw.
void TZorvaneSkyBox::UpdateCubeMap()
{
    // Fetched before the flag is tested, because making a new source raises that flag.
    TZorvaneSkyBoxMaterialSource* source = SkyBoxMaterialSource();
    if (!FDoUpdateCubeMap || !source)
        return;
    // Lowered before the work starts: if the sizes differ, the error is raised once and not at
    // every frame, until a side changes again.
    FDoUpdateCubeMap = false;
    TZorvaneTextureBitmap* target = source->CubeMap();
    std::int32_t width = 0, height = 0;
    for (std::int32_t side = 0; side < 6; ++side) {
        TZorvaneTextureBitmap* texture = FTextures[static_cast<std::size_t>(side)].get();
        // The first side with a picture sets the size for the rest, and empty sides are not
        // compared. Sides of 512, empty and 256 raise an error at the third, after the first two
        // have been sent.
        if (texture->Width() > 0) {
            if (width == 0) {
                width = texture->Width();
                height = texture->Height();
            } else if (texture->Width() != width || texture->Height() != height) {
                throw fmx::Exception(
                    fmx::Format(SUnequalCubeMapTextures, width, texture->Width(), height, texture->Height()));
            }
        }
        target->UpdateCubeMapFace(static_cast<TZorvaneCubeMapFace>(side), texture);
    }
    // The material gets its texture only now, with all six faces in place.
    source->CubeMapChanged();
}

void TZorvaneSkyBox::RebuildMesh(bool AIsStatic)
{
    TZorvaneCube::RebuildMesh(AIsStatic);
}

void TZorvaneSkyBox::Render()
{
    // Must come before the cube draws, so that the material applied there already has the new
    // faces.
    UpdateCubeMap();
    TZorvaneCube::Render();
}

// ---- presets ---------------------------------------------------------------------------------

TSkyBoxShaderData TZorvaneSkyBox::GetConfiguration() const
{
    // The whole block, including the matrices, time and fog of the last draw, which the next apply
    // overwrites.
    return SkyBoxMaterial()->ShaderData();
}

void TZorvaneSkyBox::SetConfiguration(const TSkyBoxShaderData& AProps)
{
    SkyBoxMaterial()->SetShaderData(AProps);
}

TJSONObject TZorvaneSkyBox::ToJSON() const
{
    return SkyBoxMaterial()->ShaderData().ToJSON();
}

void TZorvaneSkyBox::FromJSON(TJSONValue AJSON)
{
    // The preset is read into a copy, so an error on the way leaves the sky as it was. Members the
    // preset lacks end at their defaults, not at the present values.
    TSkyBoxShaderData data = SkyBoxMaterial()->ShaderData();
    data.FromJSON(AJSON.AsObject());
    SetConfiguration(data);
}

void TZorvaneSkyBox::SaveToStream(fmx::TStream& AStream) const
{
    // Writes the bare text without a length or an end mark, which is why LoadFromStream takes
    // everything up to the stream's end.
    const std::string text = WriteJSON(ToJSON().AsValue());
    AStream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TZorvaneSkyBox::SaveToFile(const std::string& AFileName) const
{
    fmx::TFileStream stream(AFileName, fmx::TFileMode::Create);
    SaveToStream(stream);
}

void TZorvaneSkyBox::LoadFromStream(fmx::TStream& AStream)
{
    // Counts from the current position, so a preset may follow other data but has to be the last
    // thing in the stream. A position past the end counts as 0 bytes.
    const std::int64_t count = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
    std::string text(static_cast<std::size_t>(count), '\0');
    AStream.ReadBuffer(text.data(), count);
    // The tree is kept in a variable because Root() is read from it while FromJSON runs.
    const TJSONTree tree = ParseJSON(text);
    FromJSON(tree.Root());
}

void TZorvaneSkyBox::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::TFileMode::OpenRead);
    LoadFromStream(stream);
}

} // namespace zorvane
