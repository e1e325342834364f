/*
 * Relays X connections byte for byte between local clients and the server that DISPLAY names, on
 * one background thread. The constructor works out the server's socket, claims an unused display
 * number, writes an authority file for it and only then starts the thread, so the loop finds its
 * settings complete. From then on the loop alone touches the connection lists. Other threads reach
 * it through two atomics, the cut flags under Lock, and an eventfd that wakes it from poll. The
 * destructor joins the thread before it closes the descriptors the loop was using.
 */
#include "DisplayProxy.h"

#include <X11/Xauth.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace zvtest {

namespace {

namespace fs = std::filesystem;

// A listening socket at the name, in the abstract namespace (ABSTRACT) or as a file; -1 when
// the name is taken.
int Listen(const std::string& APath, bool AAbstract)
{
    // An abstract name starts with a zero byte, which the zero-filled address supplies when the
    // path is copied one byte in. Such a name is delimited by its length, so the length counts
    // just the bytes used: for "/tmp/.X11-unix/X600" (19 characters) that is the path's offset
    // plus 20, or plus 19 for the file.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (AAbstract ? 1 : 0), APath.data(), APath.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + APath.size() + (AAbstract ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding to a file name fails when the file exists, even if nobody listens on it any more, so
    // a leftover socket file counts as taken.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A blocking connection to the socket file, owned by the caller, or -1 with nothing left open.
int Connect(const std::string& APath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, APath.data(), APath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// A stream socket may take only part of the data, so the rest is offered again until all of it has
// gone. An interrupted call is repeated; another error gives up, with some bytes perhaps already
// sent.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

struct TDisplayProxy::TImpl {
    std::string Problem;
    std::string Name;
    std::string Authority;
    std::string SocketFile;
    std::string Target; // the test's display's socket
    int Limit = INT_MAX;
    // The listening sockets (abstract and file), held until the proxy goes: a display number
    // let go earlier would be taken by another test's proxy, whose connections this one's
    // clients would then reach.
    std::vector<int> Listeners;
    // Past the limit, or cut: a connection is closed once its client has said its first words
    // (closed before, the client's write would raise SIGPIPE in it).
    bool Refusing = false;
    // Clients accepted but never joined to the server; each is closed when poll reports it.
    std::vector<int> Refused;
    // Client and server ends of each connection let through.
    std::vector<std::pair<int, int>> Pairs;
    // Written by the destructor and by Cut to end a poll that has no timeout. Several writes
    // before the loop looks add up, and one read clears them all.
    int Wake = eventfd(0, EFD_CLOEXEC);
    std::atomic<int> Accepted{0};
    std::atomic<bool> Stop{false};
    // Guards CutAsked and CutDone. The connection lists need no lock, as the loop's thread alone
    // uses them while it runs.
    std::mutex Lock;
    std::condition_variable Done;
    bool CutAsked = false;
    bool CutDone = false;
    std::thread Thread;

    // For use only while the loop is not running: before the thread starts, or after it is joined.
    void StopListening()
    {
        for (int fd : Listeners)
            close(fd);
        Listeners.clear();
        for (int fd : Refused)
            close(fd);
        Refused.clear();
        if (!SocketFile.empty())
            unlink(SocketFile.c_str());
    }
    void ClosePairs()
    {
        for (auto [client, server] : Pairs) {
            close(client);
            close(server);
        }
        Pairs.clear();
    }
    void Loop();
    bool MakeAuthority(const std::string& ATargetNumber, const std::string& ANumber);
};

void TDisplayProxy::TImpl::Loop()
{
    std::vector<char> buffer(1 << 16);
    while (!Stop) {
        // Rebuilt every round, because the lists change. The order is the eventfd, the listeners,
        // two entries per pair, then the refused clients. With two listeners and one pair, the
        // client is entry 3, the server entry 4, and the refused start at 5.
        std::vector<pollfd> fds{{Wake, POLLIN, 0}};
        for (int fd : Listeners)
            fds.push_back({fd, POLLIN, 0});
        const std::size_t firstPair = fds.size();
        for (auto [client, server] : Pairs) {
            fds.push_back({client, POLLIN, 0});
            fds.push_back({server, POLLIN, 0});
        }
        const std::size_t firstRefused = fds.size();
        for (int fd : Refused)
            fds.push_back({fd, POLLIN, 0});
        // A signal can interrupt poll; the next round tests Stop again before waiting.
        if (poll(fds.data(), nfds_t(fds.size()), -1) < 0)
            continue;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading sets the counter back to zero; otherwise poll would return at once in every
            // later round.
            [[maybe_unused]] const ssize_t got = read(Wake, &count, sizeof count);
            const std::lock_guard lock(Lock);
            if (CutAsked) {
                Refusing = true;
                ClosePairs();
                CutDone = true;
                Done.notify_all();
                // The entries in fds now name closed descriptors, so the round is dropped and the
                // set rebuilt.
                continue;
            }
        }
        // Data first (a connection accepted below shifts nothing in fds).
        std::vector<bool> broken(Pairs.size(), false);
        // The offset from firstPair gives both the pair and the side: offset 3 is pair 1, odd, so
        // its server end is read and its client end written.
        for (std::size_t i = firstPair; i < firstRefused; ++i) {
            if (fds[i].revents == 0)
                continue;
            const std::size_t pair = (i - firstPair) / 2;
            if (broken[pair])
                continue;
            const bool fromClient = (i - firstPair) % 2 == 0;
            const auto [client, server] = Pairs[pair];
            const ssize_t got = read(fromClient ? client : server, buffer.data(), buffer.size());
            // End of file, a read error or a failed write breaks the pair, and both ends are then
            // closed together. A hang-up reported by poll arrives here as well, through the read.
            if (got <= 0 || !WriteAll(fromClient ? server : client, buffer.data(), std::size_t(got)))
                broken[pair] = true;
        }
        // Erasing from the back keeps the lower indices valid: with pairs 0 and 2 broken, removing
        // 2 first leaves 0 in its place.
        for (std::size_t pair = Pairs.size(); pair-- > 0;)
            if (broken[pair]) {
                close(Pairs[pair].first);
                close(Pairs[pair].second);
                Pairs.erase(Pairs.begin() + std::ptrdiff_t(pair));
            }
        for (std::size_t i = fds.size(); i-- > firstRefused;)
            if (fds[i].revents != 0) {
                close(fds[i].fd);
                Refused.erase(Refused.begin() + std::ptrdiff_t(i - firstRefused));
            }
        // New clients come last, when the indices taken from fds for this round are no longer
        // needed.
        for (std::size_t i = 1; i < firstPair; ++i) {
            if (fds[i].revents == 0)
                continue;
            const int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (Refusing) {
                Refused.push_back(client);
                continue;
            }
            const int server = Connect(Target);
            // When the server does not answer, the client is dropped and does not count towards
            // the limit.
            if (server < 0) {
                close(client);
                continue;
            }
            Pairs.emplace_back(client, server);
            // Accepted counts connections ever made and does not fall when one closes. With a
            // limit of 1, the second client is refused even after the first has left.
            if (++Accepted >= Limit)
                Refusing = true;
        }
    }
}

// A copy of the user's authority file in which the entries of the test's display admit to the
// proxy's display too.
bool TDisplayProxy::TImpl::MakeAuthority(const std::string& ATargetNumber, const std::string& ANumber)
{
    std::string file = (fs::temp_directory_path() / "zv-display-proxy-XXXXXX").string();
    const int fd = mkstemp(file.data());
    if (fd < 0)
        return false;
    // Recorded before anything else can fail, so the destructor removes the file in that case too.
    Authority = file;
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        return false;
    }
    const char* source = XauFileName();
    if (FILE* in = source != nullptr ? std::fopen(source, "rb") : nullptr) {
        while (Xauth* entry = XauReadAuth(in)) {
            XauWriteAuth(out, entry);
            // The number in an entry is counted bytes, not a terminated string.
            if (std::string(entry->number, entry->number_length) == ATargetNumber) {
                // A shallow copy that borrows every field, the number from ANumber; only the entry
                // that was read is disposed of.
                Xauth copy = *entry;
                copy.number = const_cast<char*>(ANumber.data());
                copy.number_length = static_cast<unsigned short>(ANumber.size());
                XauWriteAuth(out, &copy);
            }
            XauDisposeAuth(entry);
        }
        std::fclose(in);
    }
    // Buffered output may be written only here, so a full disk can first show in this result.
    return std::fclose(out) == 0;
}

TDisplayProxy::TDisplayProxy(int AConnections) : FImpl(std::make_unique<TImpl>())
{
    TImpl& impl = *FImpl;
    impl.Limit = AConnections;
    // The test's display, on this machine: ":D" or ":D.S".
    const char* display = std::getenv("DISPLAY");
    const std::string given = display != nullptr ? display : "";
    // ":0.1" gives "0". For ":12" find returns npos, and the huge count takes the rest, "12". A
    // name with a host before the colon gives an empty number and is turned down.
    const std::string number = given.starts_with(":") ? given.substr(1, given.find('.') - 1) : "";
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        impl.Problem = "no local X display to pass on to (DISPLAY \"" + given + "\")";
        return;
    }
    impl.Target = "/tmp/.X11-unix/X" + number;
    // A number no server uses: no socket, no lock file, and the abstract name free. The range
    // stays below the numbers other tests take for a display that does not answer.
    for (int candidate = 600; candidate < 900 && impl.Listeners.empty(); ++candidate) {
        const std::string file = "/tmp/.X11-unix/X" + std::to_string(candidate);
        if (fs::exists(file) || fs::exists("/tmp/.X" + std::to_string(candidate) + "-lock"))
            continue;
        // Binding is what claims the number. If another process takes it between the check above
        // and this call, Listen fails and the next candidate is tried.
        const int abstract = Listen(file, true);
        if (abstract < 0)
            continue;
        const int named = Listen(file, false);
        if (named < 0) {
            close(abstract);
            continue;
        }
        impl.Listeners = {abstract, named};
        impl.SocketFile = file;
        impl.Name = ":" + std::to_string(candidate);
    }
    if (impl.Listeners.empty()) {
        impl.Problem = "no display number free for the proxy";
        return;
    }
    if (!impl.MakeAuthority(number, impl.Name.substr(1))) {
        impl.Problem = "the proxy's authority file could not be written";
        impl.StopListening();
        return;
    }
    impl.Thread = std::thread([&impl] { impl.Loop(); });
}

TDisplayProxy::~TDisplayProxy()
{
    TImpl& impl = *FImpl;
    impl.Stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(impl.Wake, &one, sizeof one);
    // There is no thread to join when the constructor gave up early.
    if (impl.Thread.joinable())
        impl.Thread.join();
    impl.StopListening();
    impl.ClosePairs();
    close(impl.Wake);
    if (!impl.Authority.empty())
        unlink(impl.Authority.c_str());
}

bool TDisplayProxy::Ready() const noexcept
{
    return FImpl->Problem.empty();
}

const std::string& TDisplayProxy::Problem() const noexcept
{
    return FImpl->Problem;
}

const std::string& TDisplayProxy::Name() const noexcept
{
    return FImpl->Name;
}

const std::string& TDisplayProxy::Authority() const noexcept
{
    return FImpl->Authority;
}

int TDisplayProxy::Connections() const noexcept
{
    // Safe to read while the loop counts, since the value is atomic.
    return FImpl->Accepted;
}

void TDisplayProxy::Cut()
{
    TImpl& impl = *FImpl;
    // Without the loop nobody would set CutDone, and the wait below would not end.
    if (!impl.Thread.joinable())
        return;
    std::unique_lock lock(impl.Lock);
    impl.CutAsked = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(impl.Wake, &one, sizeof one);
    // Waiting releases Lock, which the loop needs to see the request. CutDone stays set, so a
    // second call returns without waiting for another round.
    impl.Done.wait(lock, [&] { return impl.CutDone; });
}

} // namespace zvtest
