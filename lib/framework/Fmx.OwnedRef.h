#pragma once
// A component a function (or an object) makes for itself and frees when the holder goes, held
// as a TComponentRef: one that something else frees first (a handler it ran, a hook, the
// program) reads none from then on and is not freed again. The engine's windows hold what they
// show so.
//
//   TOwnedRef<TMessageForm> form(Create<TMessageForm>(nullptr));
//   form->ShowModal();              // a modal hook may free the form
//   return form ? form->ModalResult() : mrCancel;

#include "Fmx.Classes.h"

namespace fmx {

template <class T>
class TOwnedRef {
public:
    explicit TOwnedRef(T* AValue) noexcept : FRef(AValue) {}
    ~TOwnedRef()
    {
        if (T* value = FRef.Take())
            value->Free();
    }
    TOwnedRef(const TOwnedRef&) = delete;
    TOwnedRef& operator=(const TOwnedRef&) = delete;

    T* Get() const noexcept { return FRef.Get(); }
    T* operator->() const noexcept { return FRef.Get(); }
    explicit operator bool() const noexcept { return FRef.Get() != nullptr; }

private:
    TComponentRef<T> FRef;
};

} // namespace fmx
