#pragma once
// The message of the framework error a call raises, for tables of (call, expected message) rows:
//
//   EXPECT_EQ(zvtest::Raised([&] { def.FromJSON(&model, object); }), "failed to load ...");
//
// A call that raises nothing gives "(nothing raised)"; an error of another class than the one
// asked for gives its class name and message, so a wrong class never passes as the right text.

#include <functional>
#include <string>
#include <type_traits>

#include "Fmx.Exceptions.h"

namespace zvtest {

template <typename TError = fmx::Exception>
std::string Raised(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const fmx::Exception& e) {
        if constexpr (std::is_same_v<TError, fmx::Exception>)
            return e.Message();
        else if (dynamic_cast<const TError*>(&e))
            return e.Message();
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "(nothing raised)";
}

} // namespace zvtest
