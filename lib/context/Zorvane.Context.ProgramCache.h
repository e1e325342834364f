#pragma once
// The program binary cache: linked programs kept as the driver's binaries in the user's cache
// folder, so that a later start links them without compiling their texts again.
//
// An entry is one file named after its key, the SHA-256 of everything that shapes the program
// (the texts of all stages, the attribute bindings, the driver's vendor, renderer and version).
// The file holds a header with the key again, the binary's format and length and the SHA-256 of
// the binary. Entries are written to a temporary file and renamed into place, so a reader sees
// a whole entry or none. A reader trusts nothing: an entry that is short, long, damaged or
// carries another key is not used (the program is compiled and the entry written again).
//
// ZORVANE_PROGRAM_CACHE chooses the folder: "off" or "0" turns the cache off, an absolute path
// names the folder, anything else (or nothing) means "zorvane3d/programs" in the platform's
// cache folder (a relative path, which the debug log says once). Only regular files are read
// as entries: anything else found under an entry's name counts as a damaged entry. The GL side (Zorvane.Context.Shader.OpenGL) decides when the driver can take
// binaries at all.
//
// Beside Mesa's own shader cache. Mesa offers a binary format only while its shader cache is
// on (MESA_SHADER_CACHE_DISABLE=true, or the older MESA_GLSL_CACHE_DISABLE, turns it off): then
// this cache writes and reads nothing. With it on, the demo's first start writes an entry for
// each program of its first frame and a later start links them from their entries without
// compiling any text. On llvmpipe that spares the GLSL front end only (about a tenth of a warm
// start's CPU and 7.5 MB of its peak when measured with bench/startup's PROGRAM_CACHE="on off"):
// the dear step, the code generation of each variant at its first draw, is what Mesa's cache
// keeps, and with Mesa's folder not writable the draws generate their code again while this
// cache still fills. On drivers whose own cache does not keep linked programs this cache is what
// spares a start compiling every program again; so it stays on.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

using TProgramDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes.
TProgramDigest Sha256(std::string_view ABytes);

// The key of a program made of the parts, in order. Each part counts with its length, so
// moving text from one part into the next makes another key.
TProgramDigest ProgramCacheKey(std::span<const std::string_view> AParts);

// A driver's program binary and its format (the GLenum the driver answered).
struct TProgramBinary {
    std::uint32_t Format = 0;
    std::vector<std::uint8_t> Data;
};

// The bytes of an entry file for the key.
std::string ProgramCacheEntryBytes(const TProgramDigest& AKey, const TProgramBinary& ABinary);
// The binary an entry file holds, or none when the bytes are not a whole, undamaged entry of
// this key.
std::optional<TProgramBinary> ParseProgramCacheEntry(std::string_view ABytes, const TProgramDigest& AKey);

// The folder entries go to (with a trailing "/"), "" when the cache is off or no folder is known.
std::string ProgramCacheFolder();
// The entry file of the key, "" when the cache is off.
std::string ProgramCacheFileName(const TProgramDigest& AKey);

// The cached binary of the key, or none (no entry, an unusable entry, the cache off).
std::optional<TProgramBinary> LoadCachedProgram(const TProgramDigest& AKey);
// Writes the entry atomically; false when it could not be written (the cache stays as it was).
bool StoreCachedProgram(const TProgramDigest& AKey, const TProgramBinary& ABinary) noexcept;

// What the process's programs did, for tests and measurements. Counted on the main thread, where
// programs are made; read there too.
struct TProgramCacheCounters {
    // Programs made from a cached binary.
    std::uint64_t Loaded = 0;
    // Programs linked from their texts, and the shader texts compiled for them.
    std::uint64_t Linked = 0;
    std::uint64_t Compiled = 0;
    // Entries written, and entries found but not usable (damaged, or refused by the driver).
    std::uint64_t Stored = 0;
    std::uint64_t Rejected = 0;
};
TProgramCacheCounters& ProgramCacheCounters() noexcept;

} // namespace zorvane
