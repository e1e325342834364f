#pragma once
// Clean-up said once, where the thing to clean up is set up: the action runs when the scope
// ends (TFinally), or only when it ends by an exception (TOnFailure).
//
//   buffer->Bind();
//   const fmx::TFinally unbind([&] { buffer->Unbind(); });     // however the scope ends
//   FItems.push_back(AItem);
//   const fmx::TOnFailure forget([&] { FItems.pop_back(); });  // only when something raises
//
// While an exception leaves the scope, an exception of the action is dropped: the first
// failure is the one the caller sees (a second one may not leave a destructor then). When the
// scope ends normally, the exception of a TFinally action passes on as any other would.

#include <exception>
#include <utility>

namespace fmx {

template <typename TAction>
class TFinally {
public:
    explicit TFinally(TAction AAction) : FAction(std::move(AAction)), FUnwinding(std::uncaught_exceptions()) {}
    ~TFinally() noexcept(false)
    {
        if (std::uncaught_exceptions() <= FUnwinding) {
            FAction();
            return;
        }
        try {
            FAction();
        } catch (...) {
            // The failure on its way out wins.
        }
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    TAction FAction;
    int FUnwinding;
};

template <typename TAction>
class TOnFailure {
public:
    explicit TOnFailure(TAction AAction) : FAction(std::move(AAction)), FUnwinding(std::uncaught_exceptions()) {}
    ~TOnFailure()
    {
        if (std::uncaught_exceptions() <= FUnwinding)
            return;
        try {
            FAction();
        } catch (...) {
            // The failure on its way out wins.
        }
    }
    TOnFailure(const TOnFailure&) = delete;
    TOnFailure& operator=(const TOnFailure&) = delete;

private:
    TAction FAction;
    int FUnwinding;
};

} // namespace fmx
