/*
 * Keeps a copy of the GL state the backend sets: a setter whose value matches the copy returns
 * without a GL call, and a getter asks GL where the copy is unknown and remembers the answer where
 * it has a place for it. The copy holds as long as changes go through the tracker; after others,
 * Reset, ForgetStencil or ForgetBlending marks it unknown. Deleted keeps it from matching a name
 * GL hands out again. Two records go further: the programs that write from shaders, which decide
 * the barriers TakeShaderWrites answers, and the outputs a program writes, which decide the draw
 * buffers MaskUnwrittenOutputs masks.
 */
#include "Zorvane.Context.GLState.h"

#include "Zorvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <utility>

namespace zorvane {

namespace {

constexpr GLenum SwitchCapability(TGLSwitch ASwitch)
{
    switch (ASwitch) {
    case TGLSwitch::DepthTest: return GL_DEPTH_TEST;
    case TGLSwitch::StencilTest: return GL_STENCIL_TEST;
    case TGLSwitch::ScissorTest: return GL_SCISSOR_TEST;
    case TGLSwitch::CullFace: return GL_CULL_FACE;
    case TGLSwitch::PolygonOffsetFill: return GL_POLYGON_OFFSET_FILL;
    case TGLSwitch::PointSmooth: return GL_POINT_SMOOTH;
    case TGLSwitch::LineSmooth: return GL_LINE_SMOOTH;
    case TGLSwitch::PolygonSmooth: return GL_POLYGON_SMOOTH;
    case TGLSwitch::PointSprite: return GL_POINT_SPRITE;
    case TGLSwitch::ProgramPointSize: return GL_VERTEX_PROGRAM_POINT_SIZE;
    case TGLSwitch::Texture3D: return GL_TEXTURE_3D;
    case TGLSwitch::TextureCubeMap: return GL_TEXTURE_CUBE_MAP;
    }
    return GL_DEPTH_TEST;
}

// The slot of a texture target the tracker keeps, and the query of its binding; -1 for others.
int TargetSlot(GLenum ATarget)
{
    switch (ATarget) {
    case GL_TEXTURE_2D: return 0;
    case GL_TEXTURE_3D: return 1;
    case GL_TEXTURE_CUBE_MAP: return 2;
    case GL_TEXTURE_2D_ARRAY: return 3;
    default: return -1;
    }
}

// GL_TEXTURE_1D has a query here but no slot in TargetSlot, so BoundTexture asks GL for it on each
// call. A target given a slot there needs its own case here as well: the default would store the
// 2D binding under the new slot.
GLenum BindingQuery(GLenum ATarget)
{
    switch (ATarget) {
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    default: return GL_TEXTURE_BINDING_2D;
    }
}

// Compares the six values that the blend equation and blend function calls take. Whether blending
// is switched on is no part of it; FBlendKnown and FBlendOn keep that apart.
bool SameFunctions(const TBlendSetting& A, const TBlendSetting& B)
{
    return A.Func == B.Func && A.AlphaFunc == B.AlphaFunc && A.ColorSource == B.ColorSource &&
           A.ColorDest == B.ColorDest && A.AlphaSource == B.AlphaSource && A.AlphaDest == B.AlphaDest;
}

// One bit per draw buffer index. FBlendKnown and FFunctionsKnown take this value when a call
// without an index has set all the buffers at once.
constexpr std::uint32_t AllDrawBuffers = 0xFFFFFFFFu;

} // namespace

// One tracker for the whole process, made on the first call. It describes a single context, so a
// change of context has to be followed by Reset.
TGLStateTracker& GLState() noexcept
{
    static TGLStateTracker tracker;
    return tracker;
}

// Makes the next setter of each value reach GL and the next getter ask it. FShaderWriters and
// FProgramOutputs stay: they describe programs by name, not what GL has bound at the moment, and
// nothing here could ask GL for them again.
void TGLStateTracker::Reset() noexcept
{
    FProgram = Unknown;
    FShaderWritesPending = AllBarrierBits; // what ran behind the tracker is not known
    FFrameBuffer = Unknown;
    FVertexArray = Unknown;
    FViewportKnown = false;
    FActiveUnit = Unknown;
    for (auto& unit : FTextures)
        unit.fill(Unknown);
    FImages.fill(TImageBinding{});
    FSwitchesKnown = 0;
    FSwitchesOn = 0;
    // Unknown is no value a caller passes, so the plain comparison in the setters fails after
    // this. The two masks below use -1 for the same purpose, which is why they are signed.
    FDepthFunc = Unknown;
    FDepthMask = -1;
    FColorMask = -1;
    FWrittenOutputs = AllOutputs;
    FMaskedOutputs = AllOutputs; // what ran behind the tracker may have masked any of them
    ForgetStencil();
    FFrontFace = Unknown;
    FCullFace = Unknown;
    ForgetBlending();
    FAttributesKnown = 0;
    FAttributesOn = 0;
}

// Brings the copy in line with what GL does to its bindings when an object is deleted. Without it
// a new object given the same name would look bound already, and its bind would be skipped. Name 0
// is no object and is ignored.
void TGLStateTracker::Deleted(TGLObjectKind AKind, std::uint32_t AName) noexcept
{
    if (AName == 0)
        return;
    switch (AKind) {
    case TGLObjectKind::Texture:
        for (auto& unit : FTextures)
            for (std::uint32_t& bound : unit)
                if (bound == AName)
                    bound = 0;
        // What an image unit holds after its texture went is left to the driver: asked anew.
        for (TImageBinding& image : FImages)
            if (image.Name == AName)
                image.Name = Unknown;
        return;
    case TGLObjectKind::FrameBuffer:
        // Deleting the bound frame buffer makes GL fall back to the default one, name 0.
        if (FFrameBuffer == AName)
            FFrameBuffer = 0;
        return;
    case TGLObjectKind::VertexArray:
        // GL falls back to the default array, whose attribute arrays the tracker has not seen.
        if (FVertexArray == AName) {
            FVertexArray = 0;
            FAttributesKnown = 0;
        }
        return;
    case TGLObjectKind::Program:
        // A current program stays in use, only flagged for deletion, until another one is
        // made current: the next use reaches GL.
        if (FProgram == AName) {
            FProgram = Unknown;
            FWrittenOutputs = AllOutputs;
        }
        // A program's name may come back for one that writes other outputs.
        std::erase_if(FProgramOutputs, [AName](const auto& AEntry) { return AEntry.first == AName; });
        // A writer runs no more once deleted; its name may come back for a program that
        // cannot write.
        if (const auto writer = std::find(FShaderWriters.begin(), FShaderWriters.end(), AName);
            writer != FShaderWriters.end()) {
            // What the writer has already written still needs its barrier, and once its name
            // leaves the list MayWrite can no longer tell.
            FShaderWritesPending = AllBarrierBits;
            FShaderWriters.erase(writer);
        }
        return;
    }
}

// ---- program ------------------------------------------------------------------------------

void TGLStateTracker::UseProgram(std::uint32_t AProgram)
{
    // The early return also means that FWrittenOutputs is not looked up again for a program
    // already current; SetProgramOutputs and Deleted therefore update it themselves.
    if (FProgram == AProgram)
        return;
    glUseProgram(AProgram);
    // The program left may have written since the last barrier, the one made current will.
    if (MayWrite(FProgram) || MayWrite(AProgram))
        FShaderWritesPending = AllBarrierBits;
    // Assigned after the MayWrite test above, which needs the program being left.
    FProgram = AProgram;
    FWrittenOutputs = WrittenOutputs(AProgram);
}

// An unknown program counts as a writer: one barrier too many costs time, one too few lets a read
// see old data. Unknown occurs after Reset and after the current program was deleted.
bool TGLStateTracker::MayWrite(std::uint32_t AProgram) const noexcept
{
    return AProgram == Unknown || (!FShaderWriters.empty() && std::find(FShaderWriters.begin(), FShaderWriters.end(),
                                                                        AProgram) != FShaderWriters.end());
}

void TGLStateTracker::MarkShaderWriter(std::uint32_t AProgram)
{
    if (AProgram != 0 && std::find(FShaderWriters.begin(), FShaderWriters.end(), AProgram) == FShaderWriters.end())
        FShaderWriters.push_back(AProgram);
    // The program may have been made current before it was marked. UseProgram did not count it as
    // a writer then, so the pending bits are set here.
    if (FProgram == AProgram)
        FShaderWritesPending = AllBarrierBits;
}

// Answers which of the barrier bits asked for are still due and strikes them off, so the caller
// has to issue the barrier for the answer. With 0110 asked and 0011 pending it answers 0010 and
// leaves 0001 pending; the same question again answers 0.
std::uint32_t TGLStateTracker::TakeShaderWrites(std::uint32_t ABits) noexcept
{
    // A current writer may write again before the next barrier.
    if (MayWrite(FProgram))
        return ABits;
    const std::uint32_t take = ABits & FShaderWritesPending;
    FShaderWritesPending &= ~ABits;
    return take;
}

std::uint32_t TGLStateTracker::Program()
{
    if (FProgram == Unknown) {
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        FProgram = static_cast<std::uint32_t>(current);
        // The outputs belong to the program, so they are looked up together with the name just
        // learned.
        FWrittenOutputs = WrittenOutputs(FProgram);
    }
    return FProgram;
}

// ---- frame buffer -------------------------------------------------------------------------

void TGLStateTracker::BindFrameBuffer(std::uint32_t AName)
{
    if (FFrameBuffer == AName)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, AName);
    FFrameBuffer = AName;
}

// Asks for the draw binding. BindFrameBuffer sets the draw and read bindings together, so code
// that binds only one of them with its own GL call has to reset the tracker.
std::uint32_t TGLStateTracker::FrameBuffer()
{
    if (FFrameBuffer == Unknown) {
        GLint name = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &name);
        FFrameBuffer = static_cast<std::uint32_t>(name);
    }
    return FFrameBuffer;
}

// ---- vertex array object ------------------------------------------------------------------

void TGLStateTracker::BindVertexArray(std::uint32_t AName)
{
    if (FVertexArray == AName)
        return;
    glBindVertexArray(AName);
    FVertexArray = AName;
}

std::uint32_t TGLStateTracker::VertexArray()
{
    if (FVertexArray == Unknown) {
        GLint name = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &name);
        FVertexArray = static_cast<std::uint32_t>(name);
    }
    return FVertexArray;
}

// ---- viewport -----------------------------------------------------------------------------

void TGLStateTracker::Viewport(const TZorvaneContextSize& AValue)
{
    if (FViewportKnown && FViewport.X == AValue.X && FViewport.Y == AValue.Y && FViewport.Width == AValue.Width &&
        FViewport.Height == AValue.Height)
        return;
    glViewport(AValue.X, AValue.Y, AValue.Width, AValue.Height);
    // A negative size is refused (GL_INVALID_VALUE) and changes nothing: what GL holds then is
    // asked the next time.
    FViewport = AValue;
    FViewportKnown = AValue.Width >= 0 && AValue.Height >= 0;
}

TZorvaneContextSize TGLStateTracker::Viewport()
{
    if (!FViewportKnown) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        FViewport = {viewport[0], viewport[1], viewport[2], viewport[3]};
        FViewportKnown = true;
    }
    return FViewport;
}

// ---- textures -----------------------------------------------------------------------------

void TGLStateTracker::ActiveTexture(std::uint32_t AUnit)
{
    if (FActiveUnit == AUnit)
        return;
    glActiveTexture(GL_TEXTURE0 + AUnit);
    // AUnit is an index from 0, not a GL_TEXTURE0 constant. A unit past the table is made active
    // in GL but kept as Unknown here, so that BindTexture and BoundTexture never index FTextures
    // with it.
    FActiveUnit = AUnit < TextureUnits ? AUnit : Unknown;
}

std::uint32_t TGLStateTracker::ActiveTexture()
{
    if (FActiveUnit == Unknown) {
        GLint unit = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        const auto index = static_cast<std::uint32_t>(unit - GL_TEXTURE0);
        // A unit past the table is answered but not remembered; the next call asks GL again.
        if (index < TextureUnits)
            FActiveUnit = index;
        return index;
    }
    return FActiveUnit;
}

void TGLStateTracker::BindTexture(std::uint32_t ATarget, std::uint32_t AName)
{
    const int slot = TargetSlot(ATarget);
    // Without a slot or a known unit there is no entry to compare with, so the bind goes straight
    // to GL.
    if (slot < 0 || FActiveUnit == Unknown) {
        glBindTexture(ATarget, AName);
        // What the unbound targets of an unknown unit hold stays unknown.
        return;
    }
    // GL keeps one binding per target in each unit, hence an entry for each pair: a 2D and a cube
    // map texture can be bound to the same unit side by side.
    std::uint32_t& bound = FTextures[FActiveUnit][static_cast<std::size_t>(slot)];
    if (bound == AName)
        return;
    glBindTexture(ATarget, AName);
    bound = AName;
}

std::uint32_t TGLStateTracker::BoundTexture(std::uint32_t ATarget)
{
    const int slot = TargetSlot(ATarget);
    if (slot >= 0 && FActiveUnit != Unknown) {
        const std::uint32_t bound = FTextures[FActiveUnit][static_cast<std::size_t>(slot)];
        if (bound != Unknown)
            return bound;
    }
    GLint name = 0;
    glGetIntegerv(BindingQuery(ATarget), &name);
    // Stored only where an entry exists. For other targets, or an unknown unit, the answer is good
    // for this call alone.
    if (slot >= 0 && FActiveUnit != Unknown)
        FTextures[FActiveUnit][static_cast<std::size_t>(slot)] = static_cast<std::uint32_t>(name);
    return static_cast<std::uint32_t>(name);
}

// ---- image units --------------------------------------------------------------------------

void TGLStateTracker::BindImage(std::uint32_t AUnit, std::uint32_t AName, std::int32_t ALevel, bool ALayered,
                                std::uint32_t AAccess, std::uint32_t AFormat)
{
    if (AUnit < ImageUnits) {
        TImageBinding& image = FImages[AUnit];
        // Each parameter counts: the same texture with another level, access or format is a
        // different binding. A unit past ImageUnits has no entry and is bound on each call.
        if (image.Name == AName && image.Level == ALevel && image.Layered == ALayered && image.Access == AAccess &&
            image.Format == AFormat)
            return;
        image = {AName, ALevel, ALayered, AAccess, AFormat};
    }
    glBindImageTexture(AUnit, AName, ALevel, ALayered ? GL_TRUE : GL_FALSE, 0, AAccess, AFormat);
}

// ---- switches, depth, colour --------------------------------------------------------------

void TGLStateTracker::Switch(TGLSwitch ASwitch, bool AOn)
{
    // Each switch has the same bit in both masks. The bit in FSwitchesOn means something only
    // while the one in FSwitchesKnown is set, so an unknown switch reaches GL whichever way it is
    // turned.
    const std::uint32_t bit = 1u << static_cast<unsigned>(ASwitch);
    if ((FSwitchesKnown & bit) && ((FSwitchesOn & bit) != 0) == AOn)
        return;
    if (AOn)
        glEnable(SwitchCapability(ASwitch));
    else
        glDisable(SwitchCapability(ASwitch));
    FSwitchesKnown |= bit;
    FSwitchesOn = AOn ? FSwitchesOn | bit : FSwitchesOn & ~bit;
}

bool TGLStateTracker::Switch(TGLSwitch ASwitch)
{
    const std::uint32_t bit = 1u << static_cast<unsigned>(ASwitch);
    if (!(FSwitchesKnown & bit)) {
        const bool on = glIsEnabled(SwitchCapability(ASwitch)) == GL_TRUE;
        FSwitchesKnown |= bit;
        FSwitchesOn = on ? FSwitchesOn | bit : FSwitchesOn & ~bit;
    }
    return (FSwitchesOn & bit) != 0;
}

void TGLStateTracker::DepthFunc(std::uint32_t AFunc)
{
    if (FDepthFunc == AFunc)
        return;
    glDepthFunc(AFunc);
    FDepthFunc = AFunc;
}

void TGLStateTracker::DepthMask(bool AOn)
{
    if (FDepthMask == static_cast<std::int8_t>(AOn))
        return;
    glDepthMask(AOn ? GL_TRUE : GL_FALSE);
    FDepthMask = static_cast<std::int8_t>(AOn);
}

bool TGLStateTracker::DepthMask()
{
    if (FDepthMask < 0) {
        GLboolean mask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        FDepthMask = mask == GL_TRUE ? 1 : 0;
    }
    return FDepthMask == 1;
}

void TGLStateTracker::ColorMask(bool AOn)
{
    // The cast chooses the overload for channels. A plain int would convert equally well to bool
    // and to std::uint8_t, and the call would be ambiguous.
    ColorMask(static_cast<std::uint8_t>(AOn ? 15 : 0));
}

void TGLStateTracker::ColorMask(std::uint8_t AChannels)
{
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: 5 lets red and blue through and
    // blocks the other two. Higher bits are dropped, which also keeps the value clear of the -1
    // for unknown.
    AChannels &= 15;
    // The same mask again leaves the draw buffers masked for the current program masked.
    if (FColorMask == static_cast<std::int8_t>(AChannels))
        return;
    const auto on = [&](unsigned ABit) { return (AChannels & ABit) ? GL_TRUE : GL_FALSE; };
    glColorMask(on(1), on(2), on(4), on(8));
    FColorMask = static_cast<std::int8_t>(AChannels);
    // glColorMask sets every draw buffer's.
    FMaskedOutputs = 0;
}

std::uint8_t TGLStateTracker::ColorMask()
{
    if (FColorMask < 0) {
        GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        FColorMask = static_cast<std::int8_t>((mask[0] == GL_TRUE ? 1 : 0) | (mask[1] == GL_TRUE ? 2 : 0) |
                                              (mask[2] == GL_TRUE ? 4 : 0) | (mask[3] == GL_TRUE ? 8 : 0));
    }
    return static_cast<std::uint8_t>(FColorMask);
}

// ---- fragment outputs a program leaves unwritten ------------------------------------------

std::uint32_t TGLStateTracker::WrittenOutputs(std::uint32_t AProgram) const noexcept
{
    for (const auto& [program, written] : FProgramOutputs)
        if (program == AProgram)
            return written;
    // A program without an entry counts as writing all outputs, so nothing is masked for it.
    // SetProgramOutputs stores only the programs that write fewer.
    return AllOutputs;
}

void TGLStateTracker::SetProgramOutputs(std::uint32_t AProgram, std::uint32_t AWritten)
{
    if (AProgram == 0)
        return;
    AWritten &= AllOutputs;
    // The old entry goes first, so that a program set twice has one entry, and one that now writes
    // all outputs has none.
    std::erase_if(FProgramOutputs, [AProgram](const auto& AEntry) { return AEntry.first == AProgram; });
    if (AWritten != AllOutputs)
        FProgramOutputs.emplace_back(AProgram, AWritten);
    // UseProgram returns early for the program already current and would not pick up the new
    // value.
    if (FProgram == AProgram)
        FWrittenOutputs = AWritten;
}

namespace {

// Sets the mask of one draw buffer and records nothing; the callers keep FMaskedOutputs in step.
void ColorMaskOf(std::uint32_t ADrawBuffer, std::uint8_t AChannels)
{
    const auto on = [&](unsigned ABit) { return (AChannels & ABit) ? GL_TRUE : GL_FALSE; };
    glColorMaski(ADrawBuffer, on(1), on(2), on(4), on(8));
}

} // namespace

void TGLStateTracker::MaskUnwrittenOutputs()
{
    const std::uint32_t masked = ~FWrittenOutputs & AllOutputs;
    // Only buffers whose state differs get a call. With 0100 masked so far and 0110 wanted, the
    // difference is 0010: buffer 1 is masked and buffer 2 is left alone.
    const std::uint32_t changed = masked ^ FMaskedOutputs;
    if (changed == 0)
        return;
    // A buffer written again gets the channels of the general colour mask, not simply all four.
    const std::uint8_t channels = ColorMask();
    // Each round handles the lowest set bit, and left &= left - 1 clears it: 1010 gives buffer 1,
    // then buffer 3.
    for (std::uint32_t left = changed; left != 0; left &= left - 1) {
        const auto buffer = static_cast<std::uint32_t>(std::countr_zero(left));
        ColorMaskOf(buffer, (masked >> buffer) & 1u ? 0 : channels);
    }
    FMaskedOutputs = masked;
}

// Gives the masked buffers the general colour mask back. Clears obey the masks of single draw
// buffers too, so a buffer still masked would keep its old contents.
void TGLStateTracker::UnmaskOutputs()
{
    if (FMaskedOutputs == 0)
        return;
    const std::uint8_t channels = ColorMask();
    for (std::uint32_t left = FMaskedOutputs; left != 0; left &= left - 1)
        ColorMaskOf(static_cast<std::uint32_t>(std::countr_zero(left)), channels);
    FMaskedOutputs = 0;
}

// ---- stencil ------------------------------------------------------------------------------

void TGLStateTracker::StencilFunc(std::uint32_t AFunc, std::int32_t ARef, std::uint32_t AMask)
{
    // The reference is cast only to fit the array; GL gets the signed value. Any combination of
    // the three may be valid, so a separate flag says whether they are known.
    const std::array<std::uint32_t, 3> value{AFunc, static_cast<std::uint32_t>(ARef), AMask};
    if (FStencilFuncKnown && FStencilFunc == value)
        return;
    glStencilFunc(AFunc, ARef, AMask);
    FStencilFunc = value;
    FStencilFuncKnown = true;
}

void TGLStateTracker::StencilOp(std::uint32_t AFail, std::uint32_t AZFail, std::uint32_t AZPass)
{
    const std::array<std::uint32_t, 3> value{AFail, AZFail, AZPass};
    if (FStencilOpKnown && FStencilOp == value)
        return;
    glStencilOp(AFail, AZFail, AZPass);
    FStencilOp = value;
    FStencilOpKnown = true;
}

// Needed after the stencil state was set per face: StencilFunc and StencilOp keep one value for
// both faces and would skip a call that matches their older copy.
void TGLStateTracker::ForgetStencil() noexcept
{
    FStencilFuncKnown = false;
    FStencilOpKnown = false;
}

// ---- faces --------------------------------------------------------------------------------

void TGLStateTracker::FrontFace(std::uint32_t AMode)
{
    if (FFrontFace == AMode)
        return;
    glFrontFace(AMode);
    FFrontFace = AMode;
}

// Chooses which faces are culled. Whether culling takes place at all is TGLSwitch::CullFace, kept
// by Switch.
void TGLStateTracker::CullFace(std::uint32_t AMode)
{
    if (FCullFace == AMode)
        return;
    glCullFace(AMode);
    FCullFace = AMode;
}

// ---- blending -----------------------------------------------------------------------------

void TGLStateTracker::Blend(bool AOn)
{
    // Skips the call only when all the buffers are known to agree. After Blend(true) and Blend(2,
    // false), FBlendOn is 0xFFFFFFFB, so another Blend(true) reaches GL and turns buffer 2 on
    // again.
    if (FBlendKnown == AllDrawBuffers && FBlendOn == (AOn ? AllDrawBuffers : 0))
        return;
    if (AOn)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    FBlendKnown = AllDrawBuffers;
    FBlendOn = AOn ? AllDrawBuffers : 0;
}

void TGLStateTracker::Blend(std::uint32_t AIndex, bool AOn)
{
    // AIndex has to be below 32, the width of the masks.
    const std::uint32_t bit = 1u << AIndex;
    if ((FBlendKnown & bit) && ((FBlendOn & bit) != 0) == AOn)
        return;
    if (AOn)
        glEnablei(GL_BLEND, AIndex);
    else
        glDisablei(GL_BLEND, AIndex);
    FBlendKnown |= bit;
    FBlendOn = AOn ? FBlendOn | bit : FBlendOn & ~bit;
}

bool TGLStateTracker::Blend(std::uint32_t AIndex)
{
    const std::uint32_t bit = 1u << AIndex;
    if (!(FBlendKnown & bit)) {
        const bool on = glIsEnabledi(GL_BLEND, AIndex) == GL_TRUE;
        FBlendKnown |= bit;
        FBlendOn = on ? FBlendOn | bit : FBlendOn & ~bit;
    }
    return (FBlendOn & bit) != 0;
}

void TGLStateTracker::BlendFunctions(const TBlendSetting& AValue)
{
    // One buffer given other functions by index is enough to need the call, which sets all of them
    // alike.
    if (FFunctionsKnown == AllDrawBuffers) {
        bool same = true;
        for (const TBlendSetting& functions : FFunctions)
            same = same && SameFunctions(functions, AValue);
        if (same)
            return;
    }
    glBlendEquationSeparate(BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    glBlendFuncSeparate(BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                        BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
    FFunctionsKnown = AllDrawBuffers;
    FFunctions.fill(AValue);
}

void TGLStateTracker::BlendFunctions(std::uint32_t AIndex, const TBlendSetting& AValue)
{
    // AIndex also picks the entry in FFunctions, so it has to lie within that array.
    const std::uint32_t bit = 1u << AIndex;
    if ((FFunctionsKnown & bit) && SameFunctions(FFunctions[AIndex], AValue))
        return;
    glBlendEquationSeparatei(AIndex, BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    glBlendFuncSeparatei(AIndex, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                         BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
    FFunctionsKnown |= bit;
    FFunctions[AIndex] = AValue;
}

// FFunctions keeps its old values; with the known bits cleared they are not compared until they
// are set again.
void TGLStateTracker::ForgetBlending() noexcept
{
    FBlendKnown = 0;
    FBlendOn = 0;
    FFunctionsKnown = 0;
}

// ---- vertex attribute arrays --------------------------------------------------------------

void TGLStateTracker::EnableAttribute(std::uint32_t ALocation)
{
    const std::uint32_t bit = 1u << ALocation;
    // Skipped only when the array is both known and on. An unknown one is enabled, whatever its
    // bit in FAttributesOn says.
    if (FAttributesKnown & FAttributesOn & bit)
        return;
    glEnableVertexAttribArray(ALocation);
    FAttributesKnown |= bit;
    FAttributesOn |= bit;
}

void TGLStateTracker::DisableAttributes(std::uint32_t AKeep)
{
    // Turns off the arrays that may be on and are not in AKeep. With 1011 possibly on and 0011
    // kept, 1000 is left and location 3 is disabled.
    for (std::uint32_t off = AttributesMaybeOn() & ~AKeep; off != 0; off &= off - 1) {
        const auto location = static_cast<GLuint>(std::countr_zero(off));
        glDisableVertexAttribArray(location);
    }
    // The locations outside AKeep are now known to be off. Those in AKeep are not enabled here:
    // they keep the state they had, known or not, and EnableAttribute sees to them.
    FAttributesKnown |= AllAttributes & ~AKeep;
    FAttributesOn &= AKeep;
}

} // namespace zorvane
