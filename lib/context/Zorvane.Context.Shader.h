#pragma once
// Shader programs: one linked GPU program of a vertex and a pixel shader (plus optional
// geometry and tessellation stages), the table of its variables by framework name, and a
// registry of uniform buffers that are uploaded before every draw.
//
// Programs are made through the class reference ShaderProgramClass, which the OpenGL unit
// (Zorvane.Context.Shader.OpenGL) points at its own class when it starts.

#include "Fmx.Context3D.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvane {

class TShaderProgram;

// One uniform block of a program: its name, the binding point it got at registration (its
// list position then), the caller's data and size, and the buffer that carries it.
struct TUniformBufferStruct {
    std::string Name;
    std::int32_t Binding = -1;
    const void* Data = nullptr;
    std::int64_t Size = 0;
    std::unique_ptr<TBufferObject> Buffer;
};
using PUniformBufferStruct = TUniformBufferStruct*;

// A program's variables by their framework name. Look-ups take the name as a view, so the
// per-draw setters allocate nothing.
struct TShaderVariableNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view AName) const noexcept { return std::hash<std::string_view>{}(AName); }
};
using TShaderVariables =
    std::unordered_map<std::string, fmx::TContextShaderVariable, TShaderVariableNameHash, std::equal_to<>>;

// The class of a program (what a class reference to TShaderProgram designates).
class TShaderProgramClass {
public:
    virtual ~TShaderProgramClass() = default;
    virtual const char* ClassName() const noexcept { return "TShaderProgram"; }

    // A new program linked from the shaders; the caller owns it. GS, TSE and TSC may be none.
    std::unique_ptr<TShaderProgram> Create(const fmx::TContextClass* AContextClass, fmx::TContextShader* VS,
                                           fmx::TContextShader* PS) const;
    std::unique_ptr<TShaderProgram> Create(const fmx::TContextClass* AContextClass, fmx::TContextShader* VS,
                                           fmx::TContextShader* GS, fmx::TContextShader* TSE, fmx::TContextShader* TSC,
                                           fmx::TContextShader* PS) const;

    // Compiles one shader object of a GL shader type and answers its handle (also after a
    // failed compile, which is reported and raises only while designing).
    virtual std::int32_t BuildShader(std::int32_t AType, const std::vector<std::uint8_t>& ACode,
                                     bool AIsInDesignTime) const;
    // Makes program 0 current.
    virtual void ActivateDefault() const;
    // Program 0 is wanted from now on, but becomes current only when something depends on
    // the current program (ActivatePendingDefault) or not at all when a program is used
    // first: between two draws of one program, a switch to 0 and back costs the driver a
    // revalidation of its whole shader state. The base class switches at once.
    virtual void DeferActivateDefault() const;
    // Makes program 0 current when a deferred switch is outstanding.
    virtual void ActivatePendingDefault() const noexcept;

protected:
    // An unlinked instance of the class.
    virtual std::unique_ptr<TShaderProgram> NewInstance(const fmx::TContextClass* AContextClass) const;
};

// Points at the OpenGL class once Zorvane.Context.Shader.OpenGL has started.
extern const TShaderProgramClass* ShaderProgramClass;
const TShaderProgramClass* ShaderProgramBaseClass() noexcept;

class TShaderProgram {
public:
    explicit TShaderProgram(const fmx::TContextClass* AContextClass);
    virtual ~TShaderProgram();
    TShaderProgram(const TShaderProgram&) = delete;
    TShaderProgram& operator=(const TShaderProgram&) = delete;

    virtual const char* ClassName() const noexcept { return "TShaderProgram"; }

    void CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* PS);
    virtual void CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* GS, fmx::TContextShader* TSE,
                               fmx::TContextShader* TSC, fmx::TContextShader* PS);
    // The program object, its shaders and a GL program name all exist.
    virtual bool Available() const;
    // Makes the program current.
    virtual void Use();

    // The uniform-buffer registry.
    PUniformBufferStruct RegisterUniformBuffer(const std::string& AName, const void* AData, std::int64_t ASize);
    void UnregisterUniformBufferByName(const std::string& AName);
    void UnregisterUniformBufferByIdx(std::int32_t AIdx);
    void ClearUniformBuffers();
    std::int32_t IndexOfUniformBuffer(const std::string& AName) const;
    PUniformBufferStruct GetUniformBufferByName(const std::string& AName) const;
    // Uploads the current contents of every registered block (run before each draw).
    void PushUniformBuffers();
    std::int32_t UniformBufferCount() const;

    // Appends copies of AVariables to a source's variables.
    static void AppendShaderVariables(fmx::TContextShaderSource& ASource,
                                      const std::vector<fmx::TContextShaderVariable>& AVariables);

    const fmx::TContextClass* ContextClass() const noexcept { return FContextClass; }
    std::uintptr_t VertexShaderHandle() const noexcept { return FVS; }
    std::uintptr_t GeometryShaderHandle() const noexcept { return FGS; }
    std::uintptr_t TessEvalShaderHandle() const noexcept { return FTSE; }
    std::uintptr_t TessCtrlShaderHandle() const noexcept { return FTSC; }
    std::uintptr_t PixelShaderHandle() const noexcept { return FPS; }
    std::uintptr_t ProgramHandle() const noexcept { return FProg; }
    // The shader objects the program was linked from. GL may hand a deleted shader's name to
    // a new shader, so a program cache compares these, not the handles.
    const fmx::TContextShader* VertexShaderObject() const noexcept { return FVSObject; }
    const fmx::TContextShader* GeometryShaderObject() const noexcept { return FGSObject; }
    const fmx::TContextShader* TessEvalShaderObject() const noexcept { return FTSEObject; }
    const fmx::TContextShader* TessCtrlShaderObject() const noexcept { return FTSCObject; }
    const fmx::TContextShader* PixelShaderObject() const noexcept { return FPSObject; }
    // True when the program was linked from this shader object (any stage).
    bool UsesShader(const fmx::TContextShader* AShader) const noexcept;

    const TShaderVariables& Variables() const noexcept { return FVariables; }
    // The variable of a framework name, or none.
    const fmx::TContextShaderVariable* FindVariable(std::string_view AName) const;

protected:
    // Unbinds the entry's binding point, frees its buffer and empties the entry.
    virtual void ReleaseUniformBuffer(TUniformBufferStruct& AEntry);
    // Releases every entry and drops the registry (for destructors of subclasses).
    void ReleaseUniformBuffers() noexcept;

    const fmx::TContextClass* FContextClass;
    std::uintptr_t FVS = 0;
    std::uintptr_t FGS = 0;
    std::uintptr_t FTSE = 0;
    std::uintptr_t FTSC = 0;
    std::uintptr_t FPS = 0;
    std::uintptr_t FProg = 0;
    const fmx::TContextShader* FVSObject = nullptr;
    const fmx::TContextShader* FGSObject = nullptr;
    const fmx::TContextShader* FTSEObject = nullptr;
    const fmx::TContextShader* FTSCObject = nullptr;
    const fmx::TContextShader* FPSObject = nullptr;
    TShaderVariables FVariables;
    // Entries keep their address while they are registered (PUniformBufferStruct points here).
    std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
    bool FUniformBuffersModified = false;
    mutable TObjectMonitor FUniformBuffersLock{fmx::TLockRank::UniformBuffers};
};

} // namespace zorvane
