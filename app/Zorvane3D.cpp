// The program: one window showing the animated scene of its form.

#include "Zorvane3D.Program.h"

#include "Fmx.Exceptions.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        const demo::TProgramOptions options = demo::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.Help) {
            std::fputs(demo::SHelp, stdout);
            return 0;
        }
        if (options.CheckOptions) {
            // What a run checks before its first frame, so that a script can find a run's
            // mistakes without starting one.
            if (!options.Screenshot.empty())
                demo::CheckScreenshotFile(options.Screenshot);
            return 0;
        }
        return demo::Run(options);
    } catch (const fmx::EArgumentException& error) {
        std::fprintf(stderr, "zorvane3d: %s\n%s (--help describes the options)\n", error.Message().c_str(),
                     demo::SUsage);
        return 2;
    } catch (const fmx::Exception& error) {
        // The message names the problem; the class that carried it is no news to a user.
        std::fprintf(stderr, "zorvane3d: %s\n", error.Message().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorvane3d: %s\n", error.what());
    }
    return 1;
}
