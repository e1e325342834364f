#pragma once
// Gives a variable (a process-wide class reference, a limit) another value for the life of the
// object; the previous value comes back after, also when a failed assertion ends the test early.
//
//   const TRecordingBufferClass recording;
//   zvtest::TScopedValue buffers(zorvane::BufferObjectClass, &recording);

#include <type_traits>
#include <utility>

namespace zvtest {

template <typename T>
class TScopedValue {
public:
    TScopedValue(T& AVariable, std::type_identity_t<T> AValue) : FVariable(AVariable), FPrevious(std::move(AVariable))
    {
        FVariable = std::move(AValue);
    }
    ~TScopedValue() { FVariable = std::move(FPrevious); }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& FVariable;
    T FPrevious;
};

} // namespace zvtest
