// The capabilities record of the process's GL context: read once from the driver, logged
// once, and the quirks it finds shown on the driver itself.

#include "Zorvane.Context.Capabilities.OpenGL.h"

#include "EngineGLFixture.h"
#include "LogCapture.h"
#include "Zorvane.Context.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace zorvane;

namespace {

class CapabilitiesGLTest : public zvtest::EngineGLTest {};

TEST_F(CapabilitiesGLTest, RecordHoldsTheDriversLimitsAndIsLoggedOnce)
{
    const TGLCapabilities& record = GLCapabilities();
    ASSERT_TRUE(record.Known);
    const std::pair<std::int32_t, GLenum> limits[] = {
        {record.MaxTextureSize, GL_MAX_TEXTURE_SIZE},
        {record.MaxTexture3DSize, GL_MAX_3D_TEXTURE_SIZE},
        {record.TextureUnitCount, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS},
        {record.MaxTextureImageUnits, GL_MAX_TEXTURE_IMAGE_UNITS},
        {record.MaxVertexUniformBlocks, GL_MAX_VERTEX_UNIFORM_BLOCKS},
        {record.MaxFragmentUniformBlocks, GL_MAX_FRAGMENT_UNIFORM_BLOCKS},
        {record.MaxUniformBlockSize, GL_MAX_UNIFORM_BLOCK_SIZE},
        {record.MaxDrawBuffers, GL_MAX_DRAW_BUFFERS},
        {record.MaxColorAttachments, GL_MAX_COLOR_ATTACHMENTS},
        {record.MaxVertexAttributes, GL_MAX_VERTEX_ATTRIBS},
    };
    for (const auto& [value, name] : limits)
        EXPECT_EQ(value, Integer(name)) << "limit 0x" << std::hex << name;
    EXPECT_EQ(record.MajorVersion * 10 + record.MinorVersion, 45) << "llvmpipe's compatibility profile";
    EXPECT_EQ(record.DirectStateAccess, DirectStateAccessEXT);
    EXPECT_TRUE(record.ClearTexture);
    EXPECT_EQ(MaxDrawBufferCount, 8);
    // The class answers from the record.
    EXPECT_EQ(TZorvaneContext::MaxUniformBlockSize(), record.MaxUniformBlockSize);
    EXPECT_EQ(TZorvaneContext::MaxDrawBuffers(), record.MaxDrawBuffers);

    // Made once in the process: a later capture reads and logs nothing.
    zvtest::TLogCapture log;
    CaptureGLCapabilities();
    EXPECT_TRUE(log.Lines().empty());

    const std::vector<std::string> lines = GLCapabilityLines(record);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("GL capabilities: version 4.5, texture size ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", draw buffers 8, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", direct state access EXT, clear texture yes"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("GL quirk GetnTexImageWritesNothing: glGetnTexImage writes nothing on Mesa's "
                             "compatibility profile",
                             0),
              0u)
        << lines[1];
}

// The first quirk: on Mesa's compatibility profile glGetnTexImage leaves the destination as it
// was, where glGetTextureImage (what the engine reads back with) delivers the texels.
TEST_F(CapabilitiesGLTest, TextureReadBackQuirk)
{
    EXPECT_TRUE(GLCapabilities().Has(TGLQuirk::GetnTexImageWritesNothing));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::uint32_t texels[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    std::uint32_t read[4] = {};
    glGetnTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof read, read);
    EXPECT_EQ(std::memcmp(read, texels, sizeof read) != 0, GLCapabilities().Has(TGLQuirk::GetnTexImageWritesNothing));
    glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof read, read);
    EXPECT_EQ(std::memcmp(read, texels, sizeof read), 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

} // namespace
