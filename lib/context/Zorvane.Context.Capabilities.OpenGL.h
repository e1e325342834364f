#pragma once
// What the process's GL context offers and where its driver departs from the GL
// specification, read once when the context is made (CaptureGLCapabilities) and written to the
// debug log then. The backend answers its limit queries from here instead of asking the
// driver on every call.
//
// Each driver quirk has a name, the reason the engine works around it, and the test that shows
// it; CaptureGLCapabilities tries each on the driver.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// The direct-state-access kinds PlatformDirectStateAccess answers.
inline constexpr std::int32_t DirectStateAccessEXT = 2000;
inline constexpr std::int32_t DirectStateAccessARB = 1000;
inline constexpr std::int32_t DirectStateAccessNone = 1;

enum class TGLQuirk : std::uint8_t {
    // glGetnTexImage leaves the destination untouched.
    GetnTexImageWritesNothing,
};
inline constexpr int GLQuirkCount = 1;

struct TGLQuirkInfo {
    TGLQuirk Quirk;
    std::string_view Name;
    std::string_view Reason;
    std::string_view Test;
};

// Every quirk the engine knows, in the order of TGLQuirk.
inline constexpr std::array<TGLQuirkInfo, GLQuirkCount> GLQuirks = {{
    {TGLQuirk::GetnTexImageWritesNothing, "GetnTexImageWritesNothing",
     "glGetnTexImage writes nothing on Mesa's compatibility profile: textures are read back with "
     "glGetTextureImage, which is told the room it has as well",
     "CapabilitiesGLTest.TextureReadBackQuirk"},
}};

struct TGLCapabilities {
    // False until a GL context was captured; every number is 0 then.
    bool Known = false;
    std::int32_t MajorVersion = 0;
    std::int32_t MinorVersion = 0;
    std::int32_t MaxTextureSize = 0;
    std::int32_t MaxTexture3DSize = 0;
    // Texture units of all stages together, and of the fragment stage.
    std::int32_t TextureUnitCount = 0;
    std::int32_t MaxTextureImageUnits = 0;
    std::int32_t MaxVertexUniformBlocks = 0;
    std::int32_t MaxFragmentUniformBlocks = 0;
    std::int32_t MaxUniformBlockSize = 0;
    std::int32_t MaxDrawBuffers = 0;
    std::int32_t MaxColorAttachments = 0;
    std::int32_t MaxVertexAttributes = 0;
    // DirectStateAccessEXT, DirectStateAccessARB or DirectStateAccessNone.
    std::int32_t DirectStateAccess = DirectStateAccessNone;
    // glClearTexImage is there (GL 4.4 or ARB_clear_texture).
    bool ClearTexture = false;
    // One bit per TGLQuirk the driver shows.
    std::uint32_t Quirks = 0;

    bool Has(TGLQuirk AQuirk) const noexcept { return (Quirks >> static_cast<unsigned>(AQuirk)) & 1u; }
};

// The record of the process's GL context (not Known before the first capture).
const TGLCapabilities& GLCapabilities() noexcept;

// Reads the record from the GL context current on this thread, the first time it is called in
// the process (and logs it then), and sets what the engine derives from it (MaxDrawBufferCount).
void CaptureGLCapabilities();

// The record as the capture logs it: one line, then one per quirk the driver shows.
std::vector<std::string> GLCapabilityLines(const TGLCapabilities& ACapabilities);

// Lets tests take the other path of a capability; answers the previous value.
bool SetClearTextureCapability(bool AValue) noexcept;

} // namespace zorvane
