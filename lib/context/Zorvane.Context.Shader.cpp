/*
 * Implements what every shader program shares: creation through the class reference, lookup of
 * variables by name and the registry of uniform buffers. Create makes an instance through the
 * virtual NewInstance and links it with the virtual CreateProgram, so the class in
 * ShaderProgramClass decides what comes out. The base versions of the GPU operations raise an
 * abstract error. Registered blocks sit in a list whose order gives the binding points, and
 * PushUniformBuffers links and uploads them. FUniformBuffersModified tells it when positions may
 * have shifted.
 */
#include "Zorvane.Context.Shader.h"

#include "Zorvane.Context.h"

namespace zorvane {

namespace {

// Being noreturn, this lets the abstract methods with a result end without a return statement.
[[noreturn]] void Abstract()
{
    throw fmx::EAbstractError();
}

// Constant initialisation puts this object and the pointer to it in place before any dynamic
// initialiser runs, so ShaderProgramClass is never null at start-up.
constinit const TShaderProgramClass BaseClass;

} // namespace

constinit const TShaderProgramClass* ShaderProgramClass = &BaseClass;

const TShaderProgramClass* ShaderProgramBaseClass() noexcept
{
    return &BaseClass;
}

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(const fmx::TContextClass* AContextClass,
                                                            fmx::TContextShader* VS, fmx::TContextShader* PS) const
{
    return Create(AContextClass, VS, nullptr, nullptr, nullptr, PS);
}

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(const fmx::TContextClass* AContextClass,
                                                            fmx::TContextShader* VS, fmx::TContextShader* GS,
                                                            fmx::TContextShader* TSE, fmx::TContextShader* TSC,
                                                            fmx::TContextShader* PS) const
{
    // The virtual CreateProgram runs after construction, when the subclass is complete. If linking
    // raises, the unique_ptr frees the half-made program and the caller gets nothing.
    auto program = NewInstance(AContextClass);
    program->CreateProgram(VS, GS, TSE, TSC, PS);
    return program;
}

std::int32_t TShaderProgramClass::BuildShader(std::int32_t, const std::vector<std::uint8_t>&, bool) const
{
    Abstract();
}

void TShaderProgramClass::ActivateDefault() const
{
    Abstract();
}

void TShaderProgramClass::DeferActivateDefault() const
{
    ActivateDefault();
}

void TShaderProgramClass::ActivatePendingDefault() const noexcept {}

std::unique_ptr<TShaderProgram> TShaderProgramClass::NewInstance(const fmx::TContextClass* AContextClass) const
{
    return std::make_unique<TShaderProgram>(AContextClass);
}

TShaderProgram::TShaderProgram(const fmx::TContextClass* AContextClass) : FContextClass(AContextClass) {}

TShaderProgram::~TShaderProgram()
{
    // Subclasses release their GPU objects in their own destructors; what is left here holds
    // no GPU state of this program any more.
    FUniformBuffers.reset();
}

void TShaderProgram::CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* PS)
{
    CreateProgram(VS, nullptr, nullptr, nullptr, PS);
}

void TShaderProgram::CreateProgram(fmx::TContextShader*, fmx::TContextShader*, fmx::TContextShader*,
                                   fmx::TContextShader*, fmx::TContextShader*)
{
    Abstract();
}

bool TShaderProgram::Available() const
{
    Abstract();
}

void TShaderProgram::Use()
{
    Abstract();
}

void TShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct&)
{
    Abstract();
}

bool TShaderProgram::UsesShader(const fmx::TContextShader* AShader) const noexcept
{
    // A null argument must answer false here, because stages the program lacks are null as well
    // and would compare equal to it.
    return AShader && (AShader == FVSObject || AShader == FGSObject || AShader == FTSEObject || AShader == FTSCObject ||
                       AShader == FPSObject);
}

const fmx::TContextShaderVariable* TShaderProgram::FindVariable(std::string_view AName) const
{
    const auto it = FVariables.find(AName);
    return it == FVariables.end() ? nullptr : &it->second;
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                           std::int64_t ASize)
{
    // A name is registered once: a second call returns the existing entry and leaves its data
    // pointer and size as they were.
    if (PUniformBufferStruct existing = GetUniformBufferByName(AName))
        return existing;
    if (!FUniformBuffers)
        FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
    const auto count = static_cast<std::int64_t>(FUniformBuffers->size());

    const std::int32_t vertexBlocks = TZorvaneContext::MaxVertexShaderUniformBlocks();
    // With a limit of 1 or less no buffer is registered and the answer is null without an
    // exception, so callers have to test the result.
    if (vertexBlocks <= 1)
        return nullptr;
    // The new entry would get binding point count, so count must stay below the limit: with 14
    // blocks, entries 0 to 13 fit and the next one raises.
    if (count >= vertexBlocks)
        throw fmx::Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    const std::int32_t fragmentBlocks = TZorvaneContext::MaxFragmentShaderUniformBlocks();
    if (fragmentBlocks <= 1)
        return nullptr;
    if (count >= fragmentBlocks)
        throw fmx::Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    if (TZorvaneContext::MaxUniformBlockSize() < ASize)
        throw fmx::Exception("failed to register uniform buffer - maximum uniform block size exceeded");

    auto entry = std::make_unique<TUniformBufferStruct>();
    entry->Name = AName;
    entry->Binding = -1;
    entry->Data = AData;
    entry->Size = ASize;
    entry->Buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);

    std::lock_guard lock(FUniformBuffersLock);
    PUniformBufferStruct result = entry.get();
    FUniformBuffers->push_back(std::move(entry));
    // The binding point is the entry's position in the list, hence it is known only after the
    // push_back.
    result->Binding = static_cast<std::int32_t>(FUniformBuffers->size() - 1);
    result->Buffer->BindAndPush(result->Data, static_cast<std::intptr_t>(result->Size));
    FUniformBuffersModified = true;
    return result;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName)
{
    if (!FUniformBuffers)
        return;
    // UnregisterUniformBufferByIdx takes the same lock again, so the monitor has to be re-entrant.
    // An unknown name arrives there as -1 and is ignored.
    std::lock_guard lock(FUniformBuffersLock);
    UnregisterUniformBufferByIdx(IndexOfUniformBuffer(AName));
}

void TShaderProgram::UnregisterUniformBufferByIdx(std::int32_t AIdx)
{
    if (!FUniformBuffers)
        return;
    std::lock_guard lock(FUniformBuffersLock);
    if (AIdx < 0 || AIdx >= static_cast<std::int32_t>(FUniformBuffers->size()))
        return;
    std::unique_ptr<TUniformBufferStruct> entry = std::move((*FUniformBuffers)[static_cast<std::size_t>(AIdx)]);
    // Later entries move down by one: after removing 0 of three, the old 1 and 2 are at 0 and 1.
    // Their Binding fields keep the old numbers, and the flag set below makes the next push relink
    // them.
    FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
    ReleaseUniformBuffer(*entry);
    FUniformBuffersModified = true;
}

void TShaderProgram::ClearUniformBuffers()
{
    if (!FUniformBuffers)
        return;
    {
        std::lock_guard lock(FUniformBuffersLock);
        for (auto& entry : *FUniformBuffers)
            ReleaseUniformBuffer(*entry);
        FUniformBuffers->clear();
    }
    FUniformBuffers.reset();
    FUniformBuffersModified = true;
}

// Subclass destructors must call this themselves. In the base destructor the virtual
// ReleaseUniformBuffer would already resolve to the base version, which only raises.
void TShaderProgram::ReleaseUniformBuffers() noexcept
{
    try {
        ClearUniformBuffers();
    } catch (...) {
        // A destructor never throws; what could not be released goes with the registry.
        FUniformBuffers.reset();
    }
}

std::int32_t TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const
{
    if (!FUniformBuffers)
        return -1;
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i)
        if ((*FUniformBuffers)[i]->Name == AName)
            return static_cast<std::int32_t>(i);
    return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(const std::string& AName) const
{
    const std::int32_t index = IndexOfUniformBuffer(AName);
    return index < 0 ? nullptr : (*FUniformBuffers)[static_cast<std::size_t>(index)].get();
}

std::int32_t TShaderProgram::UniformBufferCount() const
{
    return FUniformBuffers ? static_cast<std::int32_t>(FUniformBuffers->size()) : 0;
}

void TShaderProgram::PushUniformBuffers()
{
    if (!FUniformBuffers)
        return;
    std::lock_guard lock(FUniformBuffersLock);
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct& entry = *(*FUniformBuffers)[i];
        if (!entry.Buffer)
            continue;
        TBufferObject& buffer = *entry.Buffer;
        // Positions may have changed since the last push, so the old link is dropped before the
        // buffer is tied to its present index.
        if (FUniformBuffersModified)
            buffer.Unlink();
        buffer.LinkWithBindingPoint(static_cast<std::uint32_t>(i), false);
        buffer.LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
        // The bytes are read from the caller's pointer at every push, so that memory must outlive
        // the registration.
        buffer.BindAndPush(entry.Data, static_cast<std::intptr_t>(entry.Size));
    }
    FUniformBuffersModified = false;
}

void TShaderProgram::AppendShaderVariables(fmx::TContextShaderSource& ASource,
                                           const std::vector<fmx::TContextShaderVariable>& AVariables)
{
    ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

} // namespace zorvane
