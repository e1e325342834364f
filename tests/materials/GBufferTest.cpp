// The fragment generator declares the G-buffer table's outputs: each at its location and of its
// type, the DEFERRED rows only in programs with that define.

#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.GBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace zorvane;

namespace {

TEST(GBufferTest, FragmentProgramsDeclareEachOutputAtItsLocation)
{
    for (const bool deferred : {false, true}) {
        auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
        if (deferred)
            fragment->AddDefine("DEFERRED");
        const std::string text = fragment->Text();
        for (const TGBufferOutput& output : GBufferOutputs()) {
            const std::string line = GBufferDeclaration(output);
            EXPECT_EQ(text.find(line) != std::string::npos, deferred || !output.Deferred)
                << line << (deferred ? " with DEFERRED" : "");
        }
    }
}

} // namespace
