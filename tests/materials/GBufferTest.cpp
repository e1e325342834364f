// The G-buffer table holds the generated programs' outputs and the composite renderers' targets
// together: output location n writes draw buffer n, and a frame buffer's draw buffers are its
// colour targets in ordinal order.

#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.GBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace zorvane;

namespace {

std::string GLSLType(TZorvaneShaderNodeVariableType AType)
{
    switch (AType) {
    case TZorvaneShaderNodeVariableType::stFloat: return "float";
    case TZorvaneShaderNodeVariableType::stVec3: return "vec3";
    case TZorvaneShaderNodeVariableType::stVec4: return "vec4";
    default: return "?";
    }
}

TEST(GBufferTest, FragmentProgramsDeclareEachOutputAtItsLocation)
{
    for (const bool deferred : {false, true}) {
        auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
        if (deferred)
            fragment->AddDefine("DEFERRED");
        const std::string text = fragment->Text();
        for (const TGBufferOutput& output : GBufferOutputs()) {
            const std::string line = "layout (location = " + std::to_string(output.Location) + ") out " +
                                     GLSLType(output.Type) + " " + std::string(output.Name) + ";";
            EXPECT_EQ(text.find(line) != std::string::npos, deferred || !output.Deferred)
                << line << (deferred ? " with DEFERRED" : "");
        }
    }
}

TEST(GBufferTest, EachLocationIsTheDrawBufferOfItsTarget)
{
    // The attached targets, in ordinal order, are draw buffers 0, 1, ...
    const TRenderTargets attached = GBufferTargets();
    std::int32_t drawBuffer = 0;
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!attached.Contains(target))
            continue;
        ASSERT_TRUE(IsColorRenderTarget(target));
        const TGBufferOutput* owner = nullptr;
        for (const TGBufferOutput& output : GBufferOutputs())
            if (output.Target == target)
                owner = &output;
        ASSERT_NE(owner, nullptr) << "target " << i;
        EXPECT_FALSE(owner->Deferred) << owner->Name;
        EXPECT_EQ(owner->Location, drawBuffer++) << owner->Name;
    }
    EXPECT_EQ(drawBuffer, 5) << "albedo, alpha, position, normals, emissive";

    // Each output's target is the colour attachment of its number (GL_COLOR_ATTACHMENT0 + n).
    for (const TGBufferOutput& output : GBufferOutputs()) {
        EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(output.Target), 0x8CE0u + output.Location) << output.Name;
        EXPECT_EQ(GBufferOutput(output.Slot).Name, output.Name);
    }
}

} // namespace
