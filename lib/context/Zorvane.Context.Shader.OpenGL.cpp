#include "Zorvane.Context.Shader.OpenGL.h"

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.ProgramCache.h"
#include "Zorvane.Context.h"
#include "Zorvane.Context.Types.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace zorvane {

namespace {

// Whether the linked program can write through images, storage buffers or atomic counters:
// only such writes need a memory barrier before they are read.
bool WritesThroughImagesOrBuffers(GLuint AProgram)
{
    GLint count = 0;
    for (const GLenum kind : {GLenum(GL_SHADER_STORAGE_BLOCK), GLenum(GL_ATOMIC_COUNTER_BUFFER)}) {
        glGetProgramInterfaceiv(AProgram, kind, GL_ACTIVE_RESOURCES, &count);
        if (count > 0)
            return true;
    }
    glGetProgramInterfaceiv(AProgram, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    const GLenum property = GL_TYPE;
    for (GLint i = 0; i < count; ++i) {
        GLint type = 0;
        glGetProgramResourceiv(AProgram, GL_UNIFORM, GLuint(i), 1, &property, 1, nullptr, &type);
        if (type >= GL_IMAGE_1D && type <= GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY)
            return true;
    }
    return false;
}

std::string ProgramInfoLog(GLuint AProgram)
{
    GLint length = 0;
    glGetProgramiv(AProgram, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(AProgram, length, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max<GLsizei>(written, 0)));
    return log;
}

std::string ShaderInfoLog(GLuint AShader, GLint ALength)
{
    std::string log(static_cast<std::size_t>(ALength), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(AShader, ALength, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max<GLsizei>(written, 0)));
    return log;
}

// The message of a failed compile by GL shader type.
std::string_view CompileErrorMessage(std::int32_t AType) noexcept
{
    switch (AType) {
    case GL_VERTEX_SHADER: return "Cannot create Vertex-Shader for '%s':\n%s";
    case GL_GEOMETRY_SHADER: return "Cannot create Geometry-Shader for '%s':\n%s";
    case GL_TESS_EVALUATION_SHADER: return "Cannot create Tessellation-Evaluation-Shader for '%s':\n%s";
    case GL_TESS_CONTROL_SHADER: return "Cannot create Tessellation-Control-Shader for '%s':\n%s";
    default: return "Cannot create Fragment-Shader for '%s':\n%s";
    }
}

std::uintptr_t HandleOf(const fmx::TContextShader* AShader) noexcept
{
    return AShader ? AShader->Handle() : 0;
}

constinit const TOpenGLShaderProgramClass OpenGLClass;

// ---- Deferred compiles and the binary cache ------------------------------------------------

// Shaders whose text is set but not compiled yet, by GL name, with their GL type. While the
// binary cache can serve programs, a shader is compiled only when a program needs it and the
// cache has no binary for that program: a start that finds every program in the cache
// compiles nothing.
std::unordered_map<GLuint, GLenum>& PendingShaders()
{
    static std::unordered_map<GLuint, GLenum> shaders;
    return shaders;
}

// The driver takes program binaries (Mesa offers a format only while its own shader cache is
// on) and the cache has a folder.
bool BinaryCacheUsable()
{
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0 && !ProgramCacheFolder().empty();
}

bool BinaryFormatOffered(std::uint32_t AFormat)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
    if (count <= 0)
        return false;
    std::vector<GLint> formats(static_cast<std::size_t>(count));
    glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
    for (const GLint format : formats)
        if (static_cast<std::uint32_t>(format) == AFormat)
            return true;
    return false;
}

std::string ShaderText(GLuint AShader)
{
    GLint length = 0;
    glGetShaderiv(AShader, GL_SHADER_SOURCE_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    glGetShaderSource(AShader, length, &written, text.data());
    text.resize(static_cast<std::size_t>(std::max<GLsizei>(written, 0)));
    return text;
}

std::string_view DriverString(GLenum AName)
{
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? std::string_view(text) : std::string_view();
}

// The key of a program made of the parts, compiled by the driver at hand.
TProgramDigest DriverProgramKey(std::vector<std::string_view> AParts)
{
    for (const GLenum name : {GLenum(GL_VENDOR), GLenum(GL_RENDERER), GLenum(GL_VERSION)})
        AParts.push_back(DriverString(name));
    return ProgramCacheKey(AParts);
}

// What makes the program what it is: the text of every stage (an absent stage counts as an
// empty one), the attribute bindings and the driver that compiles them.
TProgramDigest ProgramKey(std::span<const GLuint> AStages)
{
    std::vector<std::string> texts;
    for (const GLuint shader : AStages)
        texts.push_back(shader ? ShaderText(shader) : std::string());
    std::string bindings;
    for (const auto& [name, location] : ShaderAttributeLocations)
        bindings += std::string(name) + "=" + std::to_string(location) + ";";
    std::vector<std::string_view> parts(texts.begin(), texts.end());
    parts.push_back(bindings);
    return DriverProgramKey(std::move(parts));
}

// Compiles the pending shaders among AStages: every compile is started before any result is
// asked for, so a driver that compiles in parallel runs them side by side. A failed compile is
// reported as BuildShader reports it at run time (the link that follows fails and raises).
void CompilePendingShaders(std::span<const GLuint> AStages)
{
    auto& pending = PendingShaders();
    std::vector<std::pair<GLuint, GLenum>> started;
    for (const GLuint shader : AStages) {
        const auto it = pending.find(shader);
        if (shader == 0 || it == pending.end())
            continue;
        glCompileShader(shader);
        ++ProgramCacheCounters().Compiled;
        started.emplace_back(shader, it->second);
        pending.erase(it);
    }
    for (const auto& [shader, type] : started) {
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled != GL_FALSE)
            continue;
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength > 0) {
            const std::string log = ShaderInfoLog(shader, logLength);
            fmx::Log::d(std::string_view(log));
            ReportShaderCompileError(nullptr, false, CompileErrorMessage(static_cast<std::int32_t>(type)),
                                     OpenGLClass.ClassName(), log, ShaderText(shader));
        }
    }
}

// The fragment outputs the linked program writes, a bit for each location (its draw buffer). An
// output GL places itself (gl_FragColor and gl_FragData reach every draw buffer) or at no
// location counts as writing them all; gl_FragDepth and gl_SampleMask write no colour.
std::uint32_t WrittenOutputs(GLuint AProgram)
{
    constexpr std::uint32_t all = 0xFFFFFFFFu;
    GLint count = 0;
    glGetProgramInterfaceiv(AProgram, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &count);
    std::uint32_t written = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[64] = {};
        GLsizei length = 0;
        glGetProgramResourceName(AProgram, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), sizeof(name), &length, name);
        const std::string_view output(name, static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, sizeof(name))));
        if (output.starts_with("gl_")) {
            if (output.starts_with("gl_FragColor") || output.starts_with("gl_FragData"))
                return all;
            continue;
        }
        const GLenum properties[] = {GL_LOCATION, GL_ARRAY_SIZE};
        GLint values[2] = {-1, 1};
        glGetProgramResourceiv(AProgram, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), 2, properties, 2, nullptr, values);
        if (values[0] < 0)
            return all;
        for (GLint element = 0; element < std::max<GLint>(values[1], 1); ++element)
            if (values[0] + element < 32)
                written |= 1u << (values[0] + element);
    }
    return written;
}

// The program binding of the process's one GL context as the engine left it: the program it
// made current last, and whether a switch to program 0 is still outstanding.
struct TProgramBinding {
    GLuint Used = 0;
    bool DefaultPending = false;
};

TProgramBinding& Binding() noexcept
{
    static TProgramBinding binding;
    return binding;
}

} // namespace

TOpenGLShaderProgram::~TOpenGLShaderProgram()
{
    // The program is taken away first, so that nothing makes it current while it goes.
    FProg = 0;
    ReleaseUniformBuffers();
    // A program still current since the last draw would outlive its deletion (GL deletes a
    // current program only once another is made current); the deferred switch happens now.
    OpenGLClass.ActivatePendingDefault();
    FProgram.Reset();
}

void TOpenGLShaderProgram::LinkFromTexts(std::span<const std::uint32_t> AStages,
                                         const std::optional<TProgramDigest>& AKey)
{
    CompilePendingShaders(AStages);
    FProgram = TGLProgram::Create();
    const GLuint program = FProgram.Name();
    FProg = program;
    glAttachShader(program, AStages[0]);
    glAttachShader(program, AStages[4]);
    for (const GLuint shader : {AStages[1], AStages[2], AStages[3]})
        if (shader)
            glAttachShader(program, shader);
    for (const auto& [name, location] : ShaderAttributeLocations)
        glBindAttribLocation(program, location, name);
    if (AKey)
        glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    ++ProgramCacheCounters().Linked;

    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
        const std::string log = ProgramInfoLog(program);
        fmx::Log::d(std::string_view(log));
        FProgram.Reset();
        FProg = 0;
        RaiseContextError(this, "cannot create shader program: %s - %s", ClassName(), log);
    }
    if (AKey)
        StoreProgramBinary(program, *AKey);
}

void TOpenGLShaderProgram::CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* GS, fmx::TContextShader* TSE,
                                         fmx::TContextShader* TSC, fmx::TContextShader* PS)
{
    const GLuint stageNames[] = {static_cast<GLuint>(HandleOf(VS)), static_cast<GLuint>(HandleOf(GS)),
                                 static_cast<GLuint>(HandleOf(TSE)), static_cast<GLuint>(HandleOf(TSC)),
                                 static_cast<GLuint>(HandleOf(PS))};
    const std::optional<TProgramDigest> key =
        BinaryCacheUsable() ? std::optional<TProgramDigest>(ProgramKey(stageNames)) : std::nullopt;
    if (!key || !LinkFromCache(*key))
        LinkFromTexts(stageNames, key);
    const GLuint program = FProgram.Name();
    if (WritesThroughImagesOrBuffers(program))
        GLState().MarkShaderWriter(program);
    GLState().SetProgramOutputs(program, WrittenOutputs(program));

    // Texture units are counted over all stages of the program, and each sampler uniform is
    // set to its unit here: two samplers of one program never share a unit (with a sampler2D
    // and a samplerCube on one unit, every draw fails with GL_INVALID_OPERATION). A sampler
    // both stages declare is one uniform and keeps the unit it got first.
    std::int32_t textureUnit = 1;
    const fmx::TContextShaderArch arch = TZorvaneContext::GetShaderArch();
    const std::pair<fmx::TContextShader*, TContextShaderKindEx> stages[] = {{VS, TContextShaderKindEx::VertexShader},
                                                                            {GS, TContextShaderKindEx::GeometryShader},
                                                                            {TSE, TContextShaderKindEx::TessEvalShader},
                                                                            {TSC, TContextShaderKindEx::TessCtrlShader},
                                                                            {PS, TContextShaderKindEx::PixelShader}};
    for (const auto& [shader, stage] : stages) {
        if (!shader)
            continue;
        const fmx::TContextShaderSource* source = &shader->GetSourceByArch(arch);
        if (!source->IsDefined())
            source = &shader->GetSourceByArch(fmx::TContextShaderArch::GLSL);
        if (!source->IsDefined())
            continue;
        for (const fmx::TContextShaderVariable& declared : source->Variables) {
            fmx::TContextShaderVariable variable = declared;
            variable.ShaderKind = static_cast<fmx::TContextShaderKind>(stage);
            const std::string mangled = MangleVariableName(variable.Name);
            variable.Index = glGetUniformLocation(program, mangled.c_str());
            if (variable.Index >= 0 && variable.Kind == fmx::TContextShaderVariableKind::Texture) {
                const auto earlier = FVariables.find(variable.Name);
                if (earlier != FVariables.end() && earlier->second.Index == variable.Index &&
                    earlier->second.Kind == fmx::TContextShaderVariableKind::Texture)
                    variable.TextureUnit = earlier->second.TextureUnit;
                else
                    variable.TextureUnit = textureUnit++;
            }
            if (variable.Kind == fmx::TContextShaderVariableKind::Matrix) {
                std::int32_t size = GetUniformArraySize(mangled);
                if (size == 0)
                    size = GetUniformArraySize(mangled + "[0]");
                if (size > 0 && size != variable.Size)
                    variable.Size = size;
            }
            FVariables.insert_or_assign(variable.Name, std::move(variable));
        }
    }

    for (const auto& [name, variable] : FVariables)
        if (variable.Index >= 0 && variable.Kind == fmx::TContextShaderVariableKind::Texture)
            glProgramUniform1i(program, variable.Index, variable.TextureUnit);

    FVS = HandleOf(VS);
    FGS = HandleOf(GS);
    FTSE = HandleOf(TSE);
    FTSC = HandleOf(TSC);
    FPS = HandleOf(PS);
    FVSObject = VS;
    FGSObject = GS;
    FTSEObject = TSE;
    FTSCObject = TSC;
    FPSObject = PS;

    if (TZorvaneContext::HasAnyErrors())
        RaiseContextError(this, "cannot activated created shader program");
}

std::optional<TProgramDigest> CachedProgramKey(std::span<const std::string_view> ATexts)
{
    if (!BinaryCacheUsable())
        return std::nullopt;
    return DriverProgramKey({ATexts.begin(), ATexts.end()});
}

TGLProgram LinkCachedProgram(const TProgramDigest& AKey)
{
    const std::optional<TProgramBinary> binary = LoadCachedProgram(AKey);
    if (!binary)
        return {};
    // A format the driver does not offer (another driver's entry) would be a GL error.
    if (!BinaryFormatOffered(binary->Format)) {
        ++ProgramCacheCounters().Rejected;
        return {};
    }
    TGLProgram program = TGLProgram::Create();
    glProgramBinary(program.Name(), binary->Format, binary->Data.data(), static_cast<GLsizei>(binary->Data.size()));
    GLint linked = GL_FALSE;
    glGetProgramiv(program.Name(), GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
        // The driver refused the binary (a driver update, a damaged payload): the texts are
        // compiled instead and the entry written again.
        ++ProgramCacheCounters().Rejected;
        return {};
    }
    ++ProgramCacheCounters().Loaded;
    return program;
}

void StoreProgramBinary(std::uint32_t AProgram, const TProgramDigest& AKey)
{
    GLint length = 0;
    glGetProgramiv(AProgram, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0)
        return;
    TProgramBinary binary;
    binary.Data.resize(static_cast<std::size_t>(length));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(AProgram, length, &written, &format, binary.Data.data());
    if (written <= 0)
        return;
    binary.Data.resize(static_cast<std::size_t>(written));
    binary.Format = format;
    StoreCachedProgram(AKey, binary);
}

bool TOpenGLShaderProgram::LinkFromCache(const TProgramDigest& AKey)
{
    FProgram = LinkCachedProgram(AKey);
    if (!FProgram)
        return false;
    FProg = FProgram.Name();
    return true;
}

bool TOpenGLShaderProgram::Available() const
{
    // The program object is this object's own: it exists as long as the owner holds it.
    return FProgram && FProg != 0 && FVS != 0 && FPS != 0;
}

void TOpenGLShaderProgram::Use()
{
    if (!Available())
        return;
    const auto program = static_cast<GLuint>(FProg);
    Binding() = {program, false};
    // Current already (the same material draws again): nothing reaches GL, nothing can fail.
    if (GLState().Program() == program)
        return;
    GLState().UseProgram(program);
    if (TZorvaneContext::HasAnyErrors())
        RaiseContextError(this, "cannot use shader program");
}

std::int32_t TOpenGLShaderProgram::GetUniformArraySize(std::string_view AName) const
{
    const auto program = static_cast<GLuint>(FProg);
    if (program == 0)
        return 0;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    char name[100];
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
        if (fmx::SameText(std::string_view(name, static_cast<std::size_t>(std::max<GLsizei>(length, 0))), AName))
            return size;
    }
    return 0;
}

std::string TOpenGLShaderProgram::MangleVariableName(std::string_view AName)
{
    std::string result;
    result.reserve(AName.size() + 4);
    result += '_';
    for (char c : AName) {
        result += c;
        if (c == '.')
            result += '_';
    }
    return result;
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AEntry)
{
    if (AEntry.Binding >= 0)
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(AEntry.Binding), 0);
    AEntry.Buffer.reset();
    AEntry.Name.clear();
    AEntry.Binding = 0;
    AEntry.Data = nullptr;
    AEntry.Size = 0;
}

std::int32_t TOpenGLShaderProgramClass::BuildShader(std::int32_t AType, const std::vector<std::uint8_t>& ACode,
                                                    bool AIsInDesignTime) const
{
    const std::string source(ACode.begin(), ACode.end());
    // A compile report that raises (while designing) takes the shader along.
    TGLShader owner = TGLShader::Create(static_cast<std::uint32_t>(AType));
    const GLuint shader = owner.Name();
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    // While designing, a failed compile must raise here; otherwise, with the binary cache able
    // to serve the program, the compile waits until a program needs it.
    if (!AIsInDesignTime && BinaryCacheUsable()) {
        PendingShaders().insert_or_assign(shader, static_cast<GLenum>(AType));
        return static_cast<std::int32_t>(owner.Release());
    }
    glCompileShader(shader);
    ++ProgramCacheCounters().Compiled;
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_FALSE) {
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength > 0) {
            const std::string log = ShaderInfoLog(shader, logLength);
            fmx::Log::d(std::string_view(log));
            ReportShaderCompileError(nullptr, AIsInDesignTime, CompileErrorMessage(AType), ClassName(), log, source);
        }
    }
    return static_cast<std::int32_t>(owner.Release());
}

void TOpenGLShaderProgramClass::ActivateDefault() const
{
    GLState().UseProgram(0);
    Binding() = {0, false};
    std::intptr_t error = 0;
    if (TZorvaneContext::HasAnyErrors(error))
        throw fmx::Exception(fmx::Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                                         ClassName(), static_cast<std::int64_t>(error)));
}

void TOpenGLShaderProgramClass::DeferActivateDefault() const
{
    Binding().DefaultPending = true;
}

void TOpenGLShaderProgramClass::ActivatePendingDefault() const noexcept
{
    TProgramBinding& binding = Binding();
    if (!binding.DefaultPending)
        return;
    binding.DefaultPending = false;
    // Code that made a program of its own current meanwhile (and told the state tracker)
    // keeps it, as it would have after an immediate switch. Switching to program 0 fails only
    // while transform feedback is active, which the engine never starts; the check of the
    // deferring draw found no error.
    if (GLState().Program() == binding.Used) {
        GLState().UseProgram(0);
        binding.Used = 0;
    }
}

std::unique_ptr<TShaderProgram> TOpenGLShaderProgramClass::NewInstance(const fmx::TContextClass* AContextClass) const
{
    return std::make_unique<TOpenGLShaderProgram>(AContextClass);
}

void ForgetPendingShader(std::uintptr_t AShader) noexcept
{
    PendingShaders().erase(static_cast<GLuint>(AShader));
}

const TShaderProgramClass* OpenGLShaderProgramClass() noexcept
{
    return &OpenGLClass;
}

void InitializeShaderOpenGL() noexcept
{
    ShaderProgramClass = &OpenGLClass;
}

void FinalizeShaderOpenGL() noexcept
{
    ShaderProgramClass = ShaderProgramBaseClass();
}

} // namespace zorvane
