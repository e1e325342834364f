#include "HangWatch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zvtest {

namespace {

using Clock = std::chrono::steady_clock;

struct TWatch {
    std::mutex Lock;
    std::string Test; // what runs (a test, a suite's or the environments' set-up); empty between
    std::string What; // what the stretch being watched waits for, if it said
    Clock::time_point Start;
    Clock::time_point Deadline = Clock::time_point::max();
};

TWatch& Watch()
{
    static TWatch* watch = new TWatch; // outlives every test and the watching thread
    return *watch;
}

// The program's standard error as it started (ctest's pipe), kept apart from descriptor 2,
// which gtest points at a file of its own while a death-test child runs.
int ReportFile = -1;
// Set once a hang is reported: the program is about to end with status 1.
std::atomic<bool> Reporting = false;

Clock::time_point DeadlineFrom(Clock::time_point AStart)
{
    return HangLimit().count() > 0 ? AStart + HangLimit() : Clock::time_point::max();
}

void Arm(std::string AName)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    watch.Test = std::move(AName);
    watch.What.clear();
    watch.Start = Clock::now();
    watch.Deadline = DeadlineFrom(watch.Start);
}

void Disarm()
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    watch.Test.clear();
    watch.Deadline = Clock::time_point::max();
}

// Each stretch of the run that calls test code is held to the limit: the environments' set-up
// and tear-down, a suite's SetUpTestSuite (between its start and its first test), each test, and
// what follows a suite's last test (its TearDownTestSuite).
class TListener : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { Arm("the global test environments' SetUp"); }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override { Disarm(); }
    void OnTestSuiteStart(const ::testing::TestSuite& ASuite) override
    {
        Arm(std::string(ASuite.name()) + ".SetUpTestSuite");
    }
    void OnTestStart(const ::testing::TestInfo& AInfo) override
    {
        Arm(std::string(AInfo.test_suite_name()) + "." + AInfo.name());
    }
    void OnTestEnd(const ::testing::TestInfo& AInfo) override
    {
        Arm(std::string(AInfo.test_suite_name()) + ".TearDownTestSuite");
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { Disarm(); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override
    {
        Arm("the global test environments' TearDown");
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override { Disarm(); }
};

// A file of /proc may go with its process between the open and the read (the read then fails
// with ESRCH): what was read so far is the answer, never an exception out of the watch.
std::string FileText(const std::string& APath)
{
    std::string text;
    const int file = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    ::close(file);
    return text;
}

std::string ExecutableOf(pid_t APid)
{
    char target[4096];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(APid) + "/exe").c_str(), target, sizeof target);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

struct TProcess {
    pid_t Pid = 0;
    pid_t Parent = 0;
    std::string Name;
};

// The living processes of the machine (zombies left out).
std::vector<TProcess> LivingProcesses()
{
    std::vector<TProcess> processes;
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr)
        return processes;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        // "pid (name) state parent ...": the name may hold spaces and parentheses.
        const std::string stat = FileText("/proc/" + std::string(entry->d_name) + "/stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X')
            continue;
        processes.push_back(
            {pid_t(pid), pid_t(std::atol(stat.c_str() + close + 4)), stat.substr(open + 1, close - open - 1)});
    }
    ::closedir(folder);
    return processes;
}

// The processes of this run but this one: whatever descends from it (an orphan among them: the
// program is its processes' subreaper).
std::vector<TProcess> ProcessesOfTheRun()
{
    const std::vector<TProcess> living = LivingProcesses();
    std::set<pid_t> ours{::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const TProcess& process : living)
            if (!ours.contains(process.Pid) && ours.contains(process.Parent)) {
                ours.insert(process.Pid);
                grew = true;
            }
    }
    std::vector<TProcess> result;
    for (const TProcess& process : living)
        if (process.Pid != ::getpid() && ours.contains(process.Pid))
            result.push_back(process);
    return result;
}

// Stops the run's other processes, again until no new one shows (a stopped process starts none),
// so that none ends, and no waiter of one wakes, before the program itself ends; answers them.
std::map<pid_t, std::string> StopProcessesOfTheRun()
{
    std::map<pid_t, std::string> stopped;
    for (int round = 0; round < 50; ++round) {
        bool fresh = false;
        for (const TProcess& process : ProcessesOfTheRun())
            if (stopped.emplace(process.Pid, process.Name).second) {
                ::kill(process.Pid, SIGSTOP);
                fresh = true;
            }
        if (!fresh)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return stopped;
}

// The debugger, where there is one, shows where each thread of the process waits; bounded, so
// that a debugger that hangs in turn cannot keep the run.
void PrintStacks(pid_t APid)
{
    const std::string command = "command -v gdb >/dev/null && timeout -k 5 60 gdb -p " + std::to_string(APid) +
                                " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    [[maybe_unused]] const int status = std::system(command.c_str());
}

[[noreturn]] void ReportHang(const std::string& ATest, const std::string& AWhat, std::chrono::seconds ARan)
{
    Reporting = true;
    // Where ctest reads: gtest may have standard error in a file of its own for a death-test
    // child, which it drops once this process ends.
    if (ReportFile >= 0)
        ::dup2(ReportFile, STDERR_FILENO);
    const std::string what = AWhat.empty() ? std::string() : " (waiting for " + AWhat + ")";
    std::fprintf(stderr, "\n*** HANG: %s has run for %lld s%s, past its limit; the stacks of its threads follow\n",
                 ATest.c_str(), static_cast<long long>(ARan.count()), what.c_str());
    std::fflush(stderr);
    PrintStacks(::getpid());
    // The test's processes that run this program (a death-test child, a fork) are where a hang
    // that waits for one is.
    const std::string program = ExecutableOf(::getpid());
    int shown = 0;
    for (const TProcess& process : ProcessesOfTheRun()) {
        if (shown == 4 || ExecutableOf(process.Pid) != program)
            continue;
        ++shown;
        std::fprintf(stderr, "*** HANG: the stacks of %s's process %d follow\n", ATest.c_str(), int(process.Pid));
        std::fflush(stderr);
        PrintStacks(process.Pid);
    }
    const std::map<pid_t, std::string> processes = StopProcessesOfTheRun();
    std::string ended;
    for (const auto& [pid, name] : processes)
        ended += (ended.empty() ? "; its processes are ended: " : ", ") + std::to_string(pid) + " (" + name + ")";
    std::fprintf(stderr, "*** HANG: %s did not finish in %lld s%s%s\n", ATest.c_str(),
                 static_cast<long long>(ARan.count()), what.c_str(), ended.c_str());
    std::fflush(stderr);
    for (const auto& [pid, name] : processes)
        ::kill(pid, SIGKILL);
    std::_Exit(1);
}

} // namespace

std::chrono::seconds HangLimit()
{
    static const std::chrono::seconds limit = [] {
        const char* text = std::getenv("ZV_TEST_HANG_SECONDS");
        return std::chrono::seconds(text != nullptr ? std::atoll(text) : 600);
    }();
    return limit;
}

std::chrono::seconds AnswerLimit()
{
    const std::chrono::seconds hang = HangLimit();
    return hang > std::chrono::seconds(0) ? hang / 5 : std::chrono::seconds(120);
}

bool StepUntil(const std::function<bool()>& ADone, const std::function<void()>& AStep)
{
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit();
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        AStep();
    }
    return true;
}

void WatchForHangs()
{
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        // A death-test child: the parent keeps the test's time and reports (gtest turns the
        // listeners off here). Should the parent be killed from outside, the child goes too
        // rather than run on, holding ctest's output open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        return;
    }
    ReportFile = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // A process of a test whose parent ends first (a server a script started, a grandchild)
    // becomes this program's child rather than init's: the watch still finds it to end it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TListener);
    std::thread([] {
        TWatch& watch = Watch();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::unique_lock guard(watch.Lock);
            if (!watch.Test.empty() && Clock::now() > watch.Deadline) {
                const std::string test = watch.Test, what = watch.What;
                const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - watch.Start);
                guard.unlock();
                ReportHang(test, what, ran);
            }
        }
    }).detach();
}

void WaitForHangReport()
{
    while (Reporting)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void AllowTestToRun(std::chrono::seconds ALimit)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    if (!watch.Test.empty() && watch.Deadline != Clock::time_point::max())
        watch.Deadline = std::max(watch.Deadline, Clock::now() + ALimit);
}

THangWatch::THangWatch(std::string AWhat, std::chrono::seconds ALimit)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    FOuterDeadline = watch.Deadline;
    FOuterWhat = std::move(watch.What);
    watch.Deadline = Clock::now() + ALimit;
    watch.What = std::move(AWhat);
}

THangWatch::~THangWatch()
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    if (watch.Test.empty())
        return;
    watch.Deadline = FOuterDeadline;
    watch.What = std::move(FOuterWhat);
}

} // namespace zvtest
