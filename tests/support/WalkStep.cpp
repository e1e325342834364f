/*
 * Keeps a stack of step names for the walks under way and, in sanitized builds, prints it to
 * stderr when the sanitizer ends the process. Constructors push, destructors cut back, and the
 * death callback reads the same list.
 */
#include "WalkStep.h"

#include <cstdio>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define ZV_WALK_STEP_SANITIZED 1
#endif

namespace zvtest {

namespace {

// Main thread only: the walks run there.
std::vector<std::string>& Steps()
{
    static std::vector<std::string> steps;
    return steps;
}

#ifdef ZV_WALK_STEP_SANITIZED
void ReportStep()
{
    const std::string step = TWalkStep::Current();
    if (!step.empty())
        std::fprintf(stderr, "\nThe sanitizer stopped the walk at: %s\n", step.c_str());
}
#endif

} // namespace

TWalkStep::TWalkStep(std::string AWhat) : FDepth(Steps().size())
{
#ifdef ZV_WALK_STEP_SANITIZED
    static const bool registered = [] {
        __sanitizer_set_death_callback(ReportStep);
        return true;
    }();
    (void)registered;
#endif
    Steps().push_back(std::move(AWhat));
}

TWalkStep::~TWalkStep()
{
    // Cuts back to the depth found at construction: with "a" and "b" open, b's depth is 1, which
    // leaves "a".
    Steps().resize(FDepth);
}

std::string TWalkStep::Current()
{
    std::string text;
    for (const std::string& step : Steps())
        text += (text.empty() ? "" : ": ") + step;
    return text;
}

} // namespace zvtest
