// The program binary cache: its hash, key and entry files, and programs linked from it on the
// GL test context.

#include "BackendTestSupport.h"
#include "EngineGLFixture.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "Platform.Folders.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
#include "Zorvane.Context.ProgramCache.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Shader.OpenGL.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

using namespace zorvane;

namespace {

std::string HexOf(const TProgramDigest& ADigest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : ADigest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
    }
    return text;
}

std::string ReadFile(const std::filesystem::path& APath)
{
    std::ifstream file(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& APath, std::string_view ABytes)
{
    std::ofstream file(APath, std::ios::binary | std::ios::trunc);
    file.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

// An environment variable set for one scope (unset when AValue is none), restored after it.
class TScopedVariable {
public:
    TScopedVariable(const char* AName, std::optional<std::string> AValue) : FName(AName)
    {
        if (const char* previous = std::getenv(AName))
            FPrevious = previous;
        if (AValue)
            ::setenv(AName, AValue->c_str(), 1);
        else
            ::unsetenv(AName);
    }
    ~TScopedVariable()
    {
        if (FPrevious)
            ::setenv(FName, FPrevious->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    const char* FName;
    std::optional<std::string> FPrevious;
};

// A fresh folder for one test, removed after it.
class TTemporaryFolder {
public:
    TTemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-program-cache-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            FPath = pattern;
    }
    ~TTemporaryFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

TProgramBinary SampleBinary()
{
    return {0x8740, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
}

TEST(ProgramBinaryCacheTest, Sha256MatchesPublishedDigests)
{
    const struct {
        std::string Message;
        const char* Digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HexOf(Sha256(row.Message)), row.Digest) << row.Message.size() << " bytes";
}

// Entries already on disk are found by their key: known parts keep the key they had (each part's
// length as 8 bytes, low word first, then its bytes, all hashed with SHA-256).
TEST(ProgramBinaryCacheTest, KnownPartsKeepTheirKey)
{
    const std::vector<std::string_view> parts = {"vertex", "", "pixel", "Mesa 23.2"};
    EXPECT_EQ(HexOf(ProgramCacheKey(parts)), "03ebb019b19eb8ade6ec06c21578331a815bd806e708766145c0700ac9a89a72");
}

TEST(ProgramBinaryCacheTest, EveryPartAndItsBoundsShapeTheKey)
{
    using TParts = std::vector<std::string_view>;
    const TParts base = {"vertex", "", "pixel", "a_Position=0;", "Mesa", "llvmpipe", "4.5 Mesa 22.3.6"};
    const std::vector<TParts> variants = {
        {"vertex2", "", "pixel", "a_Position=0;", "Mesa", "llvmpipe", "4.5 Mesa 22.3.6"},
        {"vertex", "", "pixel ", "a_Position=0;", "Mesa", "llvmpipe", "4.5 Mesa 22.3.6"},
        // Text moved from one stage into the next.
        {"verte", "x", "pixel", "a_Position=0;", "Mesa", "llvmpipe", "4.5 Mesa 22.3.6"},
        {"vertex", "", "pixel", "a_Position=1;", "Mesa", "llvmpipe", "4.5 Mesa 22.3.6"},
        {"vertex", "", "pixel", "a_Position=0;", "Other", "llvmpipe", "4.5 Mesa 22.3.6"},
        {"vertex", "", "pixel", "a_Position=0;", "Mesa", "softpipe", "4.5 Mesa 22.3.6"},
        {"vertex", "", "pixel", "a_Position=0;", "Mesa", "llvmpipe", "4.5 Mesa 23.0.0"},
    };
    std::set<std::string> keys = {HexOf(ProgramCacheKey(base))};
    EXPECT_EQ(ProgramCacheKey(base), ProgramCacheKey(TParts(base)));
    for (const TParts& variant : variants)
        keys.insert(HexOf(ProgramCacheKey(variant)));
    EXPECT_EQ(keys.size(), variants.size() + 1);
}

TEST(ProgramBinaryCacheTest, OnlyAWholeUndamagedEntryOfTheKeyIsRead)
{
    const TProgramDigest key = ProgramCacheKey(std::vector<std::string_view>{"a"});
    const TProgramDigest other = ProgramCacheKey(std::vector<std::string_view>{"b"});
    const std::string entry = ProgramCacheEntryBytes(key, SampleBinary());
    const std::optional<TProgramBinary> read = ParseProgramCacheEntry(entry, key);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Format, SampleBinary().Format);
    EXPECT_EQ(read->Data, SampleBinary().Data);

    const auto flipped = [&](std::size_t AOffset) {
        std::string bytes = entry;
        bytes[AOffset] = static_cast<char>(bytes[AOffset] ^ 0x20);
        return bytes;
    };
    const struct {
        const char* Name;
        std::string Bytes;
    } rows[] = {
        {"empty", ""},
        {"header only", entry.substr(0, entry.size() - SampleBinary().Data.size())},
        {"truncated", entry.substr(0, entry.size() - 1)},
        {"a byte more", entry + "x"},
        {"magic", flipped(0)},
        {"key", flipped(12)},
        {"length", flipped(48)},
        {"binary's digest", flipped(60)},
        {"binary", flipped(entry.size() - 3)},
        {"another key's entry", ProgramCacheEntryBytes(other, SampleBinary())},
        {"nothing to load", ProgramCacheEntryBytes(key, {0x8740, {}})},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(ParseProgramCacheEntry(row.Bytes, key)) << row.Name;
}

TEST(ProgramBinaryCacheTest, TheSettingChoosesTheFolder)
{
    const platform::TSpecialFolderResolver previous =
        platform::SetSpecialFolderResolver([](platform::TSpecialFolder AFolder) -> std::string {
            return AFolder == platform::TSpecialFolder::Cache ? "/users/cache" : "";
        });
    const struct {
        std::optional<std::string> Setting;
        const char* Folder;
    } rows[] = {
        {std::nullopt, "/users/cache/zorvane3d/programs/"},
        {"", "/users/cache/zorvane3d/programs/"},
        {"relative/folder", "/users/cache/zorvane3d/programs/"},
        {"/elsewhere", "/elsewhere/"},
        {"off", ""},
        {"0", ""},
    };
    zvtest::TLogCapture log;
    for (const auto& row : rows) {
        TScopedVariable setting("ZORVANE_PROGRAM_CACHE", row.Setting);
        EXPECT_EQ(ProgramCacheFolder(), row.Folder) << row.Setting.value_or("(unset)");
        EXPECT_EQ(ProgramCacheFolder(), row.Folder) << row.Setting.value_or("(unset)");
    }
    // The relative setting is not silently passed over: the log says it once.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> ZORVANE_PROGRAM_CACHE \"relative/folder\" is not an "
                                                    "absolute path: the programs are kept in "
                                                    "\"/users/cache/zorvane3d/programs/\""});
    platform::SetSpecialFolderResolver(previous);
}

// What lies under an entry's name but is no regular file is passed over at once as a damaged
// entry: a FIFO (an open for reading would wait for a writer, holding up the start), a folder,
// a link to a device. A store puts a sound entry in the place of what it can replace.
TEST(ProgramBinaryCacheTest, AnEntryThatIsNoRegularFileIsPassedOverWithoutWaiting)
{
    const TTemporaryFolder folder;
    TScopedVariable setting("ZORVANE_PROGRAM_CACHE", folder.Path().string());
    const TProgramDigest key = ProgramCacheKey(std::vector<std::string_view>{"no regular file"});
    const std::string name = ProgramCacheFileName(key);
    const struct {
        const char* Kind;
        std::function<void()> Make;
        bool Replaced;
    } rows[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, true},
        {"folder", [&] { std::filesystem::create_directory(name); }, false},
        {"link to a device", [&] { std::filesystem::create_symlink("/dev/zero", name); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Kind);
        row.Make();
        const std::uint64_t rejected = ProgramCacheCounters().Rejected;
        auto loading = std::async(std::launch::async, [&] { return LoadCachedProgram(key).has_value(); });
        if (loading.wait_for(zvtest::AnswerLimit()) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits";
            // A writer lets the waiting open go on.
            const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(loading.get());
        EXPECT_EQ(ProgramCacheCounters().Rejected, rejected + 1);
        EXPECT_EQ(StoreCachedProgram(key, SampleBinary()), row.Replaced);
        EXPECT_EQ(LoadCachedProgram(key).has_value(), row.Replaced);
        std::filesystem::remove_all(name);
    }
}

TEST(ProgramBinaryCacheTest, EntriesAreStoredWholeAndAnUnwritableFolderIsHarmless)
{
    const TTemporaryFolder folder;
    const TProgramDigest key = ProgramCacheKey(std::vector<std::string_view>{"stored"});
    {
        TScopedVariable setting("ZORVANE_PROGRAM_CACHE", (folder.Path() / "new" / "programs").string());
        EXPECT_FALSE(LoadCachedProgram(key));
        ASSERT_TRUE(StoreCachedProgram(key, SampleBinary()));
        const std::optional<TProgramBinary> loaded = LoadCachedProgram(key);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Data, SampleBinary().Data);
        // The folder holds the entry alone: the temporary file was renamed into place.
        const auto entries = std::distance(std::filesystem::directory_iterator(folder.Path() / "new" / "programs"),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(ReadFile(ProgramCacheFileName(key)), ProgramCacheEntryBytes(key, SampleBinary()));
    }
    // A folder below a plain file cannot be made.
    WriteFile(folder.Path() / "file", "x");
    TScopedVariable setting("ZORVANE_PROGRAM_CACHE", (folder.Path() / "file" / "programs").string());
    EXPECT_FALSE(StoreCachedProgram(key, SampleBinary()));
    EXPECT_FALSE(LoadCachedProgram(key));
}

// ---- Programs on the GL context ----------------------------------------------------------

const char* const CacheVertexCode = R"(#version 430
in vec3 a_Position;
void main()
{
    // One triangle over the whole target, without vertex data.
    vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
const char* const CachePixelCode = R"(#version 430
uniform vec4 _Tint;
out vec4 o_Color;
void main() { o_Color = _Tint; }
)";

class ProgramBinaryCacheGLTest : public zvtest::EngineGLTest {};

// Mesa offers a binary format only while its own shader cache is on (the test process keeps
// both caches in a folder of its own, filled by the tests before): the body runs in a process
// of its own with both caches empty, in a folder of the test's ("mesa" and "programs"), which
// it is given.
void RunWithBothCaches(const std::function<void(const std::filesystem::path&)>& ABody)
{
    const TTemporaryFolder folder;
    TScopedVariable mesaOn("MESA_SHADER_CACHE_DISABLE", "false");
    TScopedVariable mesaFolder("MESA_SHADER_CACHE_DIR", (folder.Path() / "mesa").string());
    TScopedVariable programs("ZORVANE_PROGRAM_CACHE", (folder.Path() / "programs").string());
    zvtest::RunInOwnProcess([&] { ABody(folder.Path()); });
}

TEST_F(ProgramBinaryCacheGLTest, ProgramsComeFromTheCacheAndDamagedEntriesAreMadeAgain)
{
    RunWithBothCaches([&](const std::filesystem::path& AFolder) {
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        if (formats == 0) {
            std::printf("the driver offers no program binary format; nothing to test\n");
            return;
        }
        TZorvaneContext* context = NewContext(4, 4);
        zvtest::TLogCapture log;
        const std::vector<fmx::TContextShaderVariable> tint = {{"Tint", fmx::TContextShaderVariableKind::Vector, 0, 1}};
        // One start of the program: shaders made anew, the program made and drawn with a
        // tint. Answers the counters' change and the pixel drawn.
        struct TStart {
            TProgramCacheCounters Counters;
            std::uint32_t Pixel = 0;
        };
        const auto start = [&](const char* APixelCode, float ARed) {
            const TProgramCacheCounters before = ProgramCacheCounters();
            auto vertex = zvtest::MakeShader("v", fmx::TContextShaderKind::VertexShader, CacheVertexCode);
            auto pixel = zvtest::MakeShader("p", fmx::TContextShaderKind::PixelShader, APixelCode, tint);
            context->SetShaders(vertex.get(), nullptr, nullptr, nullptr, pixel.get());
            TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
            TStart result;
            EXPECT_NE(program, nullptr);
            if (program) {
                const fmx::TContextShaderVariable* variable = program->FindVariable("Tint");
                EXPECT_TRUE(variable && variable->Index >= 0) << "the variables are found in either program";
                zvtest::TestFramebuffer target(4, 4);
                if (variable)
                    glProgramUniform4f(static_cast<GLuint>(program->ProgramHandle()), variable->Index, ARed, 1.0f, 0.0f,
                                       1.0f);
                glDrawArrays(GL_TRIANGLES, 0, 3);
                result.Pixel = target.Pixel(2, 2);
            }
            ForgetGLStateCache();
            TZorvaneContext::FreeProgramList();
            const TProgramCacheCounters& after = ProgramCacheCounters();
            result.Counters = {after.Loaded - before.Loaded, after.Linked - before.Linked,
                               after.Compiled - before.Compiled, after.Stored - before.Stored,
                               after.Rejected - before.Rejected};
            return result;
        };
        const auto expectCounters = [](const TStart& AStart, std::uint64_t ALoaded, std::uint64_t ALinked,
                                       std::uint64_t ACompiled, std::uint64_t AStored, std::uint64_t ARejected) {
            EXPECT_EQ(AStart.Counters.Loaded, ALoaded) << "loaded";
            EXPECT_EQ(AStart.Counters.Linked, ALinked) << "linked";
            EXPECT_EQ(AStart.Counters.Compiled, ACompiled) << "compiled";
            EXPECT_EQ(AStart.Counters.Stored, AStored) << "stored";
            EXPECT_EQ(AStart.Counters.Rejected, ARejected) << "rejected";
        };

        // First start: compiled, linked and stored; second start: from the cache alone, with
        // the same picture.
        const TStart first = start(CachePixelCode, 1.0f);
        expectCounters(first, 0, 1, 2, 1, 0);
        EXPECT_EQ(first.Pixel, 0xFFFFFF00u) << zvtest::ColorText(first.Pixel);
        const TStart second = start(CachePixelCode, 0.0f);
        expectCounters(second, 1, 0, 0, 0, 0);
        EXPECT_EQ(second.Pixel, 0xFF00FF00u) << zvtest::ColorText(second.Pixel);

        // The entry file of the program (the only one so far).
        std::vector<std::filesystem::path> files;
        for (const auto& file : std::filesystem::directory_iterator(AFolder / "programs"))
            files.push_back(file.path());
        ASSERT_EQ(files.size(), 1u);
        const std::filesystem::path entry = files.front();
        const std::string whole = ReadFile(entry);

        // Another program's entry, to put in place of this one.
        const std::string otherCode = std::string(CachePixelCode) + "// another program\n";
        start(otherCode.c_str(), 1.0f);
        std::string foreign;
        for (const auto& file : std::filesystem::directory_iterator(AFolder / "programs"))
            if (file.path() != entry)
                foreign = ReadFile(file.path());
        ASSERT_FALSE(foreign.empty());

        // An entry in good order whose binary the driver refuses.
        const std::string refused = [&] {
            const std::string name = entry.filename().string();
            TProgramDigest key{};
            for (std::size_t i = 0; i < key.size(); ++i)
                key[i] = static_cast<std::uint8_t>(std::stoi(name.substr(i * 2, 2), nullptr, 16));
            return ProgramCacheEntryBytes(
                key, {ParseProgramCacheEntry(whole, key)->Format, std::vector<std::uint8_t>(whole.size() / 2, 0x5A)});
        }();

        const struct {
            const char* Name;
            std::string Bytes;
        } damages[] = {
            {"truncated", whole.substr(0, whole.size() / 2)},
            {"a flipped byte",
             [&] {
                 std::string bytes = whole;
                 bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 1);
                 return bytes;
             }()},
            {"another program's entry", foreign},
            {"refused by the driver", refused},
        };
        for (const auto& damage : damages) {
            SCOPED_TRACE(damage.Name);
            WriteFile(entry, damage.Bytes);
            log.Clear();
            const TStart fallback = start(CachePixelCode, 1.0f);
            expectCounters(fallback, 0, 1, 2, 1, 1);
            EXPECT_EQ(fallback.Pixel, 0xFFFFFF00u) << zvtest::ColorText(fallback.Pixel);
            EXPECT_EQ(log.Count(), 0u) << "nothing is shown";
            // The entry was written again: the next start loads it.
            expectCounters(start(CachePixelCode, 1.0f), 1, 0, 0, 0, 0);
        }

        // A cache folder that cannot be made: programs are compiled every time, silently.
        WriteFile(AFolder / "file", "x");
        ::setenv("ZORVANE_PROGRAM_CACHE", (AFolder / "file" / "programs").c_str(), 1);
        log.Clear();
        const TStart unwritable = start(CachePixelCode, 1.0f);
        expectCounters(unwritable, 0, 1, 2, 0, 0);
        EXPECT_EQ(unwritable.Pixel, 0xFFFFFF00u) << zvtest::ColorText(unwritable.Pixel);
        EXPECT_EQ(log.Count(), 0u);

        // Turned off: compiled at once, as without a cache.
        ::setenv("ZORVANE_PROGRAM_CACHE", "off", 1);
        expectCounters(start(CachePixelCode, 1.0f), 0, 1, 2, 0, 0);
        FContexts.clear();
        std::fflush(stdout);
        // The driver's cache threads may still be writing: the child ends without the leak
        // check at exit.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
}

// A shader's failed compile, once deferred, is still reported when its program needs it.
TEST_F(ProgramBinaryCacheGLTest, ADeferredCompileFailureIsReportedAtTheLink)
{
    RunWithBothCaches([&](const std::filesystem::path& AFolder) {
        TZorvaneContext* context = NewContext(4, 4);
        zvtest::TLogCapture log;
        const TProgramCacheCounters before = ProgramCacheCounters();
        auto vertex = zvtest::MakeShader("v", fmx::TContextShaderKind::VertexShader, CacheVertexCode);
        auto pixel = zvtest::MakeShader("p", fmx::TContextShaderKind::PixelShader,
                                        "#version 430\nvoid main() { undeclared = 1.0; }\n");
        fmx::TContextManager::InitializeShader(vertex.get());
        fmx::TContextManager::InitializeShader(pixel.get());
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        if (formats > 0) {
            EXPECT_EQ(ProgramCacheCounters().Compiled, before.Compiled) << "nothing compiled before a program needs it";
        }
        EXPECT_THROW(context->SetShaders(vertex.get(), nullptr, nullptr, nullptr, pixel.get()), fmx::Exception);
        EXPECT_TRUE(
            log.Contains("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TOpenGLShaderProgram'"));
        zvtest::DrainGLErrors();
        vertex.reset();
        pixel.reset();
        FContexts.clear();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
}

// The engine's own programs made from texts outside the shader classes (the cube map's mip
// chain) are kept as well: the first start stores the binary, and a start that finds it links
// it from there.
TEST_F(ProgramBinaryCacheGLTest, TheMipChainsProgramIsKeptToo)
{
    RunWithBothCaches([&](const std::filesystem::path&) {
        NewContext(4, 4);
        const std::string_view texts[] = {CubeMipChainVertexShaderText, CubeMipChainPixelShaderText};
        const std::optional<TProgramDigest> key = CachedProgramKey(texts);
        if (!key) {
            std::printf("the driver offers no program binary format; nothing to test\n");
            return;
        }
        EXPECT_FALSE(LoadCachedProgram(*key).has_value());
        GLuint cube = 0;
        glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
        glTextureStorage2D(cube, 3, GL_RGBA8, 4, 4);
        EXPECT_TRUE(BuildCubeMipChain(cube));
        ForgetCubeMipChain(cube);
        glDeleteTextures(1, &cube);
        ForgetGLStateCache();
        EXPECT_TRUE(LoadCachedProgram(*key).has_value());
        const TGLProgram linked = LinkCachedProgram(*key);
        EXPECT_TRUE(linked);
        FContexts.clear();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
}

} // namespace
