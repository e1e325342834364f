#include "Fmx.ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Runs ABody in a scope holding both guards, each appending its letter to ARan; answers the
// message that left the scope ("" when none did).
template <typename TBody>
std::string Guarded(std::string& ARan, TBody ABody)
{
    try {
        const fmx::TFinally always([&] { ARan += 'F'; });
        const fmx::TOnFailure onFailure([&] { ARan += 'O'; });
        ABody();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(ScopeGuardTest, FinallyAlwaysRunsOnFailureOnlyWhenTheScopeRaises)
{
    std::string ran;
    EXPECT_EQ(Guarded(ran, [] {}), "");
    EXPECT_EQ(ran, "F");

    ran.clear();
    EXPECT_EQ(Guarded(ran, [] { throw std::runtime_error("body"); }), "body");
    EXPECT_EQ(ran, "OF") << "the guards run in reverse order of their making";
}

// The state of unwinding is taken when a guard is made: a guard made in a handler or in a
// destructor that runs while an exception is under way sees only what happens in its own scope.
TEST(ScopeGuardTest, AGuardMadeWhileAnExceptionIsUnderWayJudgesItsOwnScope)
{
    std::string ran;
    try {
        throw std::runtime_error("outer");
    } catch (const std::exception&) {
        EXPECT_EQ(Guarded(ran, [] {}), "");
    }
    EXPECT_EQ(ran, "F");

    struct TCleansUp {
        std::string& Ran;
        ~TCleansUp()
        {
            Guarded(Ran, [] {});
        }
    };
    ran.clear();
    try {
        TCleansUp cleansUp{ran};
        throw std::runtime_error("outer");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(ran, "F") << "unwinding an outer scope is no failure of the guard's own";
}

// A failing clean-up on a normal exit is the scope's failure; while another failure leaves the
// scope, that first one is what the caller sees.
TEST(ScopeGuardTest, AFailingActionRaisesUnlessAnotherFailureIsLeaving)
{
    const auto failing = [](bool ABodyRaises) {
        try {
            const fmx::TFinally always([] { throw std::runtime_error("clean-up"); });
            if (ABodyRaises)
                throw std::runtime_error("body");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(failing(false), "clean-up");
    EXPECT_EQ(failing(true), "body");

    std::string message;
    try {
        const fmx::TOnFailure onFailure([] { throw std::runtime_error("undo"); });
        throw std::runtime_error("body");
    } catch (const std::exception& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "body");
}

} // namespace
