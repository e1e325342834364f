// Zip archives as packages hold them: the list read (rebuilt from the local headers when the
// directory is damaged), every entry read, the first deleted in place, one added, the archive
// closed and opened again: the second opening needs no rebuilding, and the added entry reads
// back. A damaged archive's sound copy opens without rebuilding too.
#include <cstdint>
#include <string>

#include "Fmx.Log.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.Zip.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto silent = fmx::Log::SetSink([](std::string_view) {});
    (void)silent;
    TZipFile::SetInflateLimit(1 << 22);
    fmx::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    TZipFile zip;
    try {
        zip.Open(&stream, TZipMode::ReadWrite);
    } catch (const fmx::Exception&) {
        return 0;
    }
    const bool recovered = zip.Recovered();
    for (std::size_t i = 0; i < zip.Headers().size(); ++i) {
        fmx::TMemoryStream out;
        try {
            zip.Read(static_cast<std::int32_t>(i), out);
        } catch (const fmx::Exception&) {
        }
    }
    if (recovered) {
        fmx::TMemoryStream sound;
        zip.WriteSoundArchive(sound);
        TZipFile copy;
        copy.Open(&sound, TZipMode::Read);
        if (copy.Recovered())
            __builtin_trap();
    }
    try {
        const std::vector<std::string> names = zip.FileNames();
        if (!names.empty())
            DeleteZipEntry(zip, names.front());
        fmx::TMemoryStream added;
        added.WriteBuffer("added entry", 11);
        added.SetPosition(0);
        zip.Add(added, "fuzz/added.txt");
        zip.Close();
    } catch (const fmx::Exception&) {
        return 0;
    }
    TZipFile again;
    again.Open(&stream, TZipMode::Read);
    if (again.Recovered())
        __builtin_trap();
    fmx::TMemoryStream out;
    again.Read(again.IndexOf("fuzz/added.txt"), out);
    if (out.Size() != 11)
        __builtin_trap();
    return 0;
}
