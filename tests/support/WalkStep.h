#pragma once
// What a walk over many cases is doing at the moment, for the report that ends the program: a
// sanitizer stops the program at the first fault it finds, before gtest prints any SCOPED_TRACE,
// so the walk names its step here and the sanitizer's report is followed by that name.

#include <string>

namespace zvtest {

class TWalkStep {
public:
    // The step from now on, until the object goes (then the step before it again).
    explicit TWalkStep(std::string AWhat);
    ~TWalkStep();
    TWalkStep(const TWalkStep&) = delete;
    TWalkStep& operator=(const TWalkStep&) = delete;

    // The steps under way, the outermost first, joined by ": " (empty outside any walk).
    static std::string Current();

private:
    std::size_t FDepth;
};

} // namespace zvtest
