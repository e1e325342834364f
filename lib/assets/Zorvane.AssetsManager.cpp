/*
 * Keeps packages of assets as a tree and mirrors it in zip archives: groups hold assets of one
 * kind, assets hold sub groups of their own, and archive folders follow the tree. Reading makes
 * groups and assets from JSON descriptors, then reads payloads; an import is stored once its
 * owners are. Model texts and pictures are made and deflated before the archive opens for writing,
 * so a refused one changes nothing. Archive references are counted in the manager's table; a hold
 * keeps one open and locked over several operations. Event handlers may free objects in use, hence
 * the life watches.
 */
#include "Zorvane.AssetsManager.h"

#include "Fmx.LifeWatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Fmx.Files.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.NetEncoding.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streams.h"
#include "Platform.Folders.h"
#include "Zorvane.Assets.ImageDecoding.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

namespace zorvane {

namespace {

constexpr std::string_view SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";
constexpr std::string_view SInvalidGroup = "invalid group name \"%d\" for asset \"%s\"";
// Sub groups nest below assets; a package deeper than this is not read further.
constexpr std::int32_t MaxNesting = 32;
// The most CopyStream moves at a time, 1 MiB; a shorter copy takes a buffer of its own length.
constexpr std::int64_t CopyBufferSize = 1 << 20;

// Descr is the name looked for first; Deprecated is accepted beside it by GetGroup(index), so that
// a package whose groups carry the plural names is still found by index.
struct TStandardGroup {
    std::string_view Descr;
    std::string_view Deprecated; // the description older packages used
};

// Every package and every model asset holds one group per asset kind, at the position of the
// kind's group id.
constexpr std::array<TStandardGroup, 10> StandardGroups = {{
    {"MODEL", "MODELS"},
    {"TEXTURE", "TEXTURES"},
    {"AUDIO", "AUDIO"},
    {"VIDEO", "VIDEO"},
    {"MISC", "MISC"},
    {"DIALOGUE", "DIALOGUES"},
    {"INVENTORY", "INVENTORY"},
    {"SCRIPT", "SCRIPTS"},
    {"PREFAB", "PREFABS"},
    {"SKILLS", "SKILLS"},
}};

// The extension tables are compared exactly by IsExtensionSupported: an entry must be in lower
// case and start with the dot. The class records keep views of these arrays, which is why they
// have static lifetime.
constexpr std::array<std::string_view, 9> TextureExtensions = {".bmp", ".jpg", ".jpeg", ".dds", ".gif",
                                                               ".png", ".tif", ".tiff", ".tga"};
constexpr std::array<std::string_view, 13> ModelExtensions = {
    ".obj", ".z3d", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb", ".babylon", ".ply", ".skp"};
constexpr std::array<std::string_view, 21> AudioExtensions = {
    ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it",  ".m3u", ".midi", ".mod", ".mp2",
    ".mp3",  ".ogg", ".pls", ".s3m", ".vag",  ".wav", ".wax", ".wma", ".xm",   ".xma"};
constexpr std::array<std::string_view, 3> VideoExtensions = {".mp4", ".mpg", ".mpeg"};
constexpr std::array<std::string_view, 4> MiscExtensions = {".txt", ".json", ".xml", ".pdf"};
constexpr std::array<std::string_view, 2> DialogueExtensions = {".dlg", ".dia"};
constexpr std::array<std::string_view, 1> InventoryExtensions = {".iff"};
constexpr std::array<std::string_view, 1> ScriptExtensions = {".pas"};
constexpr std::array<std::string_view, 2> PrefabExtensions = {".prefab", ".prefabz"};
constexpr std::array<std::string_view, 1> SkillsExtensions = {".ssf"};

// Changes ASCII letters alone and asks no locale, so the bytes of a UTF-8 sequence pass through as
// they are.
std::string UpperCase(std::string_view AText)
{
    std::string text(AText);
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The parts are views into APath and live no longer than its text. Empty parts are kept: "a//b"
// gives "a", "" and "b", and an empty path gives one empty part, so callers may take front()
// without a look at the size.
std::vector<std::string_view> SplitPath(std::string_view APath, bool ABackslashToo)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= APath.size(); ++i)
        if (i == APath.size() || APath[i] == '/' || (ABackslashToo && APath[i] == '\\')) {
            parts.push_back(APath.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

bool IsTextureClass(TZorvaneAssetClass AClass)
{
    return AClass->Class->InheritsFrom(TZorvaneTextureAsset::StaticClass());
}

// Reads from the start whatever the stream's position was, and leaves it at the end.
std::string TextOf(fmx::TStream& AStream)
{
    std::string text(static_cast<std::size_t>(AStream.Size()), '\0');
    AStream.SetPosition(0);
    AStream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    return text;
}

// A depth rather than a flag, so that nested TFilesUntouched scopes end in any order of depth
// without switching the outer one off; per thread, so that a form read on one thread does not keep
// another from making files.
thread_local int FilesUntouchedDepth = 0;

// A package's file made, empty, where there is none, when the program names it (reading a
// package makes no file, nor does reading a form).
void MakeMissingFile(const std::string& AName)
{
    if (TFilesUntouched::Active())
        return;
    std::error_code error;
    if (std::filesystem::exists(AName, error) || error)
        return;
    // O_CREAT without O_TRUNC or O_EXCL: a file that another process made since the look above is
    // opened and closed with its content untouched.
    const int handle = ::open(AName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0)
        throw fmx::EFOpenError(fmx::Format("Cannot open file \"%s\". %s", AName, std::strerror(errno)));
    ::close(handle);
}

// The descriptor's text into the archive, replacing an entry of that name.
void WriteDescriptor(TZorvaneArchiveReference* AArchive, TJSONObject& AObject, const std::string& APath)
{
    // The path is added to the caller's object, as its last pair, so an object given here should
    // be one made for this write.
    AObject.AddPair("path", APath);
    const std::string text = DescriptorText(AObject.AsValue());
    fmx::TMemoryStream stream;
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    stream.SetPosition(0);
    AArchive->ReplaceFromStream(&stream, APath);
}

// A descriptor read and parsed; an absent value when it does not parse as an object (logged).
bool ReadDescriptor(TZorvaneArchiveReference* AArchive, const std::string& APath, TJSONTree& ATree)
{
    fmx::TMemoryStream stream;
    // The try covers both the reading and the parsing: a missing or damaged entry and a text that
    // is no JSON are logged and answered false alike, so one bad descriptor does not end the
    // reading of the whole package.
    try {
        AArchive->ReadToStream(APath, &stream);
        ATree = ParseJSON(TextOf(stream));
    } catch (const fmx::Exception& e) {
        fmx::Log::d("descriptor \"%s\" skipped - %s", APath, e.Message());
        return false;
    }
    if (!ATree.Root().IsObject()) {
        fmx::Log::d("descriptor \"%s\" skipped - no JSON object", APath);
        return false;
    }
    return true;
}

// Copies from the positions both streams stand at and ends early when the source gives out.
// 2621440 bytes go as 1048576, 1048576 and 524288; a count of 0 still makes a buffer of one byte
// but copies nothing.
void CopyStream(fmx::TStream& ASource, fmx::TStream& ATarget, std::int64_t ACount)
{
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(CopyBufferSize, std::max<std::int64_t>(ACount, 1))));
    while (ACount > 0) {
        const std::int64_t piece = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(buffer.size()));
        const std::int64_t read = ASource.Read(buffer.data(), piece);
        if (read <= 0)
            break;
        ATarget.WriteBuffer(buffer.data(), read);
        ACount -= read;
    }
}

void HexUnit(std::string& AOut, std::uint32_t AUnit)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        AOut += Digits[(AUnit >> shift) & 0xF];
}

void DescriptorString(std::string& AOut, std::string_view AText)
{
    AOut += '"';
    for (std::size_t i = 0; i < AText.size();) {
        const auto byte = static_cast<unsigned char>(AText[i]);
        if (byte == '"' || byte == '\\') {
            AOut += '\\';
            AOut += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20) {
            HexUnit(AOut, byte);
            ++i;
        } else if (byte < 0x80) {
            AOut += static_cast<char>(byte);
            ++i;
        } else {
            // A UTF-8 sequence as its UTF-16 units; a byte that starts none stands for itself.
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            // The lead byte's payload bits: three, four or five of them for a sequence of four,
            // three or two bytes. The loop below adds six from each byte that follows.
            std::uint32_t code = length == 4   ? byte & 0x07
                                 : length == 3 ? byte & 0x0F
                                 : length == 2 ? byte & 0x1F
                                               : byte;
            // A sequence cut off by the end of the text is refused before its missing bytes would
            // be read.
            bool valid = length > 1 && i + static_cast<std::size_t>(length) <= AText.size();
            for (int k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(AText[i + static_cast<std::size_t>(k)]);
                valid = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            if (!valid) {
                HexUnit(AOut, byte);
                ++i;
                continue;
            }
            if (code >= 0x10000) {
                code -= 0x10000;
                HexUnit(AOut, 0xD800 + (code >> 10));
                HexUnit(AOut, 0xDC00 + (code & 0x3FF));
            } else {
                HexUnit(AOut, code);
            }
            i += static_cast<std::size_t>(length);
        }
    }
    AOut += '"';
}

// Writes the tree without spaces or line ends, pairs and items in the order the value holds them.
// It calls itself for each level of nesting; numbers, booleans and null go out in the text the
// value gives for them.
void DescriptorValue(std::string& AOut, TJSONValue AValue)
{
    if (AValue.IsObject()) {
        AOut += '{';
        for (std::uint32_t i = 0; i < AValue.Count(); ++i) {
            if (i > 0)
                AOut += ',';
            DescriptorString(AOut, AValue.PairName(i));
            AOut += ':';
            DescriptorValue(AOut, AValue.PairValue(i));
        }
        AOut += '}';
    } else if (AValue.IsArray()) {
        AOut += '[';
        for (std::uint32_t i = 0; i < AValue.Count(); ++i) {
            if (i > 0)
                AOut += ',';
            DescriptorValue(AOut, AValue.Item(i));
        }
        AOut += ']';
    } else if (AValue.IsString()) {
        DescriptorString(AOut, AValue.GetString());
    } else {
        AOut += AValue.Text();
    }
}

// A model asset's entry read under its budget: AStored compressed bytes unpacking to
// AUnpacked, which count twice while AFetch has the archive hand them over and once while
// ARead reads the model from them. Its writer reads what it writes back the same way.
void ReadAsArchiveEntry(std::int64_t AStored, std::int64_t AUnpacked, const std::function<void()>& AFetch,
                        const std::function<void()>& ARead)
{
    // The budget must exist before the counts and charges below, which are made under it, and it
    // ends with this call.
    const TReadBudget budget(AStored);
    TReadBudget::CountUnpacked(AUnpacked);
    const auto unpacked = static_cast<std::size_t>(std::max<std::int64_t>(AUnpacked, 0));
    const TReadCharge bytes(unpacked);
    {
        // The second charge ends with this block, before ARead runs: for 10 MiB unpacked, 20 MiB
        // are charged while AFetch works and 10 MiB while the model is read.
        const TReadCharge handOver(unpacked);
        AFetch();
    }
    ARead();
}

// A change of a package's (of a group, an asset or the package) across a call that raises the
// package's events: a handler may free the package (its groups and assets, its manager or its
// form with it) or what the change works on. The change goes on only while both are there; a
// group being freed outlives its package for the rest of its own freeing.
class TChangeWatch {
public:
    // To be made before the call that raises events, while both objects are certainly there;
    // GoesOn is then asked after each such call and before the next use of either.
    TChangeWatch(const fmx::TObject* AObject, const TZorvaneAssetsPackage* APackage) noexcept
        : FObject(AObject), FPackage(APackage)
    {
    }
    bool GoesOn() const noexcept { return FObject.Alive() && FPackage.Alive(); }

private:
    fmx::TLifeWatch FObject;
    fmx::TOptionalLifeWatch FPackage;
};

} // namespace

std::string DescriptorText(TJSONValue AValue)
{
    std::string text;
    DescriptorValue(text, AValue);
    return text;
}

// Cuts a name down to what may stand as the last part of an archive path: "a/b.png" and "a\b.png"
// both give "b.png". The answer is empty for "a/", "." and "..", and for a name with control
// characters; callers take empty as no name at all.
std::string DescriptorFileName(std::string_view AName)
{
    const std::size_t delimiter = AName.find_last_of("/\\");
    const std::string_view name = delimiter == std::string_view::npos ? AName : AName.substr(delimiter + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {};
    return std::string(name);
}

// The payloads one write into an archive takes (TZorvaneAsset::MakePayload), made before the
// archive is opened for writing: one an asset's writer refuses raises here, the archive as it
// was. Each asset keeps its payload until its write takes it; what no write took goes with the
// scope. The payloads wait deflated, as the archive will hold them.
class TPreparedPayloads {
public:
    // The archive is passed on to MakePayload, which for a texture looks there whether the picture
    // is stored already.
    explicit TPreparedPayloads(TZorvaneArchiveReference* AArchive) noexcept : FArchive(AArchive) {}
    ~TPreparedPayloads()
    {
        // A payload no write took would otherwise be used by a later write, when the asset may
        // have changed; both the data and the mark are dropped.
        for (TZorvaneAsset* asset : FAssets) {
            asset->FPayload.reset();
            asset->FPayloadMade = false;
        }
    }
    TPreparedPayloads(const TPreparedPayloads&) = delete;
    TPreparedPayloads& operator=(const TPreparedPayloads&) = delete;

    // The asset's payload and those of the assets below it, which its write writes too.
    void Add(TZorvaneAsset& AAsset)
    {
        // An asset that has its payload made already, here or by an enclosing scope, is not made
        // again and not listed; the scope that made it also clears it. That lets UpdateInArchive
        // add an asset first and then its whole group.
        if (!AAsset.FPayloadMade) {
            AAsset.FPayload = AAsset.MakePayload(FArchive);
            AAsset.FPayloadMade = true;
            FAssets.push_back(&AAsset);
        }
        // Down through the sub groups, since writing an asset writes them too and must find their
        // payloads ready.
        for (int i = 0; i < AAsset.SubGroups()->Count(); ++i)
            Add(*AAsset.SubGroups()->Groups(i));
    }
    // Those of every asset of the group.
    void Add(const TZorvaneAssetsGroup& AGroup)
    {
        for (const auto& [id, asset] : AGroup.Assets())
            Add(*asset);
    }

private:
    TZorvaneArchiveReference* FArchive;
    std::vector<TZorvaneAsset*> FAssets;
};

// ---------------------------------------------------------------------------------------------
// TFilesUntouched

TFilesUntouched::TFilesUntouched() noexcept
{
    ++FilesUntouchedDepth;
}

TFilesUntouched::~TFilesUntouched()
{
    --FilesUntouchedDepth;
}

bool TFilesUntouched::Active() noexcept
{
    return FilesUntouchedDepth > 0;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsGroupCollection

FMX_IMPLEMENT_CLASS(TZorvaneAssetsGroupCollection, "Zorvane.AssetsManager") {}

TZorvaneAssetsGroupCollection::TZorvaneAssetsGroupCollection(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneAssetsGroup::StaticClass())
{
}

TZorvaneAssetsGroup* TZorvaneAssetsGroupCollection::Groups(int AIndex) const
{
    return ItemAs<TZorvaneAssetsGroup>(AIndex);
}

// An exact match, case included; of two groups with one description the first counts.
std::int32_t TZorvaneAssetsGroupCollection::IndexOf(std::string_view ADescr) const
{
    for (int i = 0; i < Count(); ++i)
        if (Groups(i)->DisplayName() == ADescr)
            return i;
    return -1;
}

std::int32_t TZorvaneAssetsGroupCollection::IndexOf(const TZorvaneAssetsGroup* AGroup) const
{
    for (int i = 0; i < Count(); ++i)
        if (Groups(i) == AGroup)
            return i;
    return -1;
}

// Lowers the extension first, as the tables are in lower case, and answers the first group whose
// kind takes it. An extension no group's kind lists gives null.
TZorvaneAssetsGroup* TZorvaneAssetsGroupCollection::ByExtension(std::string_view AExt) const
{
    const std::string ext = fmx::LowerCase(AExt);
    for (int i = 0; i < Count(); ++i)
        if (TZorvaneAsset::IsExtensionSupported(Groups(i)->AssetClass(), ext))
            return Groups(i);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAsset

FMX_IMPLEMENT_CLASS(TZorvaneAsset, "Zorvane.AssetsManager") {}

// A new asset gets an id of its own at once, so it can be entered in a group; FromJSON replaces it
// for one read from an archive. The sub groups' collection names this asset as its owner, which is
// how a group finds its way up to the package.
TZorvaneAsset::TZorvaneAsset(TZorvaneAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(std::make_unique<TZorvaneAssetsGroupCollection>(this)), FId(fmx::TGUID::NewGuid())
{
}

TZorvaneAsset::~TZorvaneAsset()
{
    // The sub groups free their assets while this asset, which they report through, is whole.
    FSubGroups.reset();
}

IZorvaneAssetsGroup* TZorvaneAsset::GetSubGroup(std::int32_t AIdx) const
{
    return SubGroup(AIdx);
}

TZorvaneAssetsGroup* TZorvaneAsset::SubGroup(std::int32_t AIdx) const
{
    if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count())
        return nullptr;
    return FSubGroups->Groups(AIdx);
}

// Safe to repeat: a sub group that already carries the kind's description is answered instead of a
// second one being made. Null comes back for no class, or when the sub groups are gone during
// destruction.
TZorvaneAssetsGroup* TZorvaneAsset::AddSubGroup(TZorvaneAssetClass AClass)
{
    if (!FSubGroups || !AClass)
        return nullptr;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Groups(i)->DisplayName() == AClass->GroupDescr)
            return FSubGroups->Groups(i);
    TZorvaneAssetsGroup* group = TZorvaneAssetsGroup::CreateForAsset(FSubGroups.get(), AClass);
    group->SetDisplayName(std::string(AClass->GroupDescr));
    return group;
}

// Type holds the qualified class name, by which FindAssetKind chooses the class when the
// descriptor is read. The file name is URL-encoded here and decoded in FromJSON; the two must
// change together.
TJSONObject TZorvaneAsset::ToJSON() const
{
    TJSONObject object;
    object.AddPair("Type", QualifiedClassName());
    object.AddPair("Id", fmx::GUIDToString(FId));
    object.AddPair("Version", AssetsVersion);
    object.AddPair("Filename", fmx::URLEncode(FFilename));
    object.AddPair("Extension", FExtension);
    return object;
}

// The id is the one field that must be there; without it the asset could not be matched with its
// folder and the call raises. A missing file name or extension leaves the member as it was.
void TZorvaneAsset::FromJSON(TJSONValue AValue)
{
    const TJSONValue id = AValue.Get("Id");
    if (!id.Assigned())
        throw fmx::Exception("failed to load asset - id not set");
    FId = fmx::StringToGUID(id.Text());
    if (const TJSONValue filename = AValue.Get("Filename"); filename.Assigned())
        FFilename = fmx::URLDecode(filename.Text());
    if (const TJSONValue extension = AValue.Get("Extension"); extension.Assigned())
        FExtension = extension.Text();
}

// Opens the file for reading and hands it to the class's own ImportFromStream; the name given,
// with its path, goes along.
void TZorvaneAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags)
{
    fmx::TFileStream stream(AFilename, fmx::TFileMode::OpenRead);
    ImportFromStream(AFilename, &stream, AFlags);
}

std::int64_t TZorvaneAsset::GetSize() const
{
    return static_cast<std::int64_t>(sizeof(*this)) + StringByteSize(FFilename);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneTextureAsset

FMX_IMPLEMENT_CLASS(TZorvaneTextureAsset, "Zorvane.AssetsManager") {}

TZorvaneTextureAsset::TZorvaneTextureAsset(TZorvaneAssetsGroup* AGroup) : TZorvaneAsset(AGroup) {}

TZorvaneTextureAsset::~TZorvaneTextureAsset() = default;

// The record is made at the first call and lives for the whole program, so kinds are compared by
// pointer. Its number is the kind's place in AssetKinds and in StandardGroups.
TZorvaneAssetClass TZorvaneTextureAsset::StaticAssetClass() noexcept
{
    static const TZorvaneAssetClassRec rec{
        TZorvaneTextureAsset::StaticClass(), 1, "TEXTURE", TextureExtensions,
        [](TZorvaneAssetsGroup* AGroup) -> TZorvaneAsset* { return fmx::Create<TZorvaneTextureAsset>(AGroup); }};
    return &rec;
}

void TZorvaneTextureAsset::KeepBitmap(std::unique_ptr<fmx::TBitmap> ABitmap)
{
    FCachedBitmap = std::move(ABitmap);
    // A bitmap just decoded has had no flips.
    FBitmapFlips = TTextureFlippings();
    FCached = true;
}

// Gives the picture from the first source that has it: the bitmap kept, the package's archive,
// then the file it was imported from. The result stays owned by the asset. Null means no source
// had it, which is logged; a missing or malformed extension raises, even where a bitmap is kept.
fmx::TBitmap* TZorvaneTextureAsset::Bitmap()
{
    if (FExtension.empty())
        FExtension = fmx::ExtractFileExt(FFilename);
    if (FExtension.empty())
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - missing file extension `%s`", FExtension));
    if (FExtension.front() != '.' || FExtension.size() < 2)
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", FExtension));
    // An empty bitmap does not count as kept, so the sources below are tried again.
    if (FCached && FCachedBitmap && !FCachedBitmap->IsEmpty())
        return FCachedBitmap.get();

    // The archive comes before the file: a stored texture keeps its look when the imported file
    // has changed or gone. LoadBitmapFromArchive answers null when there is no entry, and then the
    // search goes on.
    if (TZorvaneAssetsPackage* package = FGroup ? FGroup->ReportingPackage() : nullptr)
        if (std::unique_ptr<fmx::TBitmap> stored = LoadBitmapFromArchive(package->Archive())) {
            ApplyLoaderTextureLimits(stored.get());
            KeepBitmap(std::move(stored));
            return FCachedBitmap.get();
        }

    const std::string line =
        fmx::Format("failed to load texture %s (\"%s\") [%s]", FOriginalFilename, FFilename, fmx::GUIDToString(FId));
    // The names of a package's descriptor are no licence to open files.
    if (!FImported) {
        fmx::Log::d(line);
        return nullptr;
    }
    // First the name as it was imported, then its last part alone, which is found relative to the
    // current directory. The line is logged for each miss.
    std::string path = FOriginalFilename;
    if (!fmx::FileExists(path)) {
        fmx::Log::d(line);
        path = fmx::ExtractFileName(FOriginalFilename);
        if (!fmx::FileExists(path)) {
            fmx::Log::d(line);
            return nullptr;
        }
    }
    std::unique_ptr<fmx::TBitmap> bitmap = TZorvaneTextureBitmap::Create();
    fmx::TFileStream stream(path, fmx::TFileMode::OpenRead);
    DecodeTextureStream(stream, FExtension, bitmap.get());
    ApplyLoaderTextureLimits(bitmap.get());
    KeepBitmap(std::move(bitmap));
    return FCachedBitmap.get();
}

// Answers null when there is no archive, no plain file name or no such entry. An entry that is
// there but damaged raises out of ReadToStream instead.
std::unique_ptr<fmx::TBitmap> TZorvaneTextureAsset::LoadBitmapFromArchive(TZorvaneArchiveReference* AArchive)
{
    const std::string name = DescriptorFileName(FFilename);
    if (!AArchive || name.empty())
        return nullptr;
    const std::string entry = GetArchivePath() + "/" + name;
    // The hold keeps the archive open from the look to the read, so it is opened once for both and
    // another thread cannot delete the entry between them.
    const TArchiveHold hold(AArchive);
    if (!AArchive->FileExists(entry))
        return nullptr;
    fmx::TMemoryStream stream;
    AArchive->ReadToStream(entry, &stream);
    std::unique_ptr<fmx::TBitmap> bitmap = TZorvaneTextureBitmap::Create();
    // By content, whatever the name says. DDS goes straight into the bitmap's scanlines rather
    // than through the codecs' intermediate picture.
    if (stream.Size() >= 4 && std::memcmp(stream.Memory(), "DDS ", 4) == 0)
        DecodeTextureStream(stream, ".dds", bitmap.get());
    else
        bitmap->LoadFromStream(stream);
    return bitmap;
}

// A picture already in the archive ends the write there: neither it nor the descriptor is written
// again, yet the asset counts as stored. Otherwise the descriptor goes first and the picture after
// it; without a payload the descriptor stands alone.
void TZorvaneTextureAsset::WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder)
{
    WriteStoring(AArchive, [&] {
        const std::string name = DescriptorFileName(FFilename);
        const std::string entry = GetArchivePath() + "/" + name;
        if (!name.empty() && AArchive->FileExists(entry))
            return;
        // The picture is decoded and encoded before anything reaches the archive.
        const std::unique_ptr<TZipDeflated> payload = TakePayload(AArchive);
        TZorvaneAsset::WriteToArchive(AArchive, AGroupFolder);
        if (payload)
            AArchive->ReplaceFromDeflated(*payload, entry);
    });
}

// The picture is stored as PNG whatever its name says: "wood.jpg" then holds PNG bytes, which
// LoadBitmapFromArchive can read because it goes by content. It runs before the archive opens for
// writing, so a picture that cannot be decoded stops the write early.
std::unique_ptr<TZipDeflated> TZorvaneTextureAsset::MakePayload(TZorvaneArchiveReference* AArchive)
{
    // Without a plain name there is no entry to hold a payload; a stored one is not written again.
    const std::string name = DescriptorFileName(FFilename);
    if (!AArchive || name.empty() || AArchive->FileExists(GetArchivePath() + "/" + name))
        return nullptr;
    fmx::TBitmap* bitmap = Bitmap();
    if (!bitmap || bitmap->IsEmpty())
        return nullptr;
    fmx::TMemoryStream stream;
    bitmap->SaveToStream(stream, ".png");
    stream.SetPosition(0);
    return std::make_unique<TZipDeflated>(TZipFile::Deflate(stream));
}

// Records the names and leaves the decoding to Bitmap(), unless the Cached flag comes with a
// stream; such a picture must be decoded now, as its stream may not be there later.
void TZorvaneTextureAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream,
                                            TAssetImportFlags AFlags)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = fmx::ExtractFileName(AFilename);
    FImported = true;
    if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
        FCachedBitmap.reset();
        auto bitmap = std::make_unique<fmx::TBitmap>();
        bitmap->LoadFromStream(*AStream);
        ApplyLoaderTextureLimits(bitmap.get());
        KeepBitmap(std::move(bitmap));
    }
    if (TZorvaneAssetsPackage* package = FGroup ? FGroup->ReportingPackage() : nullptr) {
        // Stored now only where the owners are stored already; otherwise the texture waits, since
        // the write of its owner takes the sub groups along.
        if (OwnersStored()) {
            // Open once for the looks before the write.
            TZorvaneArchiveReference* archive = package->Archive();
            const TArchiveHold reading(archive);
            if (!archive->FileExists(GetDescriptorPath(GetArchivePath())))
                UpdateInArchive();
        }
    } else if (!FGroup && FExtension.empty()) {
        FExtension = fmx::ExtractFileExt(AFilename);
    }
}

// Takes over a bitmap the caller has made; nothing is decoded and nothing is written to an archive
// here. The extension is taken from the name, as Bitmap() refuses an asset without one even when
// the bitmap is there.
void TZorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = fmx::ExtractFileName(AFilename);
    FExtension = fmx::ExtractFileExt(AFilename);
    FIsStandalone = true;
    FImported = true;
    KeepBitmap(std::move(ABitmap));
}

TJSONObject TZorvaneTextureAsset::ToJSON() const
{
    TJSONObject object = TZorvaneAsset::ToJSON();
    object.AddPair("OriginalFilename", fmx::URLEncode(FFilename));
    return object;
}

void TZorvaneTextureAsset::FromJSON(TJSONValue AValue)
{
    TZorvaneAsset::FromJSON(AValue);
    // The names now come from a descriptor, so Bitmap() must stop at the archive and not go on to
    // a file.
    FImported = false;
    if (const TJSONValue original = AValue.Get("OriginalFilename"); original.Assigned())
        FOriginalFilename = fmx::URLDecode(original.Text());
}

// ---------------------------------------------------------------------------------------------
// Kinds

std::span<const TZorvaneAssetClass> TZorvaneAsset::AssetKinds()
{
    // The position in this list is the kind's group id. It has to agree with the number in each
    // class record and with StandardGroups, as groups are looked up by that index: the texture
    // kind is 1 in all three.
    static const std::array<TZorvaneAssetClass, 10> kinds = {
        TZorvaneModelAsset::StaticAssetClass(),     TZorvaneTextureAsset::StaticAssetClass(),
        TZorvaneAudioAsset::StaticAssetClass(),     TZorvaneVideoAsset::StaticAssetClass(),
        TZorvaneMiscAsset::StaticAssetClass(),      TZorvaneDialogueAsset::StaticAssetClass(),
        TZorvaneInventoryAsset::StaticAssetClass(), TZorvaneScriptAsset::StaticAssetClass(),
        TZorvanePrefabAsset::StaticAssetClass(),    TZorvaneSkillsAsset::StaticAssetClass()};
    return kinds;
}

// Compares the qualified name exactly. Null for an unknown name is the expected answer to a
// foreign descriptor, and the readers skip the entry on it.
TZorvaneAssetClass TZorvaneAsset::FindAssetKind(std::string_view AQualifiedName)
{
    for (TZorvaneAssetClass kind : AssetKinds())
        if (kind->Class->QualifiedClassName() == AQualifiedName)
            return kind;
    return nullptr;
}

// The extension is compared as given, so it must come in lower case with its dot: ".PNG" is not
// found, ".png" is. A null class supports nothing.
bool TZorvaneAsset::IsExtensionSupported(TZorvaneAssetClass AClass, std::string_view AExt)
{
    return AClass && std::find(AClass->SupportedExtensions.begin(), AClass->SupportedExtensions.end(), AExt) !=
                         AClass->SupportedExtensions.end();
}

// The first kind in AssetKinds order wins, so an extension entered in two tables would go to the
// earlier kind.
TZorvaneAssetClass TZorvaneAsset::GetSupportedAssetClass(std::string_view AExt)
{
    for (TZorvaneAssetClass kind : AssetKinds())
        if (IsExtensionSupported(kind, AExt))
            return kind;
    return nullptr;
}

// Makes the asset, lets it import, and enters it in the group last: an import that raises leaves
// the group without a half-filled asset, and the pointer's owner frees it. Null is also the answer
// when a handler freed the group or the package during the import.
TZorvaneAsset* TZorvaneAsset::ImportFromStream(TZorvaneAssetClass AClass, TZorvaneAssetsGroup* AGroup,
                                               const std::string& AFilename, fmx::TStream* AStream,
                                               TAssetImportFlags AFlags)
{
    // A texture records its names and decodes later, so it needs no stream.
    if (!AClass || !AGroup || (!AStream && !IsTextureClass(AClass)))
        return nullptr;
    fmx::TObjectPtr<TZorvaneAsset> asset(AClass->Create(AGroup));
    // A model's read adds its textures, whose handlers may free the package (the group with it).
    const TChangeWatch change(AGroup, AGroup->ReportingPackage());
    asset->ImportFromStream(AFilename, AStream, AFlags);
    if (!change.GoesOn())
        return nullptr;
    AGroup->Hold(asset.get());
    return asset.release();
}

// A texture gets no stream, so its file is not even opened here; Bitmap() opens it when the
// picture is wanted. For the other kinds a file that cannot be opened raises before an asset is
// made.
TZorvaneAsset* TZorvaneAsset::ImportFromFile(TZorvaneAssetClass AClass, TZorvaneAssetsGroup* AGroup,
                                             const std::string& AFilename, TAssetImportFlags AFlags)
{
    if (AClass && IsTextureClass(AClass))
        return ImportFromStream(AClass, AGroup, AFilename, nullptr, AFlags);
    fmx::TFileStream stream(AFilename, fmx::TFileMode::OpenRead);
    return ImportFromStream(AClass, AGroup, AFilename, &stream, AFlags);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAsset: sub groups and archives

void TZorvaneAsset::RemoveSubGroup(std::int32_t AIdx)
{
    if (TZorvaneAssetsGroup* group = SubGroup(AIdx))
        group->Free();
}

void TZorvaneAsset::RemoveSubGroup(std::string_view ADescr)
{
    if (TZorvaneAssetsGroup* group = GetSubGroup(ADescr))
        group->Free();
}

void TZorvaneAsset::ClearSubGroup(std::int32_t AIdx)
{
    if (TZorvaneAssetsGroup* group = SubGroup(AIdx))
        group->Clear(false);
}

TZorvaneAssetsGroup* TZorvaneAsset::GetSubGroup(std::string_view ADescr) const
{
    const std::int32_t index = GetSubGroupIndex(ADescr);
    return index < 0 ? nullptr : FSubGroups->Groups(index);
}

std::int32_t TZorvaneAsset::GetSubGroupIndex(std::string_view ADescr) const
{
    return FSubGroups ? FSubGroups->IndexOf(ADescr) : -1;
}

std::int32_t TZorvaneAsset::GetSubGroupIndex(const TZorvaneAssetsGroup* ASubGroup) const
{
    return FSubGroups ? FSubGroups->IndexOf(ASubGroup) : -1;
}

TZorvaneAssetsGroup* TZorvaneAsset::GetSubGroupByExtension(std::string_view AExt) const
{
    return FSubGroups ? FSubGroups->ByExtension(AExt) : nullptr;
}

// The extension picks the one sub group searched; an asset of that name under another kind is not
// found.
TZorvaneAsset* TZorvaneAsset::FindSubAsset(std::string_view AFilename, bool AStrictFilename) const
{
    TZorvaneAssetsGroup* group = GetSubGroupByExtension(fmx::ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Makes the missing sub group when some kind takes the extension, and raises when none does. A
// file already in the sub group under that name is answered as it is, without a new import.
TZorvaneAsset* TZorvaneAsset::AddSubAssetFromFile(const std::string& AFilename)
{
    const std::string ext = fmx::LowerCase(fmx::ExtractFileExt(AFilename));
    TZorvaneAssetsGroup* group = GetSubGroupByExtension(ext);
    if (!group) {
        TZorvaneAssetClass kind = GetSupportedAssetClass(ext);
        if (!kind)
            throw EZorvaneAssetsException(
                fmx::Format("no valid asset subgroup for this media type found: %s [\"%s\"]", AFilename, ext));
        group = AddSubGroup(kind);
    }
    return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TZorvaneAsset* TZorvaneAsset::GetSubAssetFromId(std::int32_t ASubGroup, const fmx::TGUID& AId)
{
    TZorvaneAssetsGroup* group = SubGroup(ASubGroup);
    if (!group)
        throw EZorvaneAssetsException(fmx::Format(SInvalidGroup, ASubGroup, fmx::GUIDToString(AId)));
    return group->GetAssetFromId(AId);
}

TZorvaneAsset* TZorvaneAsset::GetSubAssetFromFile(std::int32_t ASubGroup, const std::string& AFilename)
{
    TZorvaneAssetsGroup* group = SubGroup(ASubGroup);
    if (!group)
        throw EZorvaneAssetsException(fmx::Format(SInvalidGroup, ASubGroup, AFilename));
    return group->GetAssetFromFile(AFilename, false);
}

TZorvaneAsset* TZorvaneAsset::GetSubAssetFromStream(std::int32_t ASubGroup, const std::string& AFilename,
                                                    fmx::TStream* AStream)
{
    TZorvaneAssetsGroup* group = SubGroup(ASubGroup);
    if (!group)
        throw EZorvaneAssetsException(fmx::Format(SInvalidGroup, ASubGroup, AFilename));
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// The group's path and the asset's id: "TEXTURE/<GUID>" at the top, "MODEL/<GUID>/TEXTURE/<GUID>"
// below a model. The id keeps two assets with one file name apart.
std::string TZorvaneAsset::GetArchivePath() const
{
    return (FGroup ? FGroup->GetArchivePath() : std::string()) + "/" + fmx::GUIDToString(FId);
}

// Writes the descriptors of the asset and of what lies below it; payloads are the overriding
// classes' part. Without an archive it does nothing.
void TZorvaneAsset::WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder)
{
    if (!AArchive)
        return;
    // The reader makes a group from its descriptor and then enters assets in it, so the group must
    // be there. Its write visits this asset again; an overriding class's WriteStoring sees
    // asStoring and returns, and by then the group's descriptor exists, so the two do not call
    // each other without end.
    if (FGroup && !AArchive->FileExists(TZorvaneAssetsGroup::GetDescriptorPath(AGroupFolder)))
        FGroup->WriteToArchive(AArchive);
    TJSONObject descriptor = ToJSON();
    WriteDescriptor(AArchive, descriptor, GetDescriptorPath(GetArchivePath()));
    for (int i = 0; i < FSubGroups->Count(); ++i)
        FSubGroups->Groups(i)->WriteToArchive(AArchive);
}

// Runs AWrite once with the state at asStoring. A nested write of the same asset, as happens when
// its group is written whole, finds that state and returns at once.
void TZorvaneAsset::WriteStoring(TZorvaneArchiveReference* AArchive, const std::function<void()>& AWrite)
{
    if (!AArchive || FState == TAssetState::asStoring)
        return;
    const TAssetState previous = FState;
    FState = TAssetState::asStoring;
    // When AWrite raises, the state goes back to what it was, so the asset is not taken for stored
    // and a later save tries again.
    const fmx::TOnFailure restore([&] { FState = previous; });
    AWrite();
    FState = TAssetState::asStored;
}

// Null stands for no payload prepared ahead. The stream assets stay with this and write their
// bytes straight from their stream.
std::unique_ptr<TZipDeflated> TZorvaneAsset::MakePayload(TZorvaneArchiveReference* /*AArchive*/)
{
    return nullptr;
}

// Gives the prepared payload away once and takes the mark back; a second write makes a new one.
// Without preparation the payload is made here, so an asset written directly still works. A null
// result can be a prepared answer too, which is why the mark is asked and not the pointer.
std::unique_ptr<TZipDeflated> TZorvaneAsset::TakePayload(TZorvaneArchiveReference* AArchive)
{
    if (!FPayloadMade)
        return MakePayload(AArchive);
    FPayloadMade = false;
    return std::move(FPayload);
}

// Goes up from owner to owner until a group that belongs to the package. One owner that is being
// read, or is neither loaded nor stored, gives false: for a texture below a model still being
// imported the model's own write will store both. An asset without an owner gives true.
bool TZorvaneAsset::OwnersStored() const noexcept
{
    for (const TZorvaneAsset* owner = FGroup ? FGroup->OwnerAsset() : nullptr; owner;
         owner = owner->FGroup ? owner->FGroup->OwnerAsset() : nullptr)
        if (owner->FReadingFromArchive > 0 ||
            (owner->FState != TAssetState::asLoaded && owner->FState != TAssetState::asStored))
            return false;
    return true;
}

// The last step of an import. It writes at once when the package can be reached and the owners are
// stored; else the asset is left to the write of its owner or the next save.
void TZorvaneAsset::StoreImport()
{
    if (FGroup && FGroup->ReportingPackage() && OwnersStored())
        UpdateInArchive();
}

void TZorvaneAsset::ReadPayloadFromArchive(TZorvaneArchiveReference* /*AArchive*/, const std::string& /*APath*/) {}

// Makes an asset from "<APath>/asset.json" without entering it in the group, or answers null with
// a log line saying why. With an index the look for the descriptor needs no opening of the
// archive; the read itself still does.
fmx::TObjectPtr<TZorvaneAsset> TZorvaneAsset::ReadDescribedAsset(TZorvaneArchiveReference* AArchive,
                                                                 TZorvaneAssetsGroup* AGroup, const std::string& APath,
                                                                 const TArchiveIndex* AIndex)
{
    const std::string descriptorPath = GetDescriptorPath(APath);
    if (AIndex ? !AIndex->Exists(descriptorPath) : !AArchive->FileExists(descriptorPath))
        return nullptr;
    TJSONTree tree;
    if (!ReadDescriptor(AArchive, descriptorPath, tree))
        return nullptr;
    const TJSONValue type = tree.Root().Get("Type");
    TZorvaneAssetClass kind = FindAssetKind(type.Text());
    if (!kind) {
        fmx::Log::d("asset \"%s\" skipped - \"%s\" is no asset class", APath, type.Text());
        return nullptr;
    }
    // A group holds one kind. The check comes before the asset is made, as AddAsset would raise on
    // a mismatch and end the reading of the package.
    if (kind != AGroup->AssetClass()) {
        fmx::Log::d("asset \"%s\" skipped - invalid group class %s <> %s", APath,
                    AGroup->AssetClass() ? AGroup->AssetClass()->Class->QualifiedClassName() : std::string("nil"),
                    kind->Class->QualifiedClassName());
        return nullptr;
    }
    fmx::TObjectPtr<TZorvaneAsset> asset(kind->Create(AGroup));
    // While this state lasts OwnersStored is false for what lies below, so textures that the
    // payload's reading adds are not written back to the archive they came from.
    asset->FState = TAssetState::asLoading;
    try {
        asset->FromJSON(tree.Root());
    } catch (const fmx::Exception& e) {
        fmx::Log::d("asset \"%s\" skipped - %s", APath, e.Message());
        return nullptr;
    }
    // A name from a file is a plain name, never a path.
    asset->FFilename = DescriptorFileName(asset->FFilename);
    if (asset->FFilename.empty()) {
        fmx::Log::d("asset \"%s\" skipped - invalid file name", APath);
        return nullptr;
    }
    return asset;
}

// Enters a described asset in its group and then reads its payload. A payload that cannot be read
// is logged and the asset stays, without its content; null means the asset was refused, or freed
// by a handler.
TZorvaneAsset* TZorvaneAsset::AddReadAsset(fmx::TObjectPtr<TZorvaneAsset> AAsset, TZorvaneArchiveReference* AArchive,
                                           TZorvaneAssetsGroup* AGroup, const std::string& APath)
{
    // Of two assets with one id the first is kept. It is answered in place of the new one, so the
    // caller reads the sub groups of this path into it; the new one goes with AAsset.
    if (TZorvaneAsset* existing = AGroup->GetAssetFromId(AAsset->Id())) {
        AGroup->AddAsset(AAsset.get()); // logs the duplicate
        return existing;
    }
    // The addition's handlers may free the package (the group, and the asset once entered) or the
    // asset: the read ends there. An asset not entered goes without its group.
    const fmx::TLifeWatch group(AGroup);
    const fmx::TLifeWatch asset(AAsset.get());
    if (!AGroup->AddAsset(AAsset.get())) {
        if (!group.Alive())
            AAsset->FGroup = nullptr;
        return nullptr;
    }
    // From here the group owns the asset. The life watch, made before, tells whether a handler of
    // the addition has freed it in the meantime.
    TZorvaneAsset* result = AAsset.release();
    if (!asset.Alive())
        return nullptr;
    const TReadingScope reading(*result);
    try {
        result->ReadPayloadFromArchive(AArchive, APath);
    } catch (const EZorvanePackageFreed&) {
        return nullptr;
    } catch (const fmx::Exception& e) {
        fmx::Log::d("payload of asset \"%s\" not read - %s", APath, e.Message());
    }
    // A model's read adds its textures, whose handlers may free the package.
    return asset.Alive() ? result : nullptr;
}

// Finds the sub groups by taking apart the names below APath. For "MODEL/<GUID>" the depth is 2:
// "MODEL/<GUID>/TEXTURE/<GUID>/asset.json" has five parts, part 2 names the sub group and part 3
// the asset. Each level down adds one to ADepth until MaxNesting ends it.
void TZorvaneAsset::LoadSubGroupsFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath,
                                             const TArchiveIndex* AIndex, std::int32_t ADepth)
{
    // Its sub groups: "<APath>/<sub group>/group.json", their assets "<APath>/<sub group>/<GUID>/asset.json".
    if (ADepth >= MaxNesting) {
        fmx::Log::d("asset \"%s\": sub groups nested too deep - not read", APath);
        return;
    }
    // Copies of the names, so the loop does not lean on the archive or the index while handlers
    // run.
    std::vector<std::string> names;
    if (AIndex) {
        for (std::string_view name : AIndex->Below(APath))
            names.emplace_back(name);
    } else {
        // The character after the path must be "/": a name that merely begins with the same text
        // belongs to another folder.
        for (std::string& name : AArchive->FileNames())
            if (name.size() > APath.size() && name.compare(0, APath.size(), APath) == 0 && name[APath.size()] == '/')
                names.push_back(std::move(name));
    }
    const std::size_t depth = SplitPath(APath, true).size();
    const fmx::TLifeWatch self(this);
    for (const std::string& name : names) {
        if (!self.Alive())
            return;
        const std::vector<std::string_view> parts = SplitPath(name, true);
        // The asset's own entries, its descriptor and its payload, lie directly in its folder:
        // with a depth of 2 they have three parts and are passed over.
        if (parts.size() <= depth + 1)
            continue;
        const std::string descr(parts[depth]);
        const std::string folder = APath + "/" + descr;
        // An existing sub group is used, such as those a model makes for itself; one is read from
        // its descriptor only when it is not there. Without either, the entries below that folder
        // are passed over.
        TZorvaneAssetsGroup* sub = GetSubGroup(descr);
        if (!sub) {
            const std::string groupDescriptor = TZorvaneAssetsGroup::GetDescriptorPath(folder);
            if (AIndex ? AIndex->Exists(groupDescriptor) : AArchive->FileExists(groupDescriptor))
                sub = TZorvaneAssetsGroup::LoadFromArchive(FSubGroups.get(), AArchive, folder, AIndex);
        }
        // Only the sub group's own assets; theirs are read by them.
        if (sub && parts.size() == depth + 3 && parts.back() == "asset.json")
            LoadFromArchive(AArchive, sub, folder + "/" + std::string(parts[depth + 1]), AIndex, ADepth + 1);
    }
}

// The order is fixed: descriptor, entry in the group, payload, and the sub groups last. The sub
// groups' assets thus find their owner in its group, with its payload read.
TZorvaneAsset* TZorvaneAsset::LoadFromArchive(TZorvaneArchiveReference* AArchive, TZorvaneAssetsGroup* AGroup,
                                              const std::string& APath, const TArchiveIndex* AIndex,
                                              std::int32_t ADepth)
{
    if (!AArchive || !AGroup)
        return nullptr;
    fmx::TObjectPtr<TZorvaneAsset> read = ReadDescribedAsset(AArchive, AGroup, APath, AIndex);
    if (!read)
        return nullptr;
    TZorvaneAsset* result = AddReadAsset(std::move(read), AArchive, AGroup, APath);
    if (!result)
        return nullptr;
    // Set after the payload and before the sub groups. An import below this asset may from now on
    // be stored at once, since OwnersStored accepts the state.
    result->FState = TAssetState::asLoaded;
    const fmx::TLifeWatch alive(result);
    result->LoadSubGroupsFromArchive(AArchive, APath, AIndex, ADepth);
    return alive.Alive() ? result : nullptr;
}

void TZorvaneAsset::UpdateInArchive()
{
    // While a form is read the asset waits, unstored, for the package's next save.
    if (!FGroup || !FGroup->ReportingPackage() || TFilesUntouched::Active())
        return;
    TZorvaneArchiveReference* archive = FGroup->Package()->Archive();
    const std::string folder = FGroup->GetArchivePath();
    // Payloads are made before the writing hold is taken: a model or picture that is refused
    // raises here, with the archive not yet opened for writing.
    TPreparedPayloads payloads(archive);
    payloads.Add(*this);
    // A group the archive lacks is written whole, with its other assets. One with an asset
    // stored already is there (an asset's write writes its group first) and needs no look:
    // the archive is opened once, for the write. From the look to the write, no other write
    // comes between.
    std::optional<TArchiveHold> reading;
    const auto stored = [](const TZorvaneAsset& AAsset) { return AAsset.FState == TAssetState::asStored; };
    if (!stored(*this) && std::none_of(FGroup->Assets().begin(), FGroup->Assets().end(),
                                       [&](const auto& APair) { return stored(*APair.second); })) {
        reading.emplace(archive);
        if (!archive->FileExists(TZorvaneAssetsGroup::GetDescriptorPath(folder)))
            payloads.Add(*FGroup);
    }
    // When the look above still holds the archive for reading, this opens it again for writing
    // within that hold. WriteToArchive then takes the payloads prepared above.
    const TArchiveHold writing(archive, true);
    WriteToArchive(archive, folder);
}

// The indent doubles at each level, as the group's Log does the same: four spaces for a package's
// group give 8 for its assets, 16 for their sub groups and 32 for the assets there.
std::string TZorvaneAsset::Log(const std::string& AIndent) const
{
    std::string text = fmx::Format("%s%s (%s)\r\n", AIndent, FFilename, FExtension);
    for (int i = 0; i < FSubGroups->Count(); ++i)
        text += FSubGroups->Groups(i)->Log(AIndent + AIndent);
    return text;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneModelAsset

FMX_IMPLEMENT_CLASS(TZorvaneModelAsset, "Zorvane.AssetsManager") {}

TZorvaneModelAsset::TZorvaneModelAsset(TZorvaneAssetsGroup* AGroup) : TZorvaneAsset(AGroup) {}

// For an asset destroyed without BeforeDestruction; after it, the model has been let go already.
TZorvaneModelAsset::~TZorvaneModelAsset()
{
    ReleaseModel();
}

// Gives a new model one empty sub group per kind, in the order of AssetKinds, so that a group id
// works as the index of a sub group. Empty sub groups make no further assets, so this does not go
// on downwards.
void TZorvaneModelAsset::AfterConstruction()
{
    TZorvaneAsset::AfterConstruction();
    for (TZorvaneAssetClass kind : AssetKinds())
        AddSubGroup(kind);
}

TZorvaneAssetClass TZorvaneModelAsset::StaticAssetClass() noexcept
{
    static const TZorvaneAssetClassRec rec{
        TZorvaneModelAsset::StaticClass(), 0, "MODEL", ModelExtensions,
        [](TZorvaneAssetsGroup* AGroup) -> TZorvaneAsset* { return fmx::Create<TZorvaneModelAsset>(AGroup); }};
    return &rec;
}

void TZorvaneModelAsset::BeforeDestruction()
{
    // While the sub groups are whole: a detached definition copies the bitmaps of their textures.
    ReleaseModel();
    TZorvaneAsset::BeforeDestruction();
}

void TZorvaneModelAsset::ReleaseModel() noexcept
{
    ReleaseModelDefFromAsset(FModel, this);
}

// Takes a definition, links it to this asset and stores the asset, unless it is just being read.
// Null lets the present model go and writes nothing.
void TZorvaneModelAsset::SetModel(TModelDefShare AValue)
{
    if (!AValue) {
        ReleaseModel();
        return;
    }
    // The definition held already, perhaps changed in place: the link is renewed and the asset
    // written again.
    if (FModel.Get() == AValue.Get()) {
        FModel->SetAsset(this);
        if (FReadingFromArchive <= 0)
            UpdateInArchive();
        return;
    }
    // The definition held goes once the new one is stored: a write that fails (a model the
    // writer refuses) leaves the asset holding what the archive holds.
    TModelDefShare held = std::move(FModel);
    // The asset the definition belonged to before, kept so that a failed write can give it back.
    IZorvaneAsset* const given = AValue->Asset();
    FModel = std::move(AValue);
    FModel->SetAsset(this);
    if (FReadingFromArchive <= 0) {
        try {
            UpdateInArchive();
        } catch (...) {
            // Undone in this order: the new definition goes back to its former asset while FModel
            // still holds it, then the old one returns. The old one was not released yet, so it is
            // whole.
            FModel->SetAsset(given);
            FModel = std::move(held);
            throw;
        }
    }
    // Only now, with the write done or not needed, does the old definition lose its link with this
    // asset.
    ReleaseModelDefFromAsset(held, this);
}

// The package's user options replace the defaults as a whole when they are set. The asset and the
// package are then put back to this one's, and a path or extension the user left empty is filled
// from the asset, so the loader still learns the format.
TZorvaneLoadOptions TZorvaneModelAsset::GetLoadOptions()
{
    TZorvaneAssetsPackage* package = FGroup ? FGroup->Package() : nullptr;
    TZorvaneLoadOptions options(FFilename, FExtension, package, this);
    if (package && package->UserLoadOptionsActive()) {
        options = package->UserLoadOptions();
        options.Asset = this;
        options.Package = package;
        if (options.FileInfo.PathOrUID.empty())
            options.FileInfo.PathOrUID = FFilename;
        if (options.FileInfo.Ext.empty())
            options.FileInfo.Ext = FExtension;
    }
    return options;
}

// The extension must have the dot and at least one character more, as the loader is given it to
// tell the format. Other errors of the loader pass to the caller, and the asset then stays without
// a model.
void TZorvaneModelAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException("AssetsManager.ModelAsset - filename empty");
    FFilename =
        AFlags.Contains(TAssetImportFlag::StrictFileName) ? AFilename : std::string(fmx::ExtractFileName(AFilename));
    FExtension = fmx::LowerCase(fmx::ExtractFileExt(AFilename));
    if (FExtension.size() < 2 || FExtension.front() != '.')
        throw EZorvaneAssetsException("AssetsManager.ModelAsset exception - invalid file extension");
    // The old definition goes before the loader runs, since the loader answers the one the asset
    // holds.
    ReleaseModel();
    // The loader fills this asset; the asset is written once, below. The read's handlers may
    // free the package (this asset with it, when the package holds it already): the import
    // ends there.
    try {
        const TReadingScope reading(*this);
        TZorvaneLoadOptions options = GetLoadOptions();
        TModelDefShare def = TZorvaneLoader::LoadUndefinedModelDefFromStream(AStream, options);
        // The loader may have set the definition on this asset itself; setting the same one again
        // is left out.
        if (def.Get() != FModel.Get())
            SetModel(std::move(def));
    } catch (const EZorvanePackageFreed&) {
        return;
    }
    FCached = true;
    StoreImport();
}

// Reads the model's entry under a budget taken from its header and links the result with the
// package. The caller, AddReadAsset, logs what is raised here and keeps the asset, so lack of
// memory is turned into an exception of the kind it catches.
void TZorvaneModelAsset::ReadPayloadFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath)
{
    const std::string entry = APath + "/" + DescriptorFileName(FFilename);
    // The model's reading counts against the entry's compressed bytes, what the archive
    // stores, and the bytes they inflate to (at most the size its header declares, which the
    // archive holds the entry to). The entry's bytes count before they are read: twice while
    // the archive hands them over, once while the loader reads them.
    TZipHeader header;
    const bool found = AArchive->GetEntryHeader(entry, header);
    // The declared size is cut to the inflating limit: a header that claims 4 GiB is charged with
    // no more than the archive would hand over. A missing entry counts as 0, and ReadToStream then
    // raises for it.
    const auto declared = static_cast<std::int64_t>(
        found ? std::min<std::uint64_t>(header.UncompressedSize, TZipFile::InflateLimit()) : 0);
    TModelDefShare def;
    try {
        fmx::TMemoryStream stream;
        ReadAsArchiveEntry(
            found ? static_cast<std::int64_t>(header.CompressedSize) : 0, declared,
            [&] { AArchive->ReadToStream(entry, &stream); },
            [&] {
                // The loader answers the definition an asset holds: the old one goes first.
                ReleaseModel();
                def = TZorvaneLoader::LoadUndefinedModelDefFromStream(&stream, GetLoadOptions());
            });
    } catch (const std::bad_alloc&) {
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.ModelAsset - not enough memory to read \"%s\"", entry));
    }
    if (def.Get() != FModel.Get())
        SetModel(std::move(def));
    if (FModel)
        FModel->SetPackage(FGroup ? FGroup->Package() : nullptr);
    // Without a definition the asset is not marked as cached.
    FCached = static_cast<bool>(FModel);
}

void TZorvaneModelAsset::WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder)
{
    WriteStoring(AArchive, [&] {
        // The text is made (and refused) before anything reaches the archive: no descriptor
        // listing a missing payload. An asset without a definition has no payload to write.
        const std::unique_ptr<TZipDeflated> payload = TakePayload(AArchive);
        // The payload is Z3D text whatever format was imported. The extension changes before the
        // descriptor is written, so that a later read hands the loader the format of the bytes
        // stored; the file name keeps its old ending.
        FExtension = ".z3d";
        TZorvaneAsset::WriteToArchive(AArchive, AGroupFolder);
        if (payload)
            AArchive->ReplaceFromDeflated(*payload, GetArchivePath() + "/" + DescriptorFileName(FFilename));
    });
}

// The model as Z3D text in JSON form, deflated. While saving, the exporter reads the text back
// through the function given, under the same counting as a read from an archive, so a model that
// could not be read again raises here and not at the next load.
std::unique_ptr<TZipDeflated> TZorvaneModelAsset::MakePayload(TZorvaneArchiveReference* /*AArchive*/)
{
    if (!FModel)
        return nullptr;
    fmx::TObjectPtr<TZorvaneZ3DExporter> exporter(fmx::Create<TZorvaneZ3DExporter>());
    exporter->SetFormat(TZorvaneZ3DFormat::JSONFormat);
    exporter->SetOptions(TZorvaneZ3DOptions());
    // Read back as ReadPayloadFromArchive reads it. How well the archive will deflate it is
    // not known yet: counted as stored in no bytes, which only narrows the budget.
    exporter->SetReadInPlace(true);
    exporter->SetEnclosingRead([](std::int64_t AFileBytes, const std::function<void()>& ARead) {
        ReadAsArchiveEntry(
            0, AFileBytes, [] {}, ARead);
    });
    fmx::TMemoryStream text;
    // Saved in memory first: its full length is needed for the check below and must be known
    // before deflating.
    exporter->SaveToStream(FModel.Get(), text);
    // An entry the archive would not inflate again is not written.
    if (static_cast<std::uint64_t>(text.Size()) > TZipFile::InflateLimit())
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.ModelAsset - \"%s\" takes %d bytes, more than an archive entry may inflate to",
                        FFilename, text.Size()));
    text.SetPosition(0);
    // Kept deflated until the write: a package's texts wait for it together.
    return std::make_unique<TZipDeflated>(TZipFile::Deflate(text));
}

std::int64_t TZorvaneModelAsset::GetSize() const
{
    return TZorvaneAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

// ---------------------------------------------------------------------------------------------
// Stream assets

FMX_IMPLEMENT_CLASS(TZorvaneStreamAsset, "Zorvane.AssetsManager") {}

TZorvaneStreamAsset::TZorvaneStreamAsset(TZorvaneAssetsGroup* AGroup) : TZorvaneAsset(AGroup) {}

// Checks the name and extension before anything is changed: a refused import leaves the old name
// and bytes. Then the content is copied into the asset's own stream, so the caller may free
// AStream afterwards; a null one leaves the asset empty.
void TZorvaneStreamAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream,
                                           TAssetImportFlags AFlags)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException("AssetsManager.AudioAsset - filename empty");
    std::string ext(fmx::ExtractFileExt(AFilename));
    if (ext.size() < 2 || ext.front() != '.')
        throw EZorvaneAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
    ext = fmx::LowerCase(ext);
    // Asks the class of this very asset, so a ".wav" is refused by a video asset though the audio
    // kind takes it.
    if (!IsExtensionSupported(AssetClass(), ext))
        throw EZorvaneAssetsException(fmx::Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", ext));
    FFilename =
        AFlags.Contains(TAssetImportFlag::StrictFileName) ? AFilename : std::string(fmx::ExtractFileName(AFilename));
    FExtension = ext;
    FStream.Clear();
    if (AStream)
        CopyStream(*AStream, FStream, AStream->Size());
    FStream.SetPosition(0);
    FCached = true;
    StoreImport();
}

void TZorvaneStreamAsset::ReadPayloadFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath)
{
    // The old bytes go first, as ReadToStream writes on at the stream's position. When the entry
    // cannot be read the asset is left empty.
    FStream.Clear();
    AArchive->ReadToStream(APath + "/" + DescriptorFileName(FFilename), &FStream);
    FStream.SetPosition(0);
    FCached = true;
}

// The descriptor goes before the bytes. The stream is rewound before the write, which copies from
// the position, and again after it, so that the next reader starts at the beginning.
void TZorvaneStreamAsset::WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder)
{
    WriteStoring(AArchive, [&] {
        TZorvaneAsset::WriteToArchive(AArchive, AGroupFolder);
        FStream.SetPosition(0);
        AArchive->ReplaceFromStream(
            &FStream, fmx::Format("%s/%s/%s", AGroupFolder, fmx::GUIDToString(FId), DescriptorFileName(FFilename)));
        FStream.SetPosition(0);
    });
}

std::int64_t TZorvaneStreamAsset::GetSize() const
{
    return TZorvaneAsset::GetSize() + FStream.Size();
}

// Defines a kind that differs from TZorvaneStreamAsset in nothing but its record: number,
// description, extensions and how one is made. The record is a static of the function, made at the
// first call.
#define ZORVANE_STREAM_ASSET_CLASS(Name, Id, Descr, Extensions)                                                        \
    FMX_IMPLEMENT_CLASS(Name, "Zorvane.AssetsManager") {}                                                              \
    TZorvaneAssetClass Name::StaticAssetClass() noexcept                                                               \
    {                                                                                                                  \
        static const TZorvaneAssetClassRec rec{                                                                        \
            Name::StaticClass(), Id, Descr, Extensions,                                                                \
            [](TZorvaneAssetsGroup* AGroup) -> TZorvaneAsset* { return fmx::Create<Name>(AGroup); }};                  \
        return &rec;                                                                                                   \
    }

// The numbers continue those of the model (0) and texture (1) kinds and must match the positions
// in AssetKinds and StandardGroups. A new kind needs an entry in all three places.
ZORVANE_STREAM_ASSET_CLASS(TZorvaneAudioAsset, 2, "AUDIO", AudioExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneVideoAsset, 3, "VIDEO", VideoExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneMiscAsset, 4, "MISC", MiscExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneDialogueAsset, 5, "DIALOGUE", DialogueExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneInventoryAsset, 6, "INVENTORY", InventoryExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneScriptAsset, 7, "SCRIPT", ScriptExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvanePrefabAsset, 8, "PREFAB", PrefabExtensions)
ZORVANE_STREAM_ASSET_CLASS(TZorvaneSkillsAsset, 9, "SKILLS", SkillsExtensions)

#undef ZORVANE_STREAM_ASSET_CLASS

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsGroup

FMX_IMPLEMENT_CLASS(TZorvaneAssetsGroup, "Zorvane.AssetsManager")
{
    using C = TZorvaneAssetsGroup;
    b.Property("DisplayName", &C::DisplayName, &C::SetDisplayName);
    b.Property(
         "AssetClassName", [](const C& AGroup) { return const_cast<C&>(AGroup).AssetClassName(); },
         &C::SetAssetClassName)
        .NoDefault();
}

// The group hears of each asset leaving its list through this handler, which frees the asset;
// taking one out of FAssets therefore ends its life.
TZorvaneAssetsGroup::TZorvaneAssetsGroup(fmx::TCollection* ACollection) : TCollectionItem(ACollection)
{
    FAssets.OnValueNotify = [this](TZorvaneAsset* const& AAsset, fmx::TCollectionNotification AAction) {
        AssetNotify(AAsset, AAction);
    };
}

TZorvaneAssetsGroup::~TZorvaneAssetsGroup()
{
    // Deleted without Free: the assets still go, without reports to a package that may be
    // going itself.
    FAssets.OnValueNotify = [](TZorvaneAsset* const& AAsset, fmx::TCollectionNotification AAction) {
        if (AAction == fmx::TCollectionNotification::cnRemoved)
            AAsset->Free();
    };
    FAssets.Clear();
}

// The kind is set right after the making, before the group is filled: without one AddNewAsset and
// the importing calls answer null.
TZorvaneAssetsGroup* TZorvaneAssetsGroup::CreateForAsset(fmx::TCollection* ACollection, TZorvaneAssetClass AAssetClass)
{
    auto* group = fmx::Create<TZorvaneAssetsGroup>(ACollection);
    group->Initialize(AAssetClass);
    return group;
}

void TZorvaneAssetsGroup::Initialize(TZorvaneAssetClass AAssetClass)
{
    FAssetClass = AAssetClass;
}

// The assets are freed here, with the events raised, while the group is whole and can still reach
// its package. The destructor then finds the list empty, unless a handler kept the clearing from
// going on.
void TZorvaneAssetsGroup::BeforeDestruction()
{
    Clear(false);
    TCollectionItem::BeforeDestruction();
}

// A group without a kind takes the one at its own position: index 1 becomes the texture kind. The
// choice is kept from then on. A position outside the kinds answers the base class's name and
// leaves the group without a kind.
std::string TZorvaneAssetsGroup::AssetClassName()
{
    if (!FAssetClass) {
        TZorvaneAssetsPackage* package = ReportingPackage();
        const std::int32_t index = package && !OwnerAsset() ? package->GetGroupIndex(this) : Index();
        if (index >= 0 && index < static_cast<std::int32_t>(TZorvaneAsset::AssetKinds().size()))
            FAssetClass = TZorvaneAsset::AssetKinds()[static_cast<std::size_t>(index)];
        else
            return TZorvaneAsset::StaticClass()->ClassName();
    }
    return FAssetClass->Class->ClassName();
}

// A name that is no asset kind leaves the group without one, and AssetClassName later falls back
// to the position.
void TZorvaneAssetsGroup::SetAssetClassName(const std::string& AValue)
{
    FAssetClass = nullptr;
    fmx::TClass found = fmx::GetClass(AValue);
    for (TZorvaneAssetClass kind : TZorvaneAsset::AssetKinds())
        if (kind->Class == found)
            FAssetClass = kind;
}

TZorvaneAsset* TZorvaneAssetsGroup::OwnerAsset() const noexcept
{
    return Collection() ? dynamic_cast<TZorvaneAsset*>(Collection()->Owner()) : nullptr;
}

// Climbs from owner to owner up to the package and raises where the chain is broken. For callers
// that cannot go on without a package; ReportingPackage makes the same climb but answers null.
TZorvaneAssetsPackage* TZorvaneAssetsGroup::Package() const
{
    fmx::TPersistent* owner = Collection() ? Collection()->Owner() : nullptr;
    if (!owner)
        throw fmx::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    if (auto* package = dynamic_cast<TZorvaneAssetsPackage*>(owner))
        return package;
    if (auto* asset = dynamic_cast<TZorvaneAsset*>(owner)) {
        if (!asset->Group())
            throw fmx::Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
        return asset->Group()->Package();
    }
    throw fmx::Exception(fmx::Format("Unexpected group collection owner. Only package or asset allowed, but %s found",
                                     owner->ClassName()));
}

// Raises nothing, so it can be used while objects are being taken apart. Null means there is no
// package to report to, and callers then make the change without events.
TZorvaneAssetsPackage* TZorvaneAssetsGroup::ReportingPackage() const noexcept
{
    fmx::TPersistent* owner = Collection() ? Collection()->Owner() : nullptr;
    if (auto* package = dynamic_cast<TZorvaneAssetsPackage*>(owner))
        return package;
    if (auto* asset = dynamic_cast<TZorvaneAsset*>(owner); asset && asset->Group())
        return asset->Group()->ReportingPackage();
    return nullptr;
}

// Goes by the description: for an asset's "TEXTURE" sub group the answer is the index of the
// package's own group of that name.
std::int32_t TZorvaneAssetsGroup::GroupIndex() const
{
    TZorvaneAssetsPackage* package = ReportingPackage();
    return package ? package->GetGroupIndex(FDescr) : -1;
}

// Raises the before event with the asset, frees it, then raises the after event with null, as the
// asset is gone. A false answer of the first event does not save the asset, which is out of the
// list already; it leaves out the second event.
void TZorvaneAssetsGroup::AssetNotify(TZorvaneAsset* AAsset, fmx::TCollectionNotification AAction)
{
    if (AAction != fmx::TCollectionNotification::cnRemoved)
        return;
    // The asset has left the list: it is freed here, unless the before handler freed it (or
    // the package, this group and the asset with it).
    TZorvaneAssetsPackage* package = ReportingPackage();
    const fmx::TLifeWatch packageLife(package);
    const fmx::TLifeWatch asset(AAsset);
    const bool going = !package || package->DoModify(false, TZorvanePackageEvent::AssetRemove, AAsset);
    if (asset.Alive())
        AAsset->Free();
    if (going && package && packageLife.Alive())
        package->DoModify(true, TZorvanePackageEvent::AssetRemove, nullptr);
}

TZorvaneAsset* TZorvaneAssetsGroup::GetAssetFromId(const fmx::TGUID& AId) const
{
    TZorvaneAsset* asset = nullptr;
    return FAssets.TryGetValue(AId, asset) ? asset : nullptr;
}

// For an asset whose id is known but whose content comes later. The id is set before the asset is
// entered, as the list goes by it.
TZorvaneAsset* TZorvaneAssetsGroup::AddEmptyAsset(const fmx::TGUID& AId)
{
    return AddNewAsset([&](TZorvaneAsset& AAsset) { AAsset.SetId(AId); });
}

TZorvaneAsset* TZorvaneAssetsGroup::AddEmptyAsset(std::string_view AFileName, bool AStrictFileName)
{
    return AddNewAsset([&](TZorvaneAsset& AAsset) {
        AAsset.SetFilename(AStrictFileName ? AFileName : fmx::ExtractFileName(AFileName));
    });
}

// Goes through the assets in the list's order and answers the first match. Not strict, both names
// are cut to their last part: "textures/wood.png" finds an asset kept as "a/wood.png". Strict, the
// whole text must agree.
TZorvaneAsset* TZorvaneAssetsGroup::FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const
{
    const std::string_view key = AStrictFilename ? AFilename : fmx::ExtractFileName(AFilename);
    for (const auto& [id, asset] : FAssets)
        if (asset->Filename() == key || (!AStrictFilename && fmx::ExtractFileName(asset->Filename()) == key))
            return asset;
    return nullptr;
}

// The way of both AddEmptyAsset calls: before event, making, ASetUp, entry in the list, after
// event. A false answer of the before event ends it with nothing made. Null after the after event
// means the new asset or its package may be gone.
TZorvaneAsset* TZorvaneAssetsGroup::AddNewAsset(const std::function<void(TZorvaneAsset&)>& ASetUp)
{
    if (!FAssetClass)
        return nullptr;
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetAdd, nullptr))
        return nullptr;
    fmx::TObjectPtr<TZorvaneAsset> asset(FAssetClass->Create(this));
    // Before the entry in the list: the id is the key there, and an id changed afterwards would
    // leave the asset under the old one.
    ASetUp(*asset);
    FAssets.Add(asset->Id(), asset.get());
    TZorvaneAsset* added = asset.release();
    if (package && !package->DoAdded(TZorvanePackageEvent::AssetAdd, added))
        return nullptr;
    return added;
}

// A file already in the group is answered without an event or a new import. Else it is imported
// between the before and after events; the import enters the asset in the list itself.
TZorvaneAsset* TZorvaneAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename)
{
    if (TZorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename))
        return found;
    if (!FAssetClass)
        return nullptr;
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetAdd, nullptr))
        return nullptr;
    TAssetImportFlags flags;
    if (AStrictFilename)
        flags.Include(TAssetImportFlag::StrictFileName);
    // A model's read adds its textures, whose handlers may free the package (this group with it).
    const TChangeWatch change(this, package);
    TZorvaneAsset* asset = TZorvaneAsset::ImportFromFile(FAssetClass, this, AFilename, flags);
    if (!change.GoesOn() || (package && !package->DoAdded(TZorvanePackageEvent::AssetAdd, asset)))
        return nullptr;
    return asset;
}

// Like GetAssetFromFile, but from the bytes given. The asset is entered in the list here, after
// the import, so one whose import raises is freed without having been in the group.
TZorvaneAsset* TZorvaneAssetsGroup::GetAssetFromStream(const std::string& AFilename, fmx::TStream* AStream,
                                                       bool AStrictFilename)
{
    if (TZorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename))
        return found;
    if (!FAssetClass)
        return nullptr;
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetAdd, nullptr))
        return nullptr;
    TAssetImportFlags flags;
    if (AStrictFilename)
        flags.Include(TAssetImportFlag::StrictFileName);
    // Textures otherwise put off decoding and read the file later; content given as a stream may
    // exist nowhere else, so it has to be decoded now.
    if (IsTextureClass(FAssetClass))
        flags.Include(TAssetImportFlag::Cached);
    fmx::TObjectPtr<TZorvaneAsset> asset(FAssetClass->Create(this));
    // A model's read adds its textures, whose handlers may free the package (this group with it).
    const TChangeWatch change(this, package);
    asset->ImportFromStream(AFilename, AStream, flags);
    if (!change.GoesOn())
        return nullptr;
    FAssets.Add(asset->Id(), asset.get());
    TZorvaneAsset* added = asset.release();
    if (package && !package->DoAdded(TZorvanePackageEvent::AssetAdd, added))
        return nullptr;
    return added;
}

// Enters an asset made elsewhere; on true the group owns it, on false the caller still does. A
// wrong kind raises, as a mixed group could not be read back, while an id already present is
// logged and refused.
bool TZorvaneAssetsGroup::AddAsset(TZorvaneAsset* AAsset)
{
    if (!AAsset)
        return false;
    if (AAsset->AssetClass() != FAssetClass)
        throw EZorvaneAssetsException(fmx::Format(
            "failed to add existing asset - invalid group class %s <> %s",
            FAssetClass ? FAssetClass->Class->QualifiedClassName() : std::string("nil"), AAsset->QualifiedClassName()));
    if (FAssets.ContainsKey(AAsset->Id())) {
        fmx::Log::d("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                    "asset (maybe a texture autoloaded by a model)",
                    AAsset->Filename(), FDescr);
        return false;
    }
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetAdd, AAsset))
        return false;
    FAssets.Add(AAsset->Id(), AAsset);
    if (package)
        package->DoModify(true, TZorvanePackageEvent::AssetAdd, AAsset);
    return true;
}

// Frees the assets and, when asked, deletes their entries from the archive first, as the paths
// come from the assets. The deletion goes depth first: sub groups, then an asset's descriptor and
// payload, and the group's own descriptor last. Each false answer of an event, or a freed object,
// ends the work where it stands.
void TZorvaneAssetsGroup::Clear(bool ADeleteInArchive)
{
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::GroupClear, this))
        return;
    // Without an archive attached there is nothing to delete, and asking package->Archive() would
    // make one; hence the look at HasArchive first.
    TZorvaneArchiveReference* archive =
        ADeleteInArchive && package && package->HasArchive() ? package->Archive() : nullptr;
    // The sub groups' clearing and the removals raise the package's events: the clearing ends
    // where a handler freed what it works on, and the hold keeps the archive until it ends.
    const TChangeWatch change(this, package);
    if (archive) {
        const TArchiveHold hold(archive, true);
        // A watched copy of the list: handlers may remove assets while it is gone through, and a
        // freed one then reads as null.
        std::vector<TZorvaneAsset*> listed;
        for (const auto& [id, asset] : FAssets)
            listed.push_back(asset);
        const fmx::TWatchedList<TZorvaneAsset> assets(listed);
        for (std::size_t a = 0; a < assets.Count(); ++a) {
            TZorvaneAsset* asset = assets[a];
            if (!asset)
                continue;
            TZorvaneAssetsGroupCollection* subs = asset->SubGroups();
            // The count is asked again each round, since a handler may remove sub groups during
            // the clearing.
            for (int i = 0; change.GoesOn() && assets[a] && i < subs->Count(); ++i)
                subs->Groups(i)->Clear(true);
            if (change.GoesOn() && assets[a])
                subs->Clear();
            if (!change.GoesOn())
                return;
            if (!assets[a])
                continue;
            archive->DeleteFile(TZorvaneAsset::GetDescriptorPath(asset->GetArchivePath()));
            archive->DeleteFile(asset->GetArchivePath() + "/" + DescriptorFileName(asset->Filename()));
        }
        archive->DeleteFile(GetDescriptorPath(GetArchivePath()));
    }
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetClear, nullptr))
        return;
    // Each removal runs AssetNotify, which frees the asset and raises its own pair of events,
    // between the two AssetClear events of this call.
    FAssets.Clear();
    if (!change.GoesOn())
        return;
    if (package) {
        if (!package->DoModify(true, TZorvanePackageEvent::AssetClear, nullptr))
            return;
        package->DoModify(true, TZorvanePackageEvent::GroupClear, this);
    }
}

// Takes over the source's description and kind, then empties this group's list. The list's assets
// are of the former kind and could not stay in a group of another.
void TZorvaneAssetsGroup::Assign(fmx::TPersistent* ASource)
{
    auto* source = dynamic_cast<TZorvaneAssetsGroup*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package && !package->DoModify(false, TZorvanePackageEvent::GroupAssign, this))
        return;
    FDescr = source->FDescr;
    FAssetClass = source->FAssetClass;
    if (package && !package->DoModify(false, TZorvanePackageEvent::AssetClear, nullptr))
        return;
    const TChangeWatch change(this, package);
    FAssets.Clear();
    if (!change.GoesOn())
        return;
    if (package) {
        if (!package->DoModify(true, TZorvanePackageEvent::AssetClear, nullptr))
            return;
        package->DoModify(true, TZorvanePackageEvent::GroupAssign, this);
    }
}

// The description is the folder's name: "TEXTURE" in the package, "MODEL/<GUID>/TEXTURE" below an
// asset. Changing the description therefore changes where the group and what it holds are looked
// for in the archive.
std::string TZorvaneAssetsGroup::GetArchivePath() const
{
    if (TZorvaneAsset* owner = OwnerAsset())
        return owner->GetArchivePath() + "/" + FDescr;
    return FDescr;
}

TJSONObject TZorvaneAssetsGroup::ToJSON() const
{
    TJSONObject object;
    object.AddPair("Id", static_cast<std::int32_t>(ID()));
    object.AddPair("Descr", FDescr);
    object.AddPair("Version", AssetsVersion);
    if (FAssetClass)
        object.AddPair("AssetClass", FAssetClass->Class->QualifiedClassName());
    return object;
}

// The id has to be present but its value is not taken over. An asset class that is unknown leaves
// the kind the group was made with.
void TZorvaneAssetsGroup::FromJSON(TJSONValue AValue)
{
    if (!AValue.Get("Id").Assigned())
        throw EZorvaneAssetsException("failed to read group from json - missing \"Id\" field");
    if (const TJSONValue descr = AValue.Get("Descr"); descr.Assigned())
        FDescr = descr.Text();
    if (const TJSONValue assetClass = AValue.Get("AssetClass"); assetClass.Assigned())
        if (TZorvaneAssetClass kind = TZorvaneAsset::FindAssetKind(assetClass.Text()))
            FAssetClass = kind;
}

// The group's descriptor goes first: each asset looks for it and would otherwise start another
// write of this group.
void TZorvaneAssetsGroup::WriteToArchive(TZorvaneArchiveReference* AArchive)
{
    if (!AArchive)
        return;
    TJSONObject descriptor = ToJSON();
    WriteDescriptor(AArchive, descriptor, GetDescriptorPath(GetArchivePath()));
    const std::string folder = GetArchivePath();
    for (const auto& [id, asset] : FAssets)
        asset->WriteToArchive(AArchive, folder);
}

// Makes a group from "<AFolder>/group.json" and leaves it in ACollection; a missing descriptor or
// an unknown kind gives null, with nothing added. The group is owned here until its descriptor has
// been taken, so one that raises goes again.
TZorvaneAssetsGroup* TZorvaneAssetsGroup::LoadFromArchive(fmx::TCollection* ACollection,
                                                          TZorvaneArchiveReference* AArchive,
                                                          const std::string& AFolder, const TArchiveIndex* AIndex)
{
    if (!AArchive)
        return nullptr;
    const std::string path = GetDescriptorPath(AFolder);
    if (AIndex ? !AIndex->Exists(path) : !AArchive->FileExists(path))
        return nullptr;
    TJSONTree tree;
    if (!ReadDescriptor(AArchive, path, tree))
        return nullptr;
    const std::string className = tree.Root().Get("AssetClass").Text();
    TZorvaneAssetClass kind = TZorvaneAsset::FindAssetKind(className);
    if (!kind) {
        fmx::Log::d("group \"%s\" skipped - \"%s\" is no asset class", AFolder, className);
        return nullptr;
    }
    fmx::TObjectPtr<TZorvaneAssetsGroup> group(CreateForAsset(ACollection, kind));
    try {
        group->FromJSON(tree.Root());
    } catch (const fmx::Exception& e) {
        fmx::Log::d("group \"%s\" skipped - %s", AFolder, e.Message());
        return nullptr;
    }
    // The folder names the group: a description that differs would put every later entry of the
    // folder into a group of its own.
    const std::string folderName(fmx::ExtractFileName(AFolder));
    if (group->FDescr != folderName) {
        fmx::Log::d("group \"%s\" described \"%s\" - taken by its folder", AFolder, group->FDescr);
        group->FDescr = folderName;
    }
    return group.release();
}

std::string TZorvaneAssetsGroup::Log(const std::string& AIndent)
{
    std::string text = fmx::Format("%s%s (%s)\r\n", AIndent, FDescr, AssetClassName());
    for (const auto& [id, asset] : FAssets)
        text += asset->Log(AIndent + AIndent);
    return text;
}

std::int64_t TZorvaneAssetsGroup::GetSize() const
{
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this) + sizeof(FAssets));
    for (const auto& [id, asset] : FAssets)
        size += 16 + asset->GetSize();
    return size;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsPackage

FMX_IMPLEMENT_CLASS(TZorvaneAssetsPackage, "Zorvane.AssetsManager")
{
    using C = TZorvaneAssetsPackage;
    b.Property("DisplayName", &C::DisplayName, &C::SetDisplayName);
    b.Property(
        "Groups", [](const C& APackage) -> fmx::TCollection* { return APackage.Groups(); },
        [](C& APackage, fmx::TCollection* AValue) { APackage.SetGroups(AValue); });
    b.Property(
        "Filename", [](const C& APackage) { return APackage.Filename(); }, &C::SetFilename);
    b.Property("OnModifyBefore", &C::OnModifyBefore, &C::SetOnModifyBefore);
    b.Property("OnModifyAfter", &C::OnModifyAfter, &C::SetOnModifyAfter);
    b.Property("OnModify", &C::OnModify, &C::SetOnModify).Stored(false);
}

TZorvaneAssetsPackage::TZorvaneAssetsPackage(fmx::TCollection* ACollection) : TCollectionItem(ACollection) {}

TZorvaneAssetsPackage::~TZorvaneAssetsPackage()
{
    FGroups.reset();
}

// A package has its standard groups as soon as it is made, before a name or file is set.
void TZorvaneAssetsPackage::AfterConstruction()
{
    TCollectionItem::AfterConstruction();
    Initialize();
}

void TZorvaneAssetsPackage::BeforeDestruction()
{
    // The list is taken out of the member first, so a user that calls RemovePackageUser from
    // PackageFreeing does not change the list being gone through.
    for (IZorvanePackageUser* user : std::exchange(FPackageUsers, {}))
        user->PackageFreeing(this);
    // The models let go while the archive is still attached: a detached definition may have to
    // read the bitmaps of its textures.
    ReleaseModels();
    // The archive reference goes before the groups: their clearing frees assets in memory and
    // needs no archive.
    Close();
    FGroups.reset();
    TCollectionItem::BeforeDestruction();
}

// Entered once however often it is added, so one RemovePackageUser is enough. The user is not
// owned and has to take itself out before it is freed.
void TZorvaneAssetsPackage::AddPackageUser(IZorvanePackageUser* AUser)
{
    if (AUser && std::find(FPackageUsers.begin(), FPackageUsers.end(), AUser) == FPackageUsers.end())
        FPackageUsers.push_back(AUser);
}

void TZorvaneAssetsPackage::RemovePackageUser(IZorvanePackageUser* AUser) noexcept
{
    std::erase(FPackageUsers, AUser);
}

// Goes through the groups and, by calling itself, through the sub groups of each asset, since a
// model can lie below another. Only the definitions are let go; the assets stay in their groups.
void TZorvaneAssetsPackage::ReleaseModels() noexcept
{
    const std::function<void(TZorvaneAssetsGroupCollection*)> release = [&](TZorvaneAssetsGroupCollection* AGroups) {
        for (int i = 0; AGroups && i < AGroups->Count(); ++i)
            for (const auto& [id, asset] : AGroups->Groups(i)->Assets()) {
                if (auto* model = dynamic_cast<TZorvaneModelAsset*>(asset))
                    model->ReleaseModel();
                release(asset->SubGroups());
            }
    };
    release(FGroups.get());
}

// The one place where the package raises its change events. Without a handler the answer is true;
// otherwise it is what RunEvent gives, and on false the caller must end the change without
// touching the package, which may be gone.
bool TZorvaneAssetsPackage::DoModify(bool AAfter, TZorvanePackageEvent AEvent, fmx::TObject* AItem)
{
    const TOnPackageEvent& handler = AAfter ? FOnModifyAfter : FOnModifyBefore;
    return !handler || fmx::RunEvent(this, handler, this, AEvent, AItem);
}

// For an item just added: true when the after event went through and its handler left the item
// alive, so that the caller may answer the pointer.
bool TZorvaneAssetsPackage::DoAdded(TZorvanePackageEvent AEvent, fmx::TObject* AItem)
{
    const fmx::TLifeWatch item(AItem);
    return DoModify(true, AEvent, AItem) && item.Alive();
}

TZorvaneAssetsManager* TZorvaneAssetsPackage::Manager() const noexcept
{
    return Collection() ? dynamic_cast<TZorvaneAssetsManager*>(Collection()->Owner()) : nullptr;
}

// Can be called again at any time: groups that exist are kept and only the missing standard ones
// are added. LoadFromFile relies on that to complete an archive that holds just some of them.
void TZorvaneAssetsPackage::Initialize()
{
    if (!DoModify(false, TZorvanePackageEvent::PackageInitialize, this))
        return;
    if (!FGroups) {
        FGUID = fmx::TGUID::NewGuid();
        FGroups = std::make_unique<TZorvaneAssetsGroupCollection>(this);
    }
    const fmx::TLifeWatch self(this);
    // A null group alone does not end the loop, as the event may have been refused for this one;
    // it ends when the package itself is gone.
    for (TZorvaneAssetClass kind : TZorvaneAsset::AssetKinds())
        if (!AddGroupOf(kind->GroupDescr, kind) && !self.Alive())
            return;
    DoModify(true, TZorvanePackageEvent::PackageInitialize, this);
}

// The groups are made first where there are none, so that there is something to assign to. The
// assignment copies from AValue and does not take it over.
void TZorvaneAssetsPackage::SetGroups(fmx::TCollection* AValue)
{
    if (!DoModify(false, TZorvanePackageEvent::GroupAssign, FGroups.get()))
        return;
    // Initialising, the groups' clearing and their assignments raise the package's events, whose
    // handlers may free the package.
    const fmx::TLifeWatch self(this);
    if (!FGroups) {
        Initialize();
        if (!self.Alive())
            return;
    }
    FGroups->Assign(AValue);
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::GroupAssign, FGroups.get());
}

void TZorvaneAssetsPackage::SetDisplayName(const std::string& AValue)
{
    if (!DoModify(false, TZorvanePackageEvent::PackageName, this))
        return;
    FDescr = AValue;
    DoModify(true, TZorvanePackageEvent::PackageName, this);
}

// The before event is raised even when the group turns out to exist; the after event belongs to a
// new one. An existing group is answered as it is, whatever its kind.
TZorvaneAssetsGroup* TZorvaneAssetsPackage::AddGroupOf(std::string_view ADescr, TZorvaneAssetClass AClass)
{
    if (!DoModify(false, TZorvanePackageEvent::GroupAdd, nullptr))
        return nullptr;
    if (TZorvaneAssetsGroup* existing = GetGroup(ADescr))
        return existing;
    TZorvaneAssetsGroup* group = TZorvaneAssetsGroup::CreateForAsset(FGroups.get(), AClass);
    group->SetDisplayName(std::string(ADescr));
    if (!DoAdded(TZorvanePackageEvent::GroupAdd, group))
        return nullptr;
    return group;
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::AddGroup(TZorvaneAssetClass AClass)
{
    return FGroups && AClass ? AddGroupOf(AClass->GroupDescr, AClass) : nullptr;
}

// The two events bear no group: the first comes before the group is looked up, the second when it
// is gone. An index that finds nothing still raises both.
void TZorvaneAssetsPackage::RemoveGroup(std::int32_t AIdx)
{
    if (!DoModify(false, TZorvanePackageEvent::GroupRemove, nullptr))
        return;
    // The group's clearing raises the package's events, whose handlers may free the package.
    const fmx::TLifeWatch self(this);
    if (TZorvaneAssetsGroup* group = GetGroup(AIdx))
        group->Free();
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::GroupRemove, nullptr);
}

void TZorvaneAssetsPackage::RemoveGroup(std::string_view ADescr)
{
    if (!DoModify(false, TZorvanePackageEvent::GroupRemove, nullptr))
        return;
    // The group's clearing raises the package's events, whose handlers may free the package.
    const fmx::TLifeWatch self(this);
    if (TZorvaneAssetsGroup* group = GetGroup(ADescr))
        group->Free();
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::GroupRemove, nullptr);
}

void TZorvaneAssetsPackage::ClearGroup(std::int32_t AIdx, bool ADeleteInArchive)
{
    if (TZorvaneAssetsGroup* group = GetGroup(AIdx))
        group->Clear(ADeleteInArchive);
}

// An index below 10 means a standard kind, not merely a place. An archive with nothing but
// "TEXTURE" loads it at 0, and Initialize then adds "MODEL" at 1: index 0 finds the wrong name
// there, logs it and goes on to look for "MODEL", then "MODELS".
TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroup(std::int32_t AIdx) const
{
    if (!FGroups || AIdx < 0 || AIdx >= FGroups->Count())
        return nullptr;
    TZorvaneAssetsGroup* group = FGroups->Groups(AIdx);
    if (AIdx >= static_cast<std::int32_t>(StandardGroups.size()))
        return group;
    const TStandardGroup& standard = StandardGroups[static_cast<std::size_t>(AIdx)];
    if (group->DisplayName() == standard.Descr || group->DisplayName() == standard.Deprecated)
        return group;
    fmx::Log::d("invalid group id <> name correlation found for \"%s\"", standard.Descr);
    if (TZorvaneAssetsGroup* found = GetGroup(standard.Descr))
        return found;
    return GetGroup(standard.Deprecated);
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroup(std::string_view ADescr) const
{
    const std::int32_t index = GetGroupIndex(ADescr);
    return index < 0 ? nullptr : FGroups->Groups(index);
}

std::int32_t TZorvaneAssetsPackage::GetGroupIndex(std::string_view ADescr) const
{
    return FGroups ? FGroups->IndexOf(ADescr) : -1;
}

std::int32_t TZorvaneAssetsPackage::GetGroupIndex(const TZorvaneAssetsGroup* AGroup) const
{
    return FGroups ? FGroups->IndexOf(AGroup) : -1;
}

// Among the sub groups of AOwner when there is one, else among the package's groups; raises with
// AName in the message when the index finds none, so callers need no test.
TZorvaneAssetsGroup* TZorvaneAssetsPackage::OwnerGroup(TZorvaneAsset* AOwner, std::int32_t AGroup,
                                                       std::string_view AName)
{
    TZorvaneAssetsGroup* group = AOwner ? AOwner->SubGroup(AGroup) : GetGroup(AGroup);
    if (!group)
        throw EZorvaneAssetsException(fmx::Format(SInvalidGroup, AGroup, AName));
    return group;
}

TZorvaneAsset* TZorvaneAssetsPackage::GetOwnerAssetFromId(IZorvaneAsset* AOwner, std::int32_t AGroup,
                                                          const fmx::TGUID& AId)
{
    return OwnerGroup(dynamic_cast<TZorvaneAsset*>(AOwner), AGroup, fmx::GUIDToString(AId))->GetAssetFromId(AId);
}

TZorvaneAsset* TZorvaneAssetsPackage::GetOwnerAssetFromFile(TZorvaneAsset* AOwner, std::int32_t AGroup,
                                                            const std::string& AFilename)
{
    return OwnerGroup(AOwner, AGroup, AFilename)->GetAssetFromFile(AFilename, false);
}

TZorvaneAsset* TZorvaneAssetsPackage::GetOwnerAssetFromStream(TZorvaneAsset* AOwner, std::int32_t AGroup,
                                                              const std::string& AFilename, fmx::TStream* AStream)
{
    return OwnerGroup(AOwner, AGroup, AFilename)->GetAssetFromStream(AFilename, AStream, false);
}

TZorvaneAsset* TZorvaneAssetsPackage::GetAssetFromId(std::int32_t AGroup, const fmx::TGUID& AId)
{
    return GetOwnerAssetFromId(nullptr, AGroup, AId);
}

TZorvaneAsset* TZorvaneAssetsPackage::GetAssetFromFile(std::int32_t AGroup, const std::string& AFilename)
{
    return GetOwnerAssetFromFile(nullptr, AGroup, AFilename);
}

TZorvaneAsset* TZorvaneAssetsPackage::GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename)
{
    TZorvaneAssetsGroup* group = GetGroup(AGroupName);
    return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TZorvaneAsset* TZorvaneAssetsPackage::GetAssetFromStream(std::int32_t AGroup, const std::string& AFilename,
                                                         fmx::TStream* AStream)
{
    return GetOwnerAssetFromStream(nullptr, AGroup, AFilename, AStream);
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroupByExtension(std::string_view AExt) const
{
    return FGroups ? FGroups->ByExtension(AExt) : nullptr;
}

// Searches the group that takes the extension, at the package's top level; assets below other
// assets are found by FindSubAsset.
TZorvaneAsset* TZorvaneAssetsPackage::FindAsset(std::string_view AFilename, bool AStrictFilename) const
{
    TZorvaneAssetsGroup* group = GetGroupByExtension(fmx::ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TZorvaneAsset* TZorvaneAssetsPackage::FindAssetByArchivePath(std::string_view APath) const
{
    const std::vector<std::string_view> parts = SplitPath(APath, false);
    TZorvaneAsset* asset = nullptr;
    for (std::size_t level = 0; level < parts.size(); level += 3) {
        if (parts.size() - level < 3)
            return nullptr;
        TZorvaneAssetsGroup* group = nullptr;
        if (!asset) {
            group = GetGroup(GetGroupIndex(parts[level]));
        } else {
            group = asset->SubGroup(asset->GetSubGroupIndex(parts[level]));
        }
        fmx::TGUID id;
        if (!group || !fmx::TryStringToGUID(parts[level + 1], id))
            return nullptr;
        asset = group->GetAssetFromId(id);
        if (!asset)
            return nullptr;
    }
    return asset;
}

// Puts the file into the group for its extension, making the group when it is missing. Raises when
// no kind takes the extension; null means there are no groups or an event refused the addition.
TZorvaneAsset* TZorvaneAssetsPackage::AddAssetFromFile(const std::string& AFilename)
{
    if (!FGroups)
        return nullptr;
    const std::string ext = fmx::LowerCase(fmx::ExtractFileExt(AFilename));
    TZorvaneAssetsGroup* group = GetGroupByExtension(ext);
    if (group)
        return group->GetAssetFromFile(AFilename, false);
    TZorvaneAssetClass kind = TZorvaneAsset::GetSupportedAssetClass(ext);
    if (!kind)
        throw EZorvaneAssetsException(
            fmx::Format("no valid asset group for this media type found: %s [\"%s\"]", AFilename, ext));
    group = AddGroup(kind);
    if (!group)
        return nullptr;
    // A file that is not taken (its asset refused, or refused by the writer) leaves the package
    // as it was: without the group made for it.
    const fmx::TLifeWatch added(group);
    const std::string descr = group->DisplayName();
    try {
        return group->GetAssetFromFile(AFilename, false);
    } catch (...) {
        // Looked for again by description, and only if the group is still alive and empty: a
        // handler may have removed it, or put something else into it.
        if (added.Alive() && group->Assets().IsEmpty())
            RemoveGroup(descr);
        throw;
    }
}

// Attaches an archive at the first call and keeps it: by file when the package has a file name, in
// memory under its description otherwise. The reference comes counted; Close gives the count back.
// Raises when no manager is there to share references.
TZorvaneArchiveReference* TZorvaneAssetsPackage::Archive()
{
    if (FArchive)
        return FArchive;
    TZorvaneAssetsManager* manager = Manager();
    if (!manager)
        throw fmx::Exception("missing assets manager reference in package");
    if (!manager->ArchiveReferences())
        throw fmx::Exception("missing archive references in assets manager");
    FArchive = FFilename.empty() ? manager->ArchiveReferences()->CreateArchiveInMemory(FDescr)
                                 : manager->ArchiveReferences()->CreateArchiveByFilename(FFilename);
    return FArchive;
}

void TZorvaneAssetsPackage::Close()
{
    // The member is emptied before the count is given back, as that may free the reference.
    if (TZorvaneArchiveReference* archive = std::exchange(FArchive, nullptr))
        archive->DecRef();
}

// ADeleteInArchive also empties an attached archive; one not attached yet is not opened for it.
// The groups go as well, standard ones included, until Initialize makes them again.
void TZorvaneAssetsPackage::Clear(bool ADeleteInArchive)
{
    if (!DoModify(false, TZorvanePackageEvent::PackageClear, this))
        return;
    if (ADeleteInArchive && FArchive) {
        const TArchiveHold hold(FArchive, true);
        // FileNames answers a list of its own, so deleting entries meanwhile does not disturb the
        // loop; the hold lets the deletions share one opening.
        for (const std::string& name : FArchive->FileNames())
            FArchive->DeleteFile(name);
    }
    if (FGroups) {
        // Each group's clearing raises the package's events, whose handlers may free the package.
        const fmx::TLifeWatch self(this);
        FGroups->Clear();
        if (!self.Alive())
            return;
    }
    DoModify(true, TZorvanePackageEvent::PackageClear, this);
}

// Reads groups and top-level assets in the order of the archive's names, taken once into an index.
// "TEXTURE/<GUID>/asset.json" has three parts and is read here; longer names belong to sub groups
// and are read by the assets above them.
void TZorvaneAssetsPackage::LoadStructureFromArchive()
{
    // An asset's handlers may free the package, or its manager, meanwhile: the read ends there,
    // and the hold keeps the archive until it ends.
    const fmx::TLifeWatch self(this);
    const TArchiveHold hold(FArchive);
    const TArchiveIndex index(FArchive->FileNames());
    for (const std::string& name : index.Names) {
        if (!self.Alive())
            return;
        const std::vector<std::string_view> parts = SplitPath(name, false);
        const std::string folder(parts.front());
        TZorvaneAssetsGroup* group = GetGroup(folder);
        // The group need not come first in the archive: whichever entry of its folder is met first
        // makes it from its descriptor. A folder without a descriptor and without a group in the
        // package is passed over.
        if (!group && index.Exists(TZorvaneAssetsGroup::GetDescriptorPath(folder)))
            group = TZorvaneAssetsGroup::LoadFromArchive(FGroups.get(), FArchive, folder, &index);
        if (group && parts.size() == 3 && parts[2] == "asset.json")
            TZorvaneAsset::LoadFromArchive(FArchive, group, folder + "/" + std::string(parts[1]), &index);
    }
}

// Replaces the package's content with the file's. Models are let go while the old archive is
// attached, then the archive, then the groups; the new archive is attached and read, and
// Initialize at the end adds the standard groups it lacked.
void TZorvaneAssetsPackage::LoadFromFile(const std::string& AFilename)
{
    if (!DoModify(false, TZorvanePackageEvent::PackageLoad, this))
        return;
    const fmx::TLifeWatch self(this);
    ReleaseModels();
    Close();
    Clear(false);
    if (!self.Alive())
        return;
    // A name with placeholders stays as it was set while it leads to this file, so "{DOCS}/a.pkg"
    // is not turned into one user's folder.
    if (ResolveFilename(FFilename) != AFilename)
        FFilename = AFilename;
    TZorvaneAssetsManager* manager = Manager();
    if (!manager)
        throw fmx::Exception("missing assets manager reference in package on loading from file");
    if (!manager->ArchiveReferences())
        throw fmx::Exception("missing archive references in assets manager on loading from file");
    FArchive = manager->ArchiveReferences()->CreateArchiveByFilename(AFilename);
    // The reference's id is the full path of the file. Done before the structure is read, where a
    // missing file would otherwise merely read as an empty archive.
    MakeMissingFile(FArchive->Id());
    LoadStructureFromArchive();
    if (!self.Alive())
        return;
    Initialize();
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::PackageLoad, this);
}

// The same steps as LoadFromFile, with the bytes copied into an archive in memory that is
// registered under the package's description. FFilename stays as it is.
void TZorvaneAssetsPackage::LoadFromStream(fmx::TStream* AStream)
{
    if (!DoModify(false, TZorvanePackageEvent::PackageLoad, this))
        return;
    const fmx::TLifeWatch self(this);
    ReleaseModels();
    Close();
    Clear(false);
    if (!self.Alive())
        return;
    TZorvaneAssetsManager* manager = Manager();
    if (!manager)
        throw fmx::Exception("missing assets manager reference in package on loading from stream");
    if (!manager->ArchiveReferences())
        throw fmx::Exception("missing archive references in assets manager on loading from stream");
    FArchive = manager->ArchiveReferences()->CreateArchiveByStream(FDescr, AStream);
    LoadStructureFromArchive();
    if (!self.Alive())
        return;
    Initialize();
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::PackageLoad, this);
}

void TZorvaneAssetsPackage::SaveToFile(const std::string& AFilename)
{
    if (FArchive)
        FArchive->SaveToFile(this, AFilename);
}

void TZorvaneAssetsPackage::SaveToStream(fmx::TStream* AStream)
{
    if (FArchive)
        FArchive->SaveToStream(this, AStream);
}

void TZorvaneAssetsPackage::Refresh()
{
    // Goes through a copy: SetFilename takes a reference and changes or clears FFilename itself
    // while still using the value.
    if (!FFilename.empty())
        SetFilename(std::string(FFilename));
}

// Takes over the source's GUID as well as its description; the file name, the archive and the load
// options stay this package's own.
void TZorvaneAssetsPackage::Assign(fmx::TPersistent* ASource)
{
    auto* source = dynamic_cast<TZorvaneAssetsPackage*>(ASource);
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    if (!DoModify(false, TZorvanePackageEvent::PackageAssign, source))
        return;
    FGUID = source->FGUID;
    FDescr = source->FDescr;
    // The groups' clearing and their assignments raise the package's events, whose handlers may
    // free the package (or the source).
    const fmx::TLifeWatch self(this);
    const fmx::TLifeWatch from(source);
    if (FGroups && source->FGroups)
        FGroups->Assign(source->FGroups.get());
    if (self.Alive())
        DoModify(true, TZorvanePackageEvent::PackageAssign, from.Alive() ? source : nullptr);
}

void TZorvaneAssetsPackage::SetUserLoadOptions(const TZorvaneLoadOptions& AOptions)
{
    // A copy, used by the models of this package for each load until UnsetUserLoadOptions;
    // GetLoadOptions puts in the asset and package.
    FUserOptions = AOptions;
    FUserOptionsSet = true;
}

void TZorvaneAssetsPackage::UnsetUserLoadOptions()
{
    FUserOptionsSet = false;
    FUserOptions = TZorvaneLoadOptions();
}

std::string TZorvaneAssetsPackage::Log()
{
    std::string text = fmx::Format("%s (%s)\r\n", FDescr, FFilename);
    if (FGroups)
        for (int i = 0; i < FGroups->Count(); ++i)
            text += FGroups->Groups(i)->Log("    ");
    return text;
}

std::int64_t TZorvaneAssetsPackage::GetSize() const
{
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this));
    if (FGroups) {
        size += static_cast<std::int64_t>(sizeof(*FGroups));
        for (int i = 0; i < FGroups->Count(); ++i)
            size += FGroups->Groups(i)->GetSize();
    }
    return size;
}

// ---- file names ------------------------------------------------------------------------------

std::string TZorvaneAssetsPackage::ResolvePlaceholder(std::string_view AText)
{
    using platform::TSpecialFolder;
    // The table is in upper case, so "{docs}" is taken like "{DOCS}".
    const std::string upper = UpperCase(AText);
    static const std::array<std::pair<std::string_view, TSpecialFolder>, 7> table = {{
        {"{HOME}", TSpecialFolder::Home},
        {"{DOCS}", TSpecialFolder::Documents},
        {"{LIB}", TSpecialFolder::Executable},
        {"{PUBLIC}", TSpecialFolder::Public},
        {"{DOWNLOADS}", TSpecialFolder::Downloads},
        {"{SHARED_DOCS}", TSpecialFolder::SharedDocuments},
        {"{SHARED_DOWNLOADS}", TSpecialFolder::SharedDownloads},
    }};
    // An unknown home folder gives an empty text rather than "assets/" alone, which would be a
    // path relative to wherever the program runs.
    if (upper == "{ASSETS}") {
        const std::string home = platform::SpecialFolder(TSpecialFolder::Home);
        return home.empty() ? home : home + "assets/";
    }
    for (const auto& [placeholder, folder] : table)
        if (upper == placeholder)
            return platform::SpecialFolder(folder);
    return upper;
}

// Replaces the placeholders from left to right, then turns backslashes into slashes and runs of
// slashes into one. With a documents folder "/home/u/Documents/", "{DOCS}/a.pkg" first becomes
// "/home/u/Documents//a.pkg" and ends as "/home/u/Documents/a.pkg".
std::string TZorvaneAssetsPackage::ResolveFilename(std::string_view AText)
{
    std::string name(AText);
    std::size_t i = 0;
    while (i < name.size()) {
        if (name[i] != '{') {
            ++i;
            continue;
        }
        const std::size_t close = name.find('}', i + 1);
        const std::string placeholder = name.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
        const std::string replacement = ResolvePlaceholder(placeholder);
        // Each search starts behind the text just put in, so a folder whose own name holds the
        // placeholder is not replaced again.
        for (std::size_t at = name.find(placeholder); at != std::string::npos;
             at = name.find(placeholder, at + replacement.size()))
            name.replace(at, placeholder.size(), replacement);
        // An empty folder leaves the next character where the placeholder stood: it is
        // looked at next (the name got shorter, so the scan still ends).
        i += replacement.size();
    }
    // A placeholder's folder ends in "/": "{DOCS}/a.pkg" keeps one delimiter.
    std::replace(name.begin(), name.end(), '\\', '/');
    // The search goes on from the same place after an erasure, so "a///b" becomes "a//b" and then
    // "a/b".
    for (std::size_t at = name.find("//"); at != std::string::npos; at = name.find("//", at))
        name.erase(at, 1);
    return name;
}

// Tries it by making a file, which also tells of a read-only file system, and removes it again.
// Nothing is raised: whatever goes wrong counts as no access.
bool TZorvaneAssetsPackage::HasWriteAccess(const std::string& AFolder)
{
    try {
        const std::string probe = fmx::IncludeTrailingPathDelimiter(AFolder) + "chk.tmp";
        // O_EXCL makes the call fail when the name exists, so what is unlinked below is the file
        // made here and not someone's own.
        const int handle = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (handle < 0)
            return false;
        ::close(handle);
        ::unlink(probe.c_str());
        return true;
    } catch (...) {
        return false;
    }
}

// Setting the name also loads the package: the name is resolved, the folder checked for write
// access, then the file read. An empty name just clears it. Without a manager the name is kept and
// nothing is read; without write access the name is cleared and the call raises.
void TZorvaneAssetsPackage::SetFilename(const std::string& AValue)
{
    FFilename = AValue;
    if (AValue.empty())
        return;
    TZorvaneAssetsManager* manager = Manager();
    // A name its manager's form gives: read, never made.
    std::optional<TFilesUntouched> reading;
    if (manager && manager->IsLoading())
        reading.emplace();
    std::string name = ResolveFilename(AValue);
    std::string folder(fmx::ExtractFilePath(name));
    // A relative name is taken from the folder of the executable, not from the current directory,
    // which may differ from start to start.
    if (fmx::IsRelativePath(folder)) {
        folder =
            fmx::IncludeTrailingPathDelimiter(platform::SpecialFolder(platform::TSpecialFolder::Executable) + folder);
        name = folder + std::string(fmx::ExtractFileName(name));
    }
    std::error_code error;
    const bool folderExists = std::filesystem::is_directory(folder, error);
    // Without a file: asked of the folder itself, and a folder still to be made is the
    // program's to make when it saves the package.
    const bool writable = TFilesUntouched::Active() ? !folderExists || ::access(folder.c_str(), W_OK | X_OK) == 0
                                                    : HasWriteAccess(folder);
    if (!writable) {
        FFilename.clear();
        throw fmx::Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
    if (!manager)
        return;
    // At design time a progress form carries the load. A file that is missing is still loaded when
    // its folder exists, as an empty package.
    if (fmx::FileExists(name) && manager->IsDesigning())
        TProgressForm::Open("Please wait, loading package ...", [this, name](TProgressForm*) { LoadFromFile(name); });
    else if (fmx::FileExists(name) || folderExists)
        LoadFromFile(name);
}

// ---------------------------------------------------------------------------------------------
// TArchiveIndex

TArchiveIndex::TArchiveIndex(std::vector<std::string> ANames) : Names(std::move(ANames)), Sorted(Names)
{
    // Names keeps the archive's order, which decides the order of the groups; Sorted is a second
    // copy for the searches. The index is a picture of one moment and does not follow later
    // changes.
    std::sort(Sorted.begin(), Sorted.end());
}

// Answers from the list by halving it, without opening the archive; a load asks this for each
// folder it meets.
bool TArchiveIndex::Exists(std::string_view AName) const
{
    return std::binary_search(Sorted.begin(), Sorted.end(), AName, std::less<>());
}

// In sorted order the names of one folder stand together, so the scan starts at the first and
// stops at the first other. The slash in the prefix keeps "A/10/x" out of "A/1". The views point
// into the index and must not outlive it.
std::vector<std::string_view> TArchiveIndex::Below(std::string_view AFolder) const
{
    const std::string prefix = std::string(AFolder) + "/";
    std::vector<std::string_view> names;
    for (auto it = std::lower_bound(Sorted.begin(), Sorted.end(), prefix);
         it != Sorted.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
        names.emplace_back(*it);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Archive references

FMX_IMPLEMENT_CLASS(TZorvaneArchiveReference, "Zorvane.AssetsManager") {}
FMX_IMPLEMENT_CLASS(TZorvaneFileArchiveReference, "Zorvane.AssetsManager") {}
FMX_IMPLEMENT_CLASS(TZorvaneInMemoryArchiveReference, "Zorvane.AssetsManager") {}

namespace {

// What a take of an archive's monitor is for, as the lock order's messages say it (with the
// package's file, or the description of one in memory).
constexpr const char* SReading = "reading the package";
constexpr const char* SSaving = "saving the package";
constexpr const char* SFreeing = "freeing the package";
constexpr const char* STaking = "taking the archive of the package";

// The monitor of a reference being freed, held for its destructor. No other thread reaches the
// reference by then (it has left its manager's table, and no package holds it), so the monitor
// is only tried, which is never out of order: a package, its manager or its form is freed
// anywhere (inside a frame, a canvas scene, another package's handler). Held elsewhere after all
// (a use without a count), it is waited for.
class TFreeingGuard {
public:
    TFreeingGuard(const void* AReference, fmx::TLockUse AUse) : FReference(AReference)
    {
        if (!fmx::TMonitor::TryEnter(AReference, fmx::TLockRank::ArchiveReference, 0, AUse))
            fmx::TMonitor::Enter(AReference, fmx::TLockRank::ArchiveReference, AUse);
    }
    ~TFreeingGuard() { fmx::TMonitor::Exit(FReference); }
    TFreeingGuard(const TFreeingGuard&) = delete;
    TFreeingGuard& operator=(const TFreeingGuard&) = delete;

private:
    const void* FReference;
};

} // namespace

TZorvaneArchiveReference::TZorvaneArchiveReference(TZorvaneAssetsManager* AMngr, std::string AId)
    : FManager(AMngr), FId(std::move(AId))
{
}

TZorvaneArchiveReference::~TZorvaneArchiveReference() = default;

bool TZorvaneArchiveReference::IsOpened()
{
    // The monitor can be entered again by the thread that has it, which Open and the holds count
    // on when they call this.
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    return FArchive && FArchive->IsOpen();
}

// Goes through the manager's table, so that the count falls under the same lock under which
// references are taken. A discarded reference has no manager any more: its count falls and nothing
// is freed here.
void TZorvaneArchiveReference::DecRef()
{
    TZorvaneArchiveReferences* references = FManager ? FManager->ArchiveReferences() : nullptr;
    if (references)
        references->Release(this);
    else
        FRefCount.fetch_sub(1);
}

// Makes the archive ready in at least the mode asked for: one open for writing serves a reader as
// well. The caller must have a matching Close, and a hold when several operations belong together.
void TZorvaneArchiveReference::Open(bool AForWrite)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(AForWrite ? SSaving : SReading));
    FOpenCount.fetch_add(1);
    if (IsOpened() && (!AForWrite || FArchive->Mode() == TZipMode::ReadWrite))
        return;
    // Closing first writes out nothing for an archive opened to read; the new opening reads the
    // directory afresh, so indexes of entries found before it are not to be used after.
    if (IsOpened()) {
        // Opened for reading within a hold: opened again for writing.
        FArchive->Close();
        CloseStream();
    }
    if (!FArchive)
        FArchive = std::make_unique<TZipFile>();
    // A damaged directory or a file that cannot be opened leaves neither a stream nor a file lock
    // behind.
    const fmx::TOnFailure close([&] {
        FArchive->Close();
        CloseStream();
    });
    OpenStream(AForWrite);
    FArchive->Open(Stream(), AForWrite ? TZipMode::ReadWrite : TZipMode::Read);
    // A rebuilt list is good enough to read from, but editing in place needs a sound file: the
    // whole entries are written to a new one, which is then opened in place of the damaged one.
    // Reading leaves the archive as it is.
    if (AForWrite && FArchive->Recovered()) {
        MendDamaged();
        FArchive->Open(Stream(), TZipMode::ReadWrite);
    }
}

// The number of holds decides, not that of openings: without a hold the first Close shuts the
// archive, within one it stays open until the last Release. The stream is let go even when writing
// the directory raises.
void TZorvaneArchiveReference::Close()
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(STaking));
    FOpenCount.fetch_sub(1);
    if (FHoldCount > 0)
        return;
    const fmx::TFinally closeStream([&] { CloseStream(); });
    if (FArchive)
        FArchive->Close();
}

// Enters the monitor and keeps it until Release, so other threads wait for the whole hold while
// this thread's operations go on inside. Holds nest; one for writing within one for reading opens
// the archive again in the stronger mode.
void TZorvaneArchiveReference::Hold(bool AForWrite)
{
    fmx::TMonitor::Enter(this, fmx::TLockRank::ArchiveReference, Use(AForWrite ? SSaving : SReading));
    const fmx::TOnFailure leave([&] { fmx::TMonitor::Exit(this); });
    // Opened now, so that the operations within find it open (for writing: a write needs no
    // second opening after a read).
    Open(AForWrite);
    ++FHoldCount;
}

// The guards run in reverse order: Close first, then the monitor is left, then the object is freed
// if it was discarded meanwhile. The question is answered into a local while the monitor is held,
// as the members may not be read after leaving it.
void TZorvaneArchiveReference::Release()
{
    --FHoldCount;
    const bool discarded = FHoldCount == 0 && FDiscarded;
    // Left before a discarded reference is freed.
    const fmx::TFinally free([&] {
        if (discarded)
            Free();
    });
    const fmx::TFinally leave([&] { fmx::TMonitor::Exit(this); });
    Close();
}

// Called once the reference is out of its table. The manager is forgotten, as it may be going
// itself. Within a hold of this thread the object is only marked, and the last Release frees it;
// otherwise it is freed here.
void TZorvaneArchiveReference::Discard()
{
    FManager = nullptr;
    // A hold of this thread's goes on. Another thread's cannot be waited for to its end here (the
    // destructor waits for its monitor, as for any use without a count).
    if (fmx::TMonitor::TryEnter(this, fmx::TLockRank::ArchiveReference, 0, Use(SFreeing))) {
        const bool held = FHoldCount > 0;
        FDiscarded = held;
        fmx::TMonitor::Exit(this);
        if (held)
            return;
    }
    Free();
}

// The answer is a list of its own, which stays good when the archive changes afterwards.
std::vector<std::string> TZorvaneArchiveReference::FileNames()
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    Open();
    const fmx::TFinally close([&] { Close(); });
    return FArchive->FileNames();
}

bool TZorvaneArchiveReference::FileExists(const std::string& AFile)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    Open();
    const fmx::TFinally close([&] { Close(); });
    return FArchive->IndexOf(AFile) >= 0;
}

// A copy of the directory's header, without reading the entry's data; AHeader is left as it was
// when the answer is false.
bool TZorvaneArchiveReference::GetEntryHeader(const std::string& APath, TZipHeader& AHeader)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    Open();
    const fmx::TFinally close([&] { Close(); });
    const std::int32_t index = FArchive->IndexOf(APath);
    if (index < 0)
        return false;
    AHeader = FArchive->Headers()[static_cast<std::size_t>(index)];
    return true;
}

// Adds without a look for an entry of that name, so a second one may arise; ReplaceFromStream is
// the call that keeps a name single. A null stream makes an empty entry.
void TZorvaneArchiveReference::AddFromStream(fmx::TStream* AStream, const std::string& APath)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    Open(true);
    const fmx::TFinally close([&] { Close(); });
    fmx::TMemoryStream empty;
    FArchive->Add(AStream ? *AStream : empty, APath);
}

void TZorvaneArchiveReference::ReplaceFromStream(fmx::TStream* AStream, const std::string& APath)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    Open(true);
    const fmx::TFinally close([&] { Close(); });
    // Looked up before the addition and kept as an index: afterwards the name stands for two
    // entries, and the old one has to be the one deleted.
    const std::int32_t old = FArchive->IndexOf(APath);
    fmx::TMemoryStream empty;
    FArchive->Add(AStream ? *AStream : empty, APath);
    // The same final bytes as deleting first, but the old entry stays whole until the new one is.
    if (old >= 0)
        DeleteZipEntry(*FArchive, old);
}

// The same order as ReplaceFromStream: the new entry is added before the old one goes, so an
// addition that raises leaves the old entry in place.
void TZorvaneArchiveReference::ReplaceFromDeflated(const TZipDeflated& AData, const std::string& APath)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    Open(true);
    const fmx::TFinally close([&] { Close(); });
    const std::int32_t old = FArchive->IndexOf(APath);
    FArchive->Add(AData, APath);
    if (old >= 0)
        DeleteZipEntry(*FArchive, old);
}

// Puts the entry's bytes in at the stream's position and rewinds the stream to 0, ready to be
// read. A null stream is passed over; an entry that is not there raises.
void TZorvaneArchiveReference::ReadToStream(const std::string& APath, fmx::TStream* AStream, TZipHeader* AHeader)
{
    if (!AStream)
        return;
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    Open();
    const fmx::TFinally close([&] { Close(); });
    if (AHeader)
        *AHeader = TZipHeader();
    const std::int32_t index = FArchive->IndexOf(APath);
    if (index < 0)
        throw EZipException(fmx::Format("zip entry \"%s\" not found", APath));
    // Sized once: a large payload is not copied again and again as it grows.
    const std::uint64_t expected = std::min<std::uint64_t>(
        FArchive->Headers()[static_cast<std::size_t>(index)].UncompressedSize, TZipFile::InflateLimit());
    fmx::TMemoryStream data;
    data.Reserve(static_cast<std::int64_t>(expected));
    // Inflated into a stream of its own first: when the data proves damaged, the caller's stream
    // has not been touched.
    FArchive->Read(index, data, AHeader);
    data.SetPosition(0);
    if (auto* memory = dynamic_cast<fmx::TMemoryStream*>(AStream))
        memory->Reserve(memory->Size() + data.Size());
    CopyStream(data, *AStream, data.Size());
    AStream->SetPosition(0);
}

void TZorvaneArchiveReference::DeleteFile(const std::string& AFile)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    Open(true);
    const fmx::TFinally close([&] { Close(); });
    DeleteZipEntry(*FArchive, AFile);
}

// Makes the payloads under a hold for reading, then writes under one for writing. A payload that
// is refused raises before the second hold, with the file still as it was. The payloads are
// declared first and so outlive both holds.
void TZorvaneArchiveReference::WriteGroups(TZorvaneAssetsPackage* APckg)
{
    if (!APckg || !APckg->Groups())
        return;
    TPreparedPayloads payloads(this);
    const TArchiveHold reading(this);
    for (int i = 0; i < APckg->Groups()->Count(); ++i)
        payloads.Add(*APckg->Groups()->Groups(i));
    const TArchiveHold writing(this, true);
    for (int i = 0; i < APckg->Groups()->Count(); ++i)
        APckg->Groups()->Groups(i)->WriteToArchive(this);
}

void TZorvaneArchiveReference::SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& /*AFilename*/)
{
    // The file name is not used at this level: the groups are written into the reference's own
    // archive, and the derived classes copy it elsewhere.
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
}

void TZorvaneArchiveReference::SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* /*AStream*/)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
}

// ---- file references ----------------------------------------------------------------------

TZorvaneFileArchiveReference::~TZorvaneFileArchiveReference()
{
    const TFreeingGuard guard(this, Use(SFreeing));
    // Closing may have to write the directory and can fail; an exception must not leave a
    // destructor, so it is logged and the stream is let go all the same.
    try {
        if (FArchive)
            FArchive->Close();
    } catch (const fmx::Exception& e) {
        fmx::Log::d("archive \"%s\" not closed - %s", FId, e.Message());
    }
    CloseStream();
}

void TZorvaneFileArchiveReference::OpenStream(bool AForWrite)
{
    // Reading finds no entries where there is no file, and makes none: a write refused before
    // it opened the archive leaves no file behind.
    std::error_code error;
    // The empty stream stands in for the missing file, and TZipFile takes an empty stream as an
    // empty archive. If the question itself fails, the opening below is tried and tells the error.
    if (!AForWrite && !std::filesystem::exists(FId, error) && !error) {
        FMissing = std::make_unique<fmx::TMemoryStream>();
        return;
    }
    const bool exists = fmx::FileExists(FId);
    // A missing file is made: its archive's first close writes the end record.
    const bool write = AForWrite || !exists;
    // A handle of its own for the lock, apart from the stream's: the file is locked before FStream
    // is opened and read.
    FLockHandle = ::open(FId.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
    if (FLockHandle < 0)
        throw fmx::EFOpenError(fmx::Format("Cannot open file \"%s\". %s", FId, std::strerror(errno)));
    // Other processes editing the same package wait for this operation.
    fmx::lockorder::Wait(fmx::TWait::FileLock);
    // Shared for readers, exclusive for a writer, so several programs can read at a time; a wait
    // broken off by a signal is taken up again.
    while (::flock(FLockHandle, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
    FStream = std::make_unique<fmx::TFileStream>(FId, write ? fmx::TFileMode::OpenReadWrite : fmx::TFileMode::OpenRead);
}

// The stream closes before the lock is given up, so another process does not get at the file while
// this one still has it open. Can be called when nothing is open.
void TZorvaneFileArchiveReference::CloseStream()
{
    FStream.reset();
    FMissing.reset();
    if (FLockHandle >= 0) {
        ::flock(FLockHandle, LOCK_UN);
        ::close(FLockHandle);
        FLockHandle = -1;
    }
}

void TZorvaneFileArchiveReference::MendDamaged()
{
    // The damaged file stays beside the sound one, whose entries are those still whole.
    const std::string damaged = FId + ".damaged";
    std::error_code error;
    std::filesystem::remove(damaged, error);
    std::filesystem::copy_file(FId, damaged, error);
    // The sound archive is written while the damaged one is still open, as its entries are copied
    // from there. Only then are the stream and the lock given up and taken again by name, so that
    // the edit goes to the file just written.
    fmx::SaveFileSafely(FId, [&](fmx::TStream& AOut) { FArchive->WriteSoundArchive(AOut); });
    fmx::Log::d("damaged package \"%s\" kept as \"%s\", rewritten with its whole entries", FId, damaged);
    FArchive->Close();
    CloseStream();
    OpenStream(true);
}

void TZorvaneFileArchiveReference::SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& AFilename)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
    // Compared as FileKey makes it, the form FId has: the same file under another spelling is not
    // copied onto itself.
    if (TZorvaneArchiveReferences::FileKey(AFilename) == FId)
        return;
    Open();
    const fmx::TFinally close([&] { Close(); });
    // Copied byte for byte from the start, directory included, instead of being written anew entry
    // by entry.
    Stream()->SetPosition(0);
    fmx::SaveFileSafely(AFilename, [&](fmx::TStream& AOut) { CopyStream(*Stream(), AOut, Stream()->Size()); });
}

void TZorvaneFileArchiveReference::SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* AStream)
{
    // The package is written into its own file first, and AStream then receives a copy of that
    // file at its position. A null stream leaves it at the first step.
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
    if (!AStream)
        return;
    Open();
    const fmx::TFinally close([&] { Close(); });
    Stream()->SetPosition(0);
    CopyStream(*Stream(), *AStream, Stream()->Size());
}

// ---- in-memory references -----------------------------------------------------------------

TZorvaneInMemoryArchiveReference::~TZorvaneInMemoryArchiveReference()
{
    const TFreeingGuard guard(this, Use(SFreeing));
    try {
        if (FArchive)
            FArchive->Close();
    } catch (const fmx::Exception& e) {
        fmx::Log::d("archive \"%s\" not closed - %s", FId, e.Message());
    }
    FStream.reset();
}

// The stream is the archive itself, with no file behind it, so it is made once and used again by
// later openings in either mode.
void TZorvaneInMemoryArchiveReference::OpenStream(bool /*AForWrite*/)
{
    if (!FStream)
        FStream = std::make_unique<fmx::TMemoryStream>();
}

// The sound copy is made while the archive still reads from the damaged stream; the archive is
// closed before that stream is replaced, since it points to it. The damaged bytes are not kept.
void TZorvaneInMemoryArchiveReference::MendDamaged()
{
    auto sound = std::make_unique<fmx::TMemoryStream>();
    FArchive->WriteSoundArchive(*sound);
    FArchive->Close();
    FStream = std::move(sound);
    fmx::Log::d("damaged package \"%s\" rewritten with its whole entries", FId);
}

// Replaces the whole content with a copy of AStream, read from its beginning whatever its
// position. The archive is closed first because it works on the stream that goes; the next Open
// reads the new directory.
void TZorvaneInMemoryArchiveReference::ApplyStream(fmx::TStream* AStream)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SReading));
    if (!AStream)
        return;
    if (FArchive)
        FArchive->Close();
    FStream = std::make_unique<fmx::TMemoryStream>();
    AStream->SetPosition(0);
    CopyStream(*AStream, *FStream, AStream->Size());
    FStream->SetPosition(0);
}

// Writes the groups into the archive in memory, then copies its bytes to the file. The stream is
// rewound before and after, so that neither the copy nor a later reader starts at the end.
void TZorvaneInMemoryArchiveReference::SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& AFilename)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
    if (!FStream)
        return;
    FStream->SetPosition(0);
    fmx::SaveFileSafely(AFilename, [&](fmx::TStream& AOut) { CopyStream(*FStream, AOut, FStream->Size()); });
    FStream->SetPosition(0);
}

void TZorvaneInMemoryArchiveReference::SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* AStream)
{
    const fmx::TMonitorGuard guard(this, fmx::TLockRank::ArchiveReference, Use(SSaving));
    WriteGroups(APckg);
    if (!FStream || !AStream)
        return;
    FStream->SetPosition(0);
    CopyStream(*FStream, *AStream, FStream->Size());
    FStream->SetPosition(0);
}

// ---- the dictionary -----------------------------------------------------------------------

TZorvaneArchiveReferences::~TZorvaneArchiveReferences()
{
    ClearArchives();
}

// One key for one file, so that packages naming it differently share a reference and with it its
// monitor: "/data/x/../a.pkg" and "/data/a.pkg" are the same. A file that does not exist yet gets
// a key too, as the weak form asks for no more than the part of the path that exists.
std::string TZorvaneArchiveReferences::FileKey(const std::string& AFileName)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(AFileName, error);
    if (error)
        return AFileName;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : canonical.string();
}

bool TZorvaneArchiveReferences::ArchiveExists(const std::string& AId)
{
    const std::lock_guard guard(FLock);
    return FItems.ContainsKey(AId);
}

TZorvaneArchiveReference* TZorvaneArchiveReferences::GetArchive(const std::string& AId)
{
    const std::lock_guard guard(FLock);
    TZorvaneArchiveReference* reference = nullptr;
    return FItems.TryGetValue(AId, reference) ? reference : nullptr;
}

std::size_t TZorvaneArchiveReferences::Count()
{
    const std::lock_guard guard(FLock);
    return FItems.Count();
}

// The references are taken out under the lock and discarded after it: discarding may wait for a
// reference's monitor, and the table must stay open to other threads meanwhile.
void TZorvaneArchiveReferences::ClearArchives()
{
    std::vector<TZorvaneArchiveReference*> references;
    {
        const std::lock_guard guard(FLock);
        for (auto& [id, reference] : FItems)
            references.push_back(reference);
        FItems.Clear();
    }
    for (TZorvaneArchiveReference* reference : references)
        reference->Discard();
}

// Takes the archive away whatever its count is, unlike Release; an id that is not in the table is
// passed over.
void TZorvaneArchiveReferences::CloseArchive(const std::string& AId)
{
    TZorvaneArchiveReference* reference = nullptr;
    {
        const std::lock_guard guard(FLock);
        if (!FItems.ExtractPair(AId, reference))
            return;
    }
    reference->Discard();
}

// Answers the reference of that file, made if need be, with its count raised by one; the caller
// owes a DecRef. The file itself is not opened or looked at here.
TZorvaneArchiveReference* TZorvaneArchiveReferences::CreateArchiveByFilename(const std::string& AFileName)
{
    const std::string key = FileKey(AFileName);
    const std::lock_guard guard(FLock);
    TZorvaneArchiveReference* reference = nullptr;
    if (!FItems.TryGetValue(key, reference)) {
        reference = fmx::Create<TZorvaneFileArchiveReference>(FManager, key);
        FItems.Add(key, reference);
    }
    reference->IncRef();
    return reference;
}

// An id already in the table gives its reference with the content it has, and AStream is then not
// read. The count is raised either way.
TZorvaneArchiveReference* TZorvaneArchiveReferences::CreateArchiveByStream(const std::string& AId,
                                                                           fmx::TStream* AStream)
{
    TZorvaneArchiveReference* reference = nullptr;
    {
        const std::lock_guard guard(FLock);
        if (FItems.TryGetValue(AId, reference)) {
            reference->IncRef();
            return reference;
        }
    }
    // Filled outside the table's lock, which is held for the table alone; registered unless
    // another thread registered one of that id meanwhile, which is then taken instead.
    fmx::TObjectPtr<TZorvaneInMemoryArchiveReference> memory(
        fmx::Create<TZorvaneInMemoryArchiveReference>(FManager, AId));
    // Copies the whole stream, which may take long; the object is owned here until it is entered
    // in the table, so a copy that raises frees it.
    memory->ApplyStream(AStream);
    {
        const std::lock_guard guard(FLock);
        if (!FItems.TryGetValue(AId, reference)) {
            reference = memory.release();
            FItems.Add(AId, reference);
        }
        reference->IncRef();
    }
    return reference;
}

TZorvaneArchiveReference* TZorvaneArchiveReferences::CreateArchiveInMemory(const std::string& AId)
{
    // The look and the entry are made under one lock, so two threads asking for the same id get
    // the same reference.
    const std::lock_guard guard(FLock);
    TZorvaneArchiveReference* reference = nullptr;
    if (!FItems.TryGetValue(AId, reference)) {
        reference = fmx::Create<TZorvaneInMemoryArchiveReference>(FManager, AId);
        FItems.Add(AId, reference);
    }
    reference->IncRef();
    return reference;
}

// Gives back one count and, at the last one, takes the reference out of the table and discards it.
// With a count of 2 the first call leaves 1 and returns; the second leaves 0 and goes on.
void TZorvaneArchiveReferences::Release(TZorvaneArchiveReference* AReference)
{
    {
        const std::lock_guard guard(FLock);
        // Taken and released under the one lock: a reference another thread is taking is never
        // freed under it.
        if (AReference->FRefCount.fetch_sub(1) - 1 > 0)
            return;
        // Freed only when the table holds this very object under its id; one already taken out, or
        // replaced by another of the same id, is not this call's to free.
        TZorvaneArchiveReference* registered = nullptr;
        if (!FItems.TryGetValue(AReference->Id(), registered) || registered != AReference)
            return;
        FItems.ExtractPair(AReference->Id(), registered);
    }
    // Out of the table, where no thread can take it again.
    AReference->Discard();
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsManager

FMX_IMPLEMENT_CLASS(TZorvaneAssetsPackageCollection, "Zorvane.AssetsManager") {}

TZorvaneAssetsPackageCollection::TZorvaneAssetsPackageCollection(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneAssetsPackage::StaticClass())
{
}

FMX_IMPLEMENT_CLASS(TZorvaneAssetsManager, "Zorvane.AssetsManager")
{
    using C = TZorvaneAssetsManager;
    b.Property("LOD", &C::LOD, &C::SetLOD).NoDefault();
    b.Property("Packages", [](const C& AManager) -> fmx::TCollection* { return AManager.Packages(); });
}

// Both members get this manager as their owner: the packages find it through their collection, and
// through it the table of archives.
TZorvaneAssetsManager::TZorvaneAssetsManager(fmx::TComponent* AOwner)
    : TComponent(AOwner), FArchiveReferences(std::make_unique<TZorvaneArchiveReferences>(this)),
      FPackages(std::make_unique<TZorvaneAssetsPackageCollection>(this))
{
}

TZorvaneAssetsManager::~TZorvaneAssetsManager()
{
    // The packages go before the table, as each gives its archive reference back to it.
    FPackages.reset();
    FArchiveReferences.reset();
}

void TZorvaneAssetsManager::BeforeDestruction()
{
    // Each package releases its archive reference; the references that remain go after.
    if (FPackages)
        FPackages->Clear();
    TComponent::BeforeDestruction();
}

// The new package comes from the collection, which owns it, and is named here. Initialize, which
// the making has run already, finds the groups there and adds those missing.
TZorvaneAssetsPackage* TZorvaneAssetsManager::AddEmptyPackage(const std::string& ADescr)
{
    if (!FPackages)
        return nullptr;
    auto* package = static_cast<TZorvaneAssetsPackage*>(FPackages->Add());
    package->SetDisplayName(ADescr);
    package->Initialize();
    return package;
}

// The file's name without its path becomes the description. When loading raises, the package made
// for it stays in the collection, empty or partly read.
TZorvaneAssetsPackage* TZorvaneAssetsManager::LoadPackageFromFile(const std::string& AFilename)
{
    TZorvaneAssetsPackage* package = AddEmptyPackage(std::string(fmx::ExtractFileName(AFilename)));
    if (package)
        package->LoadFromFile(AFilename);
    return package;
}

// A plain search in the collection's order; -1 when no package has the id, which GetPackage turns
// into null.
std::int32_t TZorvaneAssetsManager::GetPackageIndex(const fmx::TGUID& AGUID) const
{
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Packages(i)->GUID() == AGUID)
            return i;
    return -1;
}

// Descriptions need not be unique: the first package with this one is answered, and RemovePackage
// by description frees that one.
std::int32_t TZorvaneAssetsManager::GetPackageIndex(std::string_view ADescr) const
{
    for (int i = 0; FPackages && i < FPackages->Count(); ++i)
        if (FPackages->Packages(i)->DisplayName() == ADescr)
            return i;
    return -1;
}

TZorvaneAssetsPackage* TZorvaneAssetsManager::GetPackage(const fmx::TGUID& AGUID) const
{
    const std::int32_t index = GetPackageIndex(AGUID);
    return index < 0 ? nullptr : FPackages->Packages(index);
}

TZorvaneAssetsPackage* TZorvaneAssetsManager::GetPackage(std::string_view ADescr) const
{
    const std::int32_t index = GetPackageIndex(ADescr);
    return index < 0 ? nullptr : FPackages->Packages(index);
}

// Freeing the package runs its BeforeDestruction, which tells its users, lets the models go and
// gives the archive back. An unknown id is passed over.
void TZorvaneAssetsManager::RemovePackage(const fmx::TGUID& AGUID)
{
    if (TZorvaneAssetsPackage* package = GetPackage(AGUID))
        package->Free();
}

void TZorvaneAssetsManager::RemovePackage(std::string_view ADescr)
{
    if (TZorvaneAssetsPackage* package = GetPackage(ADescr))
        package->Free();
}

void TZorvaneAssetsManager::ClearPackages()
{
    if (FPackages)
        FPackages->Clear();
}

void TZorvaneAssetsManager::Refresh()
{
    // Each read raises its package's events, whose handlers may free the manager.
    const fmx::TLifeWatch self(this);
    for (int i = 0; self.Alive() && FPackages && i < FPackages->Count(); ++i)
        FPackages->Packages(i)->Refresh();
}

std::int64_t TZorvaneAssetsManager::GetSize() const
{
    if (!FPackages)
        return 0;
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this) + sizeof(*FPackages));
    for (int i = 0; i < FPackages->Count(); ++i)
        size += FPackages->Packages(i)->GetSize();
    return size;
}

} // namespace zorvane
