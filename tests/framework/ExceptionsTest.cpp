/*
 * Throws framework exceptions, some directly and some through the helpers Abort and RaiseOSError,
 * and catches them by a base type to check the class name, message, ancestry and system error code
 * they carry.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "Fmx.Exceptions.h"

namespace {

FMX_DECLARE_EXCEPTION(ETestError, fmx::EConvertError);

TEST(Exceptions, ClassNameAndMessageThroughTheRoot)
{
    struct Case {
        std::function<void()> Raise;
        const char* ClassName;
        const char* Message;
    };
    const Case cases[] = {
        {[] { fmx::Abort(); }, "EAbort", "Operation aborted"},
        {[] { throw fmx::EAbstractError(); }, "EAbstractError", "Abstract Error"},
        {[] { throw fmx::EContext3DException("no context"); }, "EContext3DException", "no context"},
        {[] { throw fmx::EInvalidCast(fmx::SInvalidCast); }, "EInvalidCast", "Invalid class typecast"},
        {[] { throw ETestError("declared in one line"); }, "ETestError", "declared in one line"},
    };
    for (const Case& c : cases) {
        try {
            c.Raise();
            // FAIL returns from the test, so the first entry that does not throw ends the loop and
            // is named in the report.
            FAIL() << c.ClassName;
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.ClassName(), c.ClassName);
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(Exceptions, DeclaredSubclassKeepsItsBase)
{
    EXPECT_THROW(throw ETestError("x"), fmx::EConvertError);
}

TEST(Exceptions, OSErrorCarriesCodeAndSystemText)
{
    try {
        fmx::RaiseOSError(ENOENT);
        FAIL();
    } catch (const fmx::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // ENOENT is 2 on Linux, so the message must show the number in decimal beside the system's
        // own text.
        EXPECT_NE(e.Message().find("Code: 2."), std::string::npos);
        EXPECT_NE(e.Message().find(fmx::SysErrorMessage(ENOENT)), std::string::npos);
    }
}

} // namespace
