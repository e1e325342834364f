/*
 * Keeps one process-wide record of what the GL driver offers and answers it by reference. The
 * first capture needs a current GL context: it queries limits and extensions, tries each listed
 * quirk on the driver, stores the result, then asks for parallel shader compiles and logs the
 * record. Later captures skip all that and only derive the draw buffer limit again. The log text
 * is built from whatever record is passed in, not from the shared one.
 */
#include "Zorvane.Context.Capabilities.OpenGL.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace zorvane {

namespace {

// A function-local static is built on first use, so the record can be asked for before any capture
// and its reference stays valid afterwards.
TGLCapabilities& Record() noexcept
{
    static TGLCapabilities record;
    return record;
}

std::int32_t Integer(GLenum AName)
{
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// Reads one known texel through glGetnTexImage into memory that holds something else.
bool GetnTexImageWritesNothing()
{
    // epoxy answers 10 * major + minor, so 45 means GL 4.5, where glGetnTexImage became core.
    // Older contexts never reach the call.
    if (epoxy_gl_version() < 45)
        return false;
    // The probe changes the caller's texture binding, pack buffer and pack alignment, so all three
    // are kept here and put back before it returns.
    GLint previous = 0, pack = 0, alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    const TGLTexture texture = TGLTexture::Create();
    glBindTexture(GL_TEXTURE_2D, texture.Name());
    const std::uint32_t texel = 0x11223344;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    // With a pack buffer bound, GL would take &read as an offset into that buffer instead of an
    // address.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Must differ from texel: if the driver writes nothing, read stays 0, 0 != 0x11223344 holds
    // and the quirk is reported.
    std::uint32_t read = 0;
    glGetnTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof read, &read);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return read != texel;
}

// A quirk without a case here counts as not shown, so a new TGLQuirk needs its own probe and case.
bool Shows(TGLQuirk AQuirk)
{
    switch (AQuirk) {
    case TGLQuirk::GetnTexImageWritesNothing: return GetnTexImageWritesNothing();
    }
    return false;
}

// EXT is asked for first, so a driver with both extensions answers 2000, not 1000.
std::int32_t DirectStateAccessKind()
{
    TExtensions* registry = ExtensionRegistry();
    if (registry->GetExtension("GL_EXT_direct_state_access"))
        return DirectStateAccessEXT;
    if (registry->GetExtension("GL_ARB_direct_state_access"))
        return DirectStateAccessARB;
    return DirectStateAccessNone;
}

std::string_view DirectStateAccessName(std::int32_t AKind)
{
    switch (AKind) {
    case DirectStateAccessEXT: return "EXT";
    case DirectStateAccessARB: return "ARB";
    default: return "none";
    }
}

} // namespace

const TGLCapabilities& GLCapabilities() noexcept
{
    return Record();
}

void CaptureGLCapabilities()
{
    TGLCapabilities& record = Record();
    if (!record.Known) {
        // Filled aside and assigned whole, so an exception during the queries leaves the shared
        // record not Known and the next call starts over.
        TGLCapabilities read;
        read.Known = true;
        read.MajorVersion = Integer(GL_MAJOR_VERSION);
        read.MinorVersion = Integer(GL_MINOR_VERSION);
        read.MaxTextureSize = Integer(GL_MAX_TEXTURE_SIZE);
        read.MaxTexture3DSize = Integer(GL_MAX_3D_TEXTURE_SIZE);
        read.TextureUnitCount = Integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
        read.MaxTextureImageUnits = Integer(GL_MAX_TEXTURE_IMAGE_UNITS);
        read.MaxVertexUniformBlocks = Integer(GL_MAX_VERTEX_UNIFORM_BLOCKS);
        read.MaxFragmentUniformBlocks = Integer(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
        read.MaxUniformBlockSize = Integer(GL_MAX_UNIFORM_BLOCK_SIZE);
        read.MaxDrawBuffers = Integer(GL_MAX_DRAW_BUFFERS);
        read.MaxColorAttachments = Integer(GL_MAX_COLOR_ATTACHMENTS);
        read.MaxVertexAttributes = Integer(GL_MAX_VERTEX_ATTRIBS);
        read.DirectStateAccess = DirectStateAccessKind();
        read.ClearTexture = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_clear_texture");
        for (const TGLQuirkInfo& quirk : GLQuirks)
            if (Shows(quirk.Quirk))
                read.Quirks |= 1u << static_cast<unsigned>(quirk.Quirk);
        record = read;
        // Shader compiles may run on the driver's threads: the engine starts a program's
        // compiles before it asks for any of their results.
        if (epoxy_has_gl_extension("GL_KHR_parallel_shader_compile"))
            glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
        else if (epoxy_has_gl_extension("GL_ARB_parallel_shader_compile"))
            glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
        for (const std::string& line : GLCapabilityLines(record))
            fmx::Log::d(std::string_view(line));
    }
    // Outside the block above, so it runs on every call: a driver limit of 8 gives 8, one of 64
    // gives 32.
    MaxDrawBufferCount = std::min<std::int32_t>(record.MaxDrawBuffers, 32);
}

std::vector<std::string> GLCapabilityLines(const TGLCapabilities& ACapabilities)
{
    const TGLCapabilities& c = ACapabilities;
    std::vector<std::string> lines;
    lines.push_back(fmx::Format(
        "GL capabilities: version %d.%d, texture size %d (3D %d), texture units %d (fragment %d), uniform "
        "blocks %d vertex, %d fragment, %d bytes, draw buffers %d, colour attachments %d, vertex attributes %d, "
        "direct state access %s, clear texture %s",
        c.MajorVersion, c.MinorVersion, c.MaxTextureSize, c.MaxTexture3DSize, c.TextureUnitCount,
        c.MaxTextureImageUnits, c.MaxVertexUniformBlocks, c.MaxFragmentUniformBlocks, c.MaxUniformBlockSize,
        c.MaxDrawBuffers, c.MaxColorAttachments, c.MaxVertexAttributes, DirectStateAccessName(c.DirectStateAccess),
        c.ClearTexture ? "yes" : "no"));
    for (const TGLQuirkInfo& quirk : GLQuirks)
        if (c.Has(quirk.Quirk))
            lines.push_back(fmx::Format("GL quirk %s: %s (shown by %s)", quirk.Name, quirk.Reason, quirk.Test));
    return lines;
}

// Set this after the first capture, which replaces the whole record; later captures leave the
// value alone.
bool SetClearTextureCapability(bool AValue) noexcept
{
    return std::exchange(Record().ClearTexture, AValue);
}

} // namespace zorvane
