// The per-test limit of the test programs (tests/support/HangWatch.h) on tests that hang where
// the test's own body does not run: in a death-test child (fork or a fresh start), in a child the
// test forks and waits for, beside an orphan that holds the output open, in a suite's
// SetUpTestSuite and in a global environment's SetUp. The hanging cases are this program's own,
// idle unless ZV_TEST_HANG_VICTIM names what should hang; the test runs them with a limit of a
// few seconds and expects each run to end, naming what hung, in what ctest would show, with none
// of its processes left.

#include "ChildProcess.h"
#include "HangWatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Hangs(const std::string& AWhere)
{
    const char* victim = std::getenv("ZV_TEST_HANG_VICTIM");
    return victim != nullptr && AWhere == victim;
}

// Notes the calling process in the file the test reads ($ZV_TEST_HANG_PIDS), then waits for ever
// in a session of its own, as a server would: out of reach of a kill of the run's process group,
// only the watch ends it.
[[noreturn]] void HangForever()
{
    ::setsid();
    if (const char* path = std::getenv("ZV_TEST_HANG_PIDS")) {
        const std::string line = std::to_string(::getpid()) + "\n";
        const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
        ::close(file);
    }
    for (;;)
        ::pause();
}

// Forks a child that does ABody and waits for it.
template <typename TBody>
void ForkAndWait(TBody ABody)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ABody();
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

class THangingEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (Hangs("environment"))
            HangForever();
    }
};

[[maybe_unused]] ::testing::Environment* const SEnvironment =
    ::testing::AddGlobalTestEnvironment(new THangingEnvironment);

class HangVictim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Hangs("test"))
            GTEST_SKIP() << "hangs only when HangWatch.* runs it";
    }
};

TEST_F(HangVictim, InAForkedDeathTestChild)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(HangForever(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HangVictim, InAProcessOfItsOwn)
{
    zvtest::RunInOwnProcess([] { HangForever(); });
}

TEST_F(HangVictim, InAChildItWaitsFor)
{
    ForkAndWait([] { HangForever(); });
}

// The child leaves a grandchild behind and ends; the grandchild, an orphan, holds standard output
// and error open while the test itself hangs.
TEST_F(HangVictim, BesideAnOrphan)
{
    ForkAndWait([] {
        if (::fork() == 0)
            HangForever();
    });
    HangForever();
}

class HangVictimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (Hangs("suite"))
            HangForever();
    }
};

TEST_F(HangVictimSuite, Runs)
{
    SUCCEED();
}

bool Alive(pid_t APid)
{
    std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Looks every tenth of a second until the condition holds; false after the answer limit.
bool LookUntil(const std::function<bool()>& ADone)
{
    return zvtest::StepUntil(ADone, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

struct THangCase {
    const char* Filter;
    const char* Victim;
    const char* Named; // what the report names
};

TEST(HangWatch, AHangAnywhereInATestIsNamedWithinTheLimitAndLeavesNoProcess)
{
    const THangCase cases[] = {
        {"HangVictim.InAForkedDeathTestChild", "test", "HangVictim.InAForkedDeathTestChild"},
        {"HangVictim.InAProcessOfItsOwn", "test", "HangVictim.InAProcessOfItsOwn"},
        {"HangVictim.InAChildItWaitsFor", "test", "HangVictim.InAChildItWaitsFor"},
        {"HangVictim.BesideAnOrphan", "test", "HangVictim.BesideAnOrphan"},
        {"HangVictimSuite.*", "suite", "HangVictimSuite.SetUpTestSuite"},
        {"HangVictimSuite.*", "environment", "the global test environments' SetUp"},
    };
    constexpr std::chrono::seconds runLimit(150);
    zvtest::AllowTestToRun(runLimit + std::chrono::seconds(30));
    const std::filesystem::path folder = zvtest::OutputFolder("hang-watch") / std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // All at once: each waits out its limit, then names its hang.
    std::vector<std::unique_ptr<zvtest::TProcessRun>> runs;
    for (const THangCase& hang : cases) {
        const std::string name = std::to_string(runs.size());
        std::filesystem::remove(folder / (name + ".pids"));
        runs.push_back(std::make_unique<zvtest::TProcessRun>(
            folder / (name + ".log"),
            std::vector<std::string>{"/proc/" + std::to_string(::getpid()) + "/exe",
                                     std::string("--gtest_filter=") + hang.Filter},
            zvtest::TEnvironment{{"GTEST_TOTAL_SHARDS", std::nullopt},
                                 {"GTEST_SHARD_INDEX", std::nullopt},
                                 {"ZV_TEST_HANG_SECONDS", "3"},
                                 {"ZV_TEST_HANG_VICTIM", hang.Victim},
                                 {"ZV_TEST_HANG_PIDS", (folder / (name + ".pids")).string()}}));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const THangCase& hang = cases[i];
        zvtest::TProcessRun& run = *runs[i];
        SCOPED_TRACE(std::string(hang.Filter) + " hanging in " + hang.Victim);
        ASSERT_TRUE(run.Started());
        const int status = run.Wait(runLimit);
        const std::string log = run.Log();
        if (!run.Ended()) {
            run.Kill();
            ADD_FAILURE() << "the hanging run did not end in " << runLimit.count() << " s; its output:\n" << log;
            continue;
        }
        EXPECT_EQ(status, 1) << log;
        const std::string named = std::string("*** HANG: ") + hang.Named;
        EXPECT_NE(log.find(named + " has run for "), std::string::npos) << log;
        EXPECT_NE(log.find(named + " did not finish in "), std::string::npos) << log;
        std::ifstream pids(folder / (std::to_string(i) + ".pids"));
        int noted = 0;
        for (pid_t pid = 0; pids >> pid; ++noted) {
            // A process killed as the run ended may take a moment to go.
            EXPECT_TRUE(LookUntil([pid] { return !Alive(pid); }))
                << "process " << pid << " of the run was left behind\n"
                << log;
        }
        EXPECT_GT(noted, 0) << "nothing hung\n" << log;
    }
}

// A test program killed from outside (ctest at its own time limit) while a death-test child of a
// test runs: the child goes with it, rather than run on holding ctest's output open.
TEST(HangWatch, ADeathTestChildEndsWithItsProgramKilledFromOutside)
{
    const std::filesystem::path folder = zvtest::OutputFolder("hang-watch") / std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::filesystem::path pids = folder / "killed.pids";
    std::filesystem::remove(pids);
    zvtest::TProcessRun run(
        folder / "killed.log",
        {"/proc/" + std::to_string(::getpid()) + "/exe", "--gtest_filter=HangVictim.InAProcessOfItsOwn"},
        {{"GTEST_TOTAL_SHARDS", std::nullopt},
         {"GTEST_SHARD_INDEX", std::nullopt},
         {"ZV_TEST_HANG_SECONDS", "0"},
         {"ZV_TEST_HANG_VICTIM", "test"},
         {"ZV_TEST_HANG_PIDS", pids.string()}});
    ASSERT_TRUE(run.Started());
    pid_t child = 0;
    ASSERT_TRUE(LookUntil([&] { return bool(std::ifstream(pids) >> child); }) && child > 0)
        << "the death-test child never started\n"
        << run.Log();
    run.Send(SIGKILL);
    EXPECT_EQ(run.Wait(zvtest::AnswerLimit()), -1);
    const bool left = !LookUntil([child] { return !Alive(child); });
    if (left)
        ::kill(child, SIGKILL);
    EXPECT_FALSE(left) << "the death-test child " << child << " outlived its program";
}

} // namespace
