#pragma once
// Watching an object across code that may free it. A handler (an event, a callback) may free
// the object it was called for, the form it stands on or anything else; code that goes on after
// such a call takes a TLifeWatch first and asks it before it touches the object again:
//
//   const fmx::TLifeWatch self(this);
//   control->Click();                 // its OnClick may free this
//   if (!self.Alive())
//       return;
//
// A watch learns of the object's destruction on its own thread (handlers run on the main
// thread, and what they free is freed there). Watches stand on the stack, cost no allocation
// and nest freely.

namespace fmx {

class TObject;

class TLifeWatch {
public:
    explicit TLifeWatch(const TObject* AObject) noexcept;
    ~TLifeWatch();
    TLifeWatch(const TLifeWatch&) = delete;
    TLifeWatch& operator=(const TLifeWatch&) = delete;

    // Whether the object is still there; false for none.
    bool Alive() const noexcept { return FObject != nullptr; }
    // Watches another object from now on (none for none).
    void Watch(const TObject* AObject) noexcept { FObject = AObject; }

    // Every object's destructor tells the watches of its thread.
    static void Destroyed(const TObject* AObject) noexcept;

private:
    const TObject* FObject;
    TLifeWatch* FPrevious = nullptr;
    TLifeWatch* FNext = nullptr;
};

} // namespace fmx
