/*
 * Tests put defines on a pair of builders, have the fixture link the two texts, then fill the
 * uniform block, draw into a float framebuffer and read pixels back. The samplers are worked out
 * from the defines at the moment of linking, so the defines must be complete by then. Block values
 * are staged in ordinary memory and reach GL only when the block is bound, so a value written
 * later needs another bind. The target, the block and the cached programs hold GL objects, which
 * need a current context both when they are made and when they are freed.
 */
#pragma once
// GL tests of the generated programs: the two builders as a material sets them up, linking
// through the program cache with the compile log in the failure, the "ShaderData" block filled
// by the offsets Mesa reports, and a float target to draw into and read back.

#include "EngineGLFixture.h"
#include "LogCapture.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"
#include "Zorvane.Material.Default.Programs.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {

// A material's two builders. Every build of a material adds CLIPPINGPLANE to both.
struct TProgramBuilders {
    std::unique_ptr<zorvane::TZorvaneGLSLVertexShader> Vertex =
        zorvane::TZorvaneNodeBuilder::Create<zorvane::TZorvaneGLSLVertexShader>(nullptr);
    std::unique_ptr<zorvane::TZorvaneGLSLFragmentShader> Fragment =
        zorvane::TZorvaneNodeBuilder::Create<zorvane::TZorvaneGLSLFragmentShader>(nullptr);

    TProgramBuilders() { Both({"CLIPPINGPLANE"}); }

    // Varyings are why most features go to both stages: the struct the vertex text writes has to
    // match the one the fragment text reads, or the link fails.
    void Both(std::initializer_list<std::string> ADefines)
    {
        for (const std::string& define : ADefines) {
            Vertex->AddDefine(define);
            Fragment->AddDefine(define);
        }
    }
    // Leaves the vertex text as it is, so a define passed here must not change the varyings.
    void FragmentOnly(std::initializer_list<std::string> ADefines)
    {
        for (const std::string& define : ADefines)
            Fragment->AddDefine(define);
    }
    void RemoveFromBoth(std::initializer_list<std::string> ADefines)
    {
        for (const std::string& define : ADefines) {
            Vertex->RemoveDefine(define);
            Fragment->RemoveDefine(define);
        }
    }

    // The samplers of the texture slots a material offers for the defines it holds.
    void DefaultSamplers()
    {
        using zorvane::TZorvaneTextureKind;
        // The lists start empty on each call, so a slot whose define has since been removed is not
        // handed over again.
        std::vector<zorvane::TZorvaneGLSLSampler> vertex, fragment;
        if (Vertex->Defined("DISPLACEMENT"))
            vertex.push_back({"DisplacementMapTexture"});
        // The order of this table, not the order of the defines, sets the order of the samplers:
        // NORMALMAP added before USE_TEXTURE0 still gives Texture0 first.
        const std::pair<const char*, const char*> slots[] = {{"USE_TEXTURE0", "Texture0"},
                                                             {"NORMALMAP", "NormalMapTexture"},
                                                             {"DEPTH", "DepthTexture"},
                                                             {"REFLECTION", "ReflectionTexture"},
                                                             {"REFRACTION", "RefractionTexture"},
                                                             {"SPECULARMAP", "SpecularMapTexture"},
                                                             {"POM", "POMTexture"},
                                                             {"PBR_TEX_METALLIC", "MetalnessTexture"},
                                                             {"PBR_TEX_ROUGHNESS", "RoughnessTexture"},
                                                             {"PBR_TEX_AO", "AmbientOcclusionTexture"},
                                                             {"PBR_TEX_EMISSIVE", "EmissiveTexture"}};
        for (const auto& [define, slot] : slots)
            if (Fragment->Defined(define))
                fragment.push_back({slot});
        // SPECULARMAP has already listed this slot above, so the second condition keeps it from
        // being listed twice.
        if (Fragment->Defined("SpecularMapTexture") && !Fragment->Defined("SPECULARMAP"))
            fragment.push_back({"SpecularMapTexture"});
        // A cube map is looked up by direction, so this slot cannot keep the kind the other slots
        // get by default.
        if (Fragment->Defined("ENVIRONMENT"))
            fragment.push_back({"EnvironmentTexture", TZorvaneTextureKind::CubeMap});
        // SHADOW brings in all eight maps, 0 to 7, whatever the number of lights.
        if (Fragment->Defined("SHADOW"))
            for (int i = 0; i < 8; ++i)
                fragment.push_back({"ShadowMapTexture" + std::to_string(i)});
        zorvane::SetGLSLSamplers(*Vertex, vertex);
        zorvane::SetGLSLSamplers(*Fragment, fragment);
    }
};

// A float colour target (RGBA32F) bound while the object lives.
class TFloatTarget {
public:
    // Leaves the framebuffer bound for drawing and reading, with the viewport set to its size, so
    // a test can draw at once.
    TFloatTarget(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight)
    {
        glGenTextures(1, &FTexture);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        // Float storage neither clamps nor rounds to 8 bits, so a shader result of 2.5 reads back
        // as 2.5.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, AWidth, AHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &FFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
        glViewport(0, 0, AWidth, AHeight);
    }
    ~TFloatTarget()
    {
        // Goes back to the default framebuffer, not to the one bound before, so an outer target
        // would have to be bound again by hand.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &FFramebuffer);
        glDeleteTextures(1, &FTexture);
    }
    TFloatTarget(const TFloatTarget&) = delete;
    TFloatTarget& operator=(const TFloatTarget&) = delete;

    void Clear() const
    {
        // Alpha is cleared to 0 as well, so a pixel that no fragment reached reads back as four
        // zeros.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // One pixel (x, y from GL's bottom left).
    std::array<float, 4> Pixel(int AX, int AY) const
    {
        // Reads from whichever framebuffer is bound at the time, so this target must still be the
        // bound one.
        std::array<float, 4> pixel{};
        glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        return pixel;
    }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    int FWidth;
    int FHeight;
    GLuint FTexture = 0;
    GLuint FFramebuffer = 0;
};

// The "ShaderData" record of a linked program, written by member name at the offsets the
// driver reports, and bound at binding 0.
class TShaderDataBlock {
public:
    static constexpr std::size_t Size = 6352;

    // The bytes start at zero, so a member that is not written reads as 0 in the shader. The
    // program is not owned and must stay alive while members are written by name.
    explicit TShaderDataBlock(GLuint AProgram) : FProgram(AProgram), FBytes(Size) { glGenBuffers(1, &FBuffer); }
    ~TShaderDataBlock() { glDeleteBuffers(1, &FBuffer); }
    TShaderDataBlock(const TShaderDataBlock&) = delete;
    TShaderDataBlock& operator=(const TShaderDataBlock&) = delete;

    // The member's offset in the block; -1 when the program has no such member.
    static GLint Offset(GLuint AProgram, const std::string& AName)
    {
        const GLchar* name = AName.c_str();
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(AProgram, 1, &name, &index);
        if (index == GL_INVALID_INDEX)
            return -1;
        // GL also reports -1 for a uniform that lies outside any block, so such a name counts as
        // missing too.
        GLint offset = -1;
        glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
        return offset;
    }

    // The values are copied as they lie, 4 bytes each. That suits a vector or a mat4 given column
    // by column, but std140 spaces the elements of a float array 16 bytes apart, so those need a
    // call each.
    void Floats(const std::string& AName, std::initializer_list<float> AValues)
    {
        Write(AName, AValues.begin(), AValues.size() * 4);
    }
    void Int(const std::string& AName, std::int32_t AValue) { Write(AName, &AValue, 4); }
    void Identity(const std::string& AName) { Floats(AName, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
    // Uploads the record and binds it at binding 0.
    void Bind() const
    {
        glBindBuffer(GL_UNIFORM_BUFFER, FBuffer);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(Size), FBytes.data(), GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBuffer);
    }

private:
    void Write(const std::string& AName, const void* AData, std::size_t ASize)
    {
        const GLint offset = Offset(FProgram, AName);
        // This check has to come first: an offset of -1 wraps when cast, and -1 + 4 gives 3, which
        // the size check would accept. A failed check leaves only this function, so nothing is
        // copied and the test runs on, marked as failed.
        ASSERT_GE(offset, 0) << AName;
        ASSERT_LE(static_cast<std::size_t>(offset) + ASize, Size) << AName;
        std::memcpy(FBytes.data() + offset, AData, ASize);
    }

    GLuint FProgram;
    GLuint FBuffer = 0;
    std::vector<std::uint8_t> FBytes;
};

class GeneratedProgramGLTest : public EngineGLTest {
protected:
    void TearDown() override
    {
        // The cache is static and outlives the test, so it is emptied here, before the base class
        // tears down, while its programs can still be deleted.
        zorvane::TZorvaneGLSLProgramCache::Clear();
        EngineGLTest::TearDown();
    }

    // Links the builders' texts through the cache; a failure names the driver's report.
    zorvane::TShaderProgram* Link(TProgramBuilders& ABuilders)
    {
        ABuilders.DefaultSamplers();
        // Capture starts before the programs are acquired, so that messages from compiling and
        // from linking both land in it.
        TLogCapture log;
        try {
            zorvane::TShaderProgram* program = zorvane::TZorvaneGLSLProgramCache::Link(
                zorvane::TZorvaneGLSLProgramCache::Acquire(*ABuilders.Vertex, *ABuilders.Fragment));
            // This records a failure without returning, so the log is still searched and the
            // caller receives the null pointer.
            if (!program)
                ADD_FAILURE() << "no program";
            // A build that throws nothing may still have logged trouble. The search respects case,
            // and the program is returned even when a line matches.
            for (const std::string& line : log.Lines())
                if (line.find("Exception") != std::string::npos || line.find("error") != std::string::npos)
                    ADD_FAILURE() << line;
            return program;
        } catch (const std::exception& error) {
            // After a throw the whole log is reported, since the useful line need not contain
            // either of the words searched for above.
            std::string report;
            for (const std::string& line : log.Lines())
                report += line + "\n";
            ADD_FAILURE() << error.what() << "\n" << report;
            // GL errors left queued by the failed build would otherwise turn up at a later check
            // and point at the wrong call.
            DrainGLErrors();
            return nullptr;
        }
    }
};

} // namespace zvtest
