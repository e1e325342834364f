#pragma once
// A display of the test's own that passes the X protocol on to the test's display (DISPLAY),
// to lose the server at a chosen moment: the first connections are let through and later ones
// refused (closed as they come), as when the server goes away between one connection and the
// next; Cut breaks the connections let through, as when it dies. The display's name stays the
// proxy's until it goes.
//
//   zvtest::TDisplayProxy proxy(1);     // the first connection only
//   ASSERT_TRUE(proxy.Ready()) << proxy.Problem();
//   run with DISPLAY=proxy.Name() and XAUTHORITY=proxy.Authority()

#include <climits>
#include <memory>
#include <string>

namespace zvtest {

class TDisplayProxy {
public:
    explicit TDisplayProxy(int AConnections = INT_MAX);
    ~TDisplayProxy();
    TDisplayProxy(const TDisplayProxy&) = delete;
    TDisplayProxy& operator=(const TDisplayProxy&) = delete;

    // False, with the reason, when there is no local display to pass on to or no display of
    // its own could be made.
    bool Ready() const noexcept;
    const std::string& Problem() const noexcept;
    // The display's name (":N"), and an authority file that admits a client to it as to the
    // test's display.
    const std::string& Name() const noexcept;
    const std::string& Authority() const noexcept;
    // Connections let through so far.
    int Connections() const noexcept;
    // Breaks every connection let through, and lets no more through; returns once they are closed.
    void Cut();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace zvtest
