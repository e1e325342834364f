#pragma once
// Process state changed for one scope: the previous state comes back when the object goes, also
// when a failed assertion ends the test early.
//
//   const TRecordingBufferClass recording;
//   zvtest::TScopedValue buffers(zorvane::BufferObjectClass, &recording);
//   zvtest::TScopedEnvironment home("HOME", std::nullopt);

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace zvtest {

// Another value for a variable (a process-wide class reference, a limit).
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

// An environment variable set (or, with no value, removed).
class TScopedEnvironment {
public:
    TScopedEnvironment(const char* AName, std::optional<std::string> AValue) : FName(AName)
    {
        if (const char* previous = std::getenv(AName))
            FPrevious = previous;
        Set(AValue);
    }
    ~TScopedEnvironment() { Set(FPrevious); }
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
    void Set(const std::optional<std::string>& AValue)
    {
        if (AValue)
            ::setenv(FName, AValue->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    const char* FName;
    std::optional<std::string> FPrevious;
};

} // namespace zvtest
