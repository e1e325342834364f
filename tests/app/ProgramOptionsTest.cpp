#include "Zorvane3D.Program.h"

#include "Fmx.Exceptions.h"
#include "Raised.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(ProgramOptions, FramesAndScreenshot)
{
    const demo::TProgramOptions none = demo::ParseOptions({});
    EXPECT_EQ(none.Frames, 0);
    EXPECT_EQ(none.Screenshot, "");
    const demo::TProgramOptions both = demo::ParseOptions(Args{"--screenshot", "out.png", "--frames", "12"});
    EXPECT_EQ(both.Frames, 12);
    EXPECT_EQ(both.Screenshot, "out.png");
    EXPECT_FALSE(both.ReportShown);
    EXPECT_TRUE(demo::ParseOptions(Args{"--frames", "1", "--report-shown"}).ReportShown);
    EXPECT_TRUE(demo::ParseOptions(Args{"--help"}).Help);
}

TEST(ProgramOptions, BadArgumentsAreRefusedWithTheirReason)
{
    const struct {
        Args Arguments;
        const char* Message;
    } cases[] = {
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames needs a whole number above 0, not \"0\""},
        {{"--frames", "3x"}, "--frames needs a whole number above 0, not \"3x\""},
        {{"--frames", "99999999999"}, "--frames needs a whole number above 0, not \"99999999999\""},
        {{"--screenshot"}, "--screenshot needs a value"},
        {{"-x"}, "unknown option \"-x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zvtest::Raised<fmx::EArgumentException>([&] { demo::ParseOptions(c.Arguments); }), c.Message);
}

} // namespace
