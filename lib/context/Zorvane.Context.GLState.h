#pragma once
// The GL state the backend set last, in one place: the current program, the frame buffer, the
// vertex array, the viewport, the texture bound to each target of
// each texture unit, the switches (depth, stencil and scissor tests, face culling, ...), depth
// function and mask, colour mask, stencil function and operations, cull mode, blending per draw
// buffer and the vertex attribute arrays. A call that would set what is set already reaches no
// GL; a question about the state is answered without asking GL once the tracker knows.
//
// One GL context serves the process, so one tracker does (GLState()). It starts knowing
// nothing. Code that changes these states with GL calls of its own (tests, a new GL context)
// calls Reset afterwards, and the tracker learns the state anew.

#include "Zorvane.Context.Types.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorvane {

// The kinds of GL object whose bindings the tracker keeps.
enum class TGLObjectKind : std::uint8_t { Texture, FrameBuffer, Program, VertexArray };

// The on/off switches the tracker keeps.
enum class TGLSwitch : std::uint8_t {
    DepthTest,
    StencilTest,
    ScissorTest,
    CullFace,
    PolygonOffsetFill,
    PointSmooth,
    LineSmooth,
    PolygonSmooth,
    PointSprite,
    ProgramPointSize,
    Texture3D,
    TextureCubeMap
};
inline constexpr int GLSwitchCount = 12;

class TGLStateTracker {
public:
    TGLStateTracker() noexcept { Reset(); }

    // Forgets everything: the next call of each kind reaches GL.
    void Reset() noexcept;
    // A deleted object is unbound wherever it was bound (GL falls back to 0), and its name may
    // come back for a new object: the tracker must neither bind the old object back nor take
    // the new one for bound. Every deletion of a texture, frame buffer, program or vertex array
    // passes here.
    void Deleted(TGLObjectKind AKind, std::uint32_t AName) noexcept;

    // ---- program ------------------------------------------------------------------------
    void UseProgram(std::uint32_t AProgram);
    std::uint32_t Program();

    // ---- shader writes and memory barriers ----------------------------------------------
    // A memory barrier only orders what programs wrote through images, storage buffers or
    // atomic counters, and the software rasteriser turns every barrier into a full finish. So
    // programs that can write that way are named here when they are linked, and a barrier
    // reaches GL only for the kinds of access not yet ordered since such a program may last
    // have run (one was made current since, is current now, or the tracker forgot what is).
    void MarkShaderWriter(std::uint32_t AProgram);
    // Of the barrier bits ABits, those a barrier issued now must carry (0: no barrier); they
    // count as ordered from then on.
    std::uint32_t TakeShaderWrites(std::uint32_t ABits) noexcept;

    // ---- frame buffer (GL_FRAMEBUFFER, drawing and reading) -----------------------------
    void BindFrameBuffer(std::uint32_t AName);
    std::uint32_t FrameBuffer();

    // ---- vertex array object (the engine draws from 0, the default one) -----------------
    void BindVertexArray(std::uint32_t AName);
    std::uint32_t VertexArray();

    // ---- viewport ------------------------------------------------------------------------
    void Viewport(const TZorvaneContextSize& AValue);
    TZorvaneContextSize Viewport();

    // ---- textures: AUnit counts from 0 (GL_TEXTURE0) ------------------------------------
    void ActiveTexture(std::uint32_t AUnit);
    std::uint32_t ActiveTexture();
    // Binds on the active unit. Targets other than 2D, 3D, cube map and 2D array are passed on
    // and not kept.
    void BindTexture(std::uint32_t ATarget, std::uint32_t AName);
    // The texture bound to the target on the active unit.
    std::uint32_t BoundTexture(std::uint32_t ATarget);

    // ---- image units 0 to 7 (image load and store) ---------------------------------------
    // Binds level ALevel of texture AName to the unit (all its layers when ALayered) with the
    // access and format given; units from 8 on are passed on and not kept.
    void BindImage(std::uint32_t AUnit, std::uint32_t AName, std::int32_t ALevel, bool ALayered, std::uint32_t AAccess,
                   std::uint32_t AFormat);

    // ---- switches, depth, colour ---------------------------------------------------------
    void Switch(TGLSwitch ASwitch, bool AOn);
    bool Switch(TGLSwitch ASwitch);
    void DepthFunc(std::uint32_t AFunc);
    void DepthMask(bool AOn);
    bool DepthMask();
    // All four channels of every draw buffer written, or none.
    void ColorMask(bool AOn);
    // The channels written, a bit each (red 1, green 2, blue 4, alpha 8), for every draw
    // buffer; the question answers the mask so set (draw buffers a program leaves unwritten
    // aside, below).
    void ColorMask(std::uint8_t AChannels);
    std::uint8_t ColorMask();

    // ---- fragment outputs a program leaves unwritten ------------------------------------
    // A draw writes into every draw buffer of the list, and where its program has no output
    // at that location what it writes is not defined (a custom material without an emissive
    // output would leave a different emission in the G-buffer every frame). So the outputs a
    // program writes (bit n: location n, which is draw buffer n) are named when it is linked,
    // and before each draw the draw buffers its program leaves unwritten are masked: they keep
    // what the frame's clear put there. A colour mask changes no frame buffer, so it costs a
    // software rasteriser no flush of its queued work, as a changed draw-buffer list would.
    // A program not named here counts as writing every output.
    static constexpr std::uint32_t MaskedDrawBuffers = 8; // the G-buffer's; every GL 3+ offers 8
    void SetProgramOutputs(std::uint32_t AProgram, std::uint32_t AWritten);
    // Before a draw: masks what the current program leaves unwritten, unmasks the rest.
    void MaskUnwrittenOutputs();
    // Before a clear, which the colour mask holds back as it does a draw: every draw buffer
    // takes the colour mask again.
    void UnmaskOutputs();

    // ---- stencil -------------------------------------------------------------------------
    void StencilFunc(std::uint32_t AFunc, std::int32_t ARef, std::uint32_t AMask);
    void StencilOp(std::uint32_t AFail, std::uint32_t AZFail, std::uint32_t AZPass);
    // Per-face stencil calls (two-sided stencil) leave function and operations unknown.
    void ForgetStencil() noexcept;

    // ---- faces ---------------------------------------------------------------------------
    void FrontFace(std::uint32_t AMode);
    void CullFace(std::uint32_t AMode);

    // ---- blending: every draw buffer at once, or draw buffer AIndex (below 32) -----------
    void Blend(bool AOn);
    void Blend(std::uint32_t AIndex, bool AOn);
    bool Blend(std::uint32_t AIndex);
    void BlendFunctions(const TBlendSetting& AValue);
    void BlendFunctions(std::uint32_t AIndex, const TBlendSetting& AValue);
    // After a failed blend call GL's blend state is unknown.
    void ForgetBlending() noexcept;

    // ---- vertex attribute arrays (locations 0 to 15) -------------------------------------
    void EnableAttribute(std::uint32_t ALocation);
    // Disables every array outside AKeep (a bit per location).
    void DisableAttributes(std::uint32_t AKeep = 0);
    // The arrays that may be enabled (a bit per location).
    std::uint32_t AttributesMaybeOn() const noexcept { return (~FAttributesKnown | FAttributesOn) & AllAttributes; }

private:
    static constexpr std::uint32_t Unknown = 0xFFFFFFFFu;
    static constexpr int TextureUnits = 32;
    static constexpr int TextureTargets = 4;
    static constexpr std::uint32_t AllAttributes = 0xFFFFu;
    static constexpr std::uint32_t AllBarrierBits = 0xFFFFFFFFu;
    static constexpr std::uint32_t AllOutputs = (1u << MaskedDrawBuffers) - 1;

    // The outputs AProgram writes.
    std::uint32_t WrittenOutputs(std::uint32_t AProgram) const noexcept;

    // A program named a writer, or one not known (the current program after a reset).
    bool MayWrite(std::uint32_t AProgram) const noexcept;

    std::uint32_t FProgram = Unknown;
    std::vector<std::uint32_t> FShaderWriters;
    std::uint32_t FShaderWritesPending = AllBarrierBits; // barrier bits not yet ordered
    std::uint32_t FFrameBuffer = Unknown;
    std::uint32_t FVertexArray = Unknown;
    TZorvaneContextSize FViewport{};
    bool FViewportKnown = false;
    std::uint32_t FActiveUnit = Unknown;
    std::array<std::array<std::uint32_t, TextureTargets>, TextureUnits> FTextures;
    struct TImageBinding {
        std::uint32_t Name = Unknown;
        std::int32_t Level = 0;
        bool Layered = false;
        std::uint32_t Access = 0;
        std::uint32_t Format = 0;
    };
    static constexpr int ImageUnits = 8;
    std::array<TImageBinding, ImageUnits> FImages{};
    // Switch ASwitch is known when bit ASwitch of FSwitchesKnown is set, on when that of FSwitchesOn is.
    std::uint32_t FSwitchesKnown = 0;
    std::uint32_t FSwitchesOn = 0;
    std::uint32_t FDepthFunc = Unknown;
    std::int8_t FDepthMask = -1;
    std::int8_t FColorMask = -1;
    // Programs that leave some of the masked draw buffers unwritten, with the outputs they write.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FProgramOutputs;
    // The outputs the current program writes, and the draw buffers masked for it now (while the
    // tracker does not know, all of them may be).
    std::uint32_t FWrittenOutputs = AllOutputs;
    std::uint32_t FMaskedOutputs = AllOutputs;
    std::array<std::uint32_t, 3> FStencilFunc{};
    bool FStencilFuncKnown = false;
    std::array<std::uint32_t, 3> FStencilOp{};
    bool FStencilOpKnown = false;
    std::uint32_t FFrontFace = Unknown;
    std::uint32_t FCullFace = Unknown;
    // Draw buffers whose blend switch is known, which of them are on, whose functions are known.
    std::uint32_t FBlendKnown = 0;
    std::uint32_t FBlendOn = 0;
    std::uint32_t FFunctionsKnown = 0;
    std::array<TBlendSetting, 32> FFunctions{};
    // Arrays whose switch is known, and which of them are on.
    std::uint32_t FAttributesKnown = 0;
    std::uint32_t FAttributesOn = 0;
};

TGLStateTracker& GLState() noexcept;

} // namespace zorvane
