// Writes the seed corpus of every fuzz target and the reproducers of faults the targets once
// found, from the engine's own writers and hand-made files. Run by fuzz/make-corpus; the
// output is kept in the repository.
// Usage: zv_fuzz_make_corpus <fuzz folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "DuplicateDocuments.h"
#include "FakeModel.h"
#include "HostileDocuments.h"
#include "HostilePackages.h"
#include "Fmx.Files.h"
#include "Fmx.Graphics.h"
#include "ImageFiles.h"
#include "ZipFiles.h"
#include "MaterialSceneForm.h"
#include "SampleDocument.h"
#include "RobotModel.h"
#include "SampleModel.h"
#include "StreamingClasses.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.Context.ProgramCache.h"
#include "Zorvane.DefTypes.Vertices.h"
#include "Zorvane.BSON.Writer.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Camera.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Assets.Zip.h"

using namespace zorvane;
using imagefiles::TBytes;

namespace {

std::filesystem::path Root;

void Write(const std::string& folder, const std::string& name, const TBytes& bytes)
{
    const std::filesystem::path path = Root / folder / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Write(const std::string& folder, const std::string& name, const std::string& text)
{
    Write(folder, name, TBytes(text.begin(), text.end()));
}

constexpr zvtest::THostileShape HostileShapes[] = {zvtest::THostileShape::Stages, zvtest::THostileShape::Segments,
                                                   zvtest::THostileShape::Children};
// 100 KB: seconds of work for the readers that searched a list or walked the tree at every
// look-up. Children are mesh definitions, each written back as a kilobyte of JSON and read
// again by the targets: 20 KB of them keep a replay to seconds (the unit tests and the
// benchmark read them at 512 KB and 1 MB).
constexpr std::size_t HostileSize(zvtest::THostileShape AShape)
{
    return AShape == zvtest::THostileShape::Children ? 20 * 1024 : 100 * 1024;
}

void Images()
{
    using namespace imagefiles;
    fmx::TBitmap picture(5, 4);
    fmx::TBitmapData data;
    picture.Map(fmx::TMapAccess::Write, data);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            data.SetPixel(x, y, 0x80000000u | std::uint32_t(x * 0x3311 + y * 0x550077));
    picture.Unmap(data);
    for (const char* extension : {"png", "jpg", "bmp", "tga"})
        Write("corpus/images", std::string("encoded.") + extension, picture.SaveToBytes(extension));
    Write("corpus/images", "grey.png", MakePng(2, 1, 8, 0, {0, 0x00, 0x80}));
    Write("corpus/images", "palette.png",
          MakePng(2, 1, 8, 3, {0, 1, 0}, {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {0x80}}}));
    Write("corpus/images", "interlaced.png", MakePng(2, 2, 8, 0, {0, 0x10, 0, 0x20, 0, 0x30, 0x40}, {}, 1));
    Write("corpus/images", "rgb16.png", MakePng(1, 1, 16, 2, {0, 0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}));
    Write("corpus/images", "grey.jpg", MakeJpeg(8, 8, 1, JCS_GRAYSCALE, TBytes(64, 0x60)));
    TBytes inks;
    for (int i = 0; i < 64; ++i)
        inks.insert(inks.end(), {255, std::uint8_t(i * 4), 0, 255});
    Write("corpus/images", "cmyk.jpg", MakeJpeg(8, 8, 4, JCS_CMYK, inks));
    TBytes indices;
    for (int i = 0; i < 6 * 5; ++i)
        indices.push_back(static_cast<std::uint8_t>(i % 5));
    Write("corpus/images", "interlaced-transparent.gif",
          MakeGif(8, 6, {1, 1, 6, 5, true}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}, {200, 100, 0}}, indices,
                  3));
    TBytes samples;
    for (int i = 0; i < 5 * 4 * 4; ++i)
        samples.push_back(static_cast<std::uint8_t>(i * 13));
    Write("corpus/images", "rgba-lzw.tif", MakeTiff(5, 4, 4, samples, COMPRESSION_LZW));
    Write("corpus/images", "rgb-deflate.tif",
          MakeTiff(5, 4, 3, TBytes(samples.begin(), samples.begin() + 60), COMPRESSION_ADOBE_DEFLATE));
    TTiffLayout tiled;
    tiled.Tile = 16;
    TBytes tiles(20 * 20 * 3);
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i] = static_cast<std::uint8_t>(i * 5);
    Write("corpus/images", "rgb-four-tiles.tif", MakeTiff(20, 20, 3, tiles, tiled));
    TTiffLayout greyAlpha;
    greyAlpha.Photometric = PHOTOMETRIC_MINISBLACK;
    greyAlpha.Orientation = ORIENTATION_RIGHTTOP;
    Write("corpus/images", "grey-alpha-turned.tif",
          MakeTiff(5, 4, 2, TBytes(samples.begin(), samples.begin() + 40), greyAlpha));
    TTiffLayout jpeg;
    jpeg.Compression = COMPRESSION_JPEG;
    jpeg.StripRows = 4;
    Write("corpus/images", "rgb-jpeg.tif", MakeTiff(5, 4, 3, TBytes(samples.begin(), samples.begin() + 60), jpeg));

    Write("reproducers/images", "sixteen-bit-ppm", SixteenBitPpm());
    Write("reproducers/images", "pnm-huge-number", PnmHugeNumber());
    Write("reproducers/images", "gif-37-bytes", Gif37Bytes());
    Write("reproducers/images", "jpeg-oversized-huffman-table", JpegOversizedHuffmanTable());
    Write("reproducers/images", "tga-22-bytes", Tga22Bytes());
    Write("reproducers/images", "jpeg-scan-cut-short", JpegCutShortUnderAHugeFrame(false));
    Write("reproducers/images", "progressive-jpeg-scan-cut-short", JpegCutShortUnderAHugeFrame(true));
    Write("reproducers/images", "tiff-jpeg-strip-cut-short", TiffJpegStripCutShort(true));
    // Headers of 1024 x 1024, the most the targets read, over data that holds a few rows; the
    // tests read the same files at 8192 x 8192.
    Write("reproducers/images", "png-one-bit-noise-rows", PngOfNoiseRows(1024));
    Write("reproducers/images", "tiff-zstd-noise", TiffOfNoise(1024, COMPRESSION_ZSTD));
    Write("reproducers/images", "tiff-zstd-noise-in-one-tile", TiffOfNoise(1024, COMPRESSION_ZSTD, true));
    Write("reproducers/images", "tiff-lzma-noise", TiffOfNoise(1024, COMPRESSION_LZMA));
    Write("reproducers/images", "tiff-fax4-noise", FaxTiffOfNoise(1024));
    Write("reproducers/images", "gif-lzw-noise", GifOfNoise(1024));
    Write("reproducers/images", "tga-raw-packets", TgaOfRawPackets(1024));
    Write("reproducers/tga", "raw-packets", TgaOfRawPackets(1024));
    Write("reproducers/images", "progressive-jpeg-cut-in-first-scan", ProgressiveJpegCutInFirstScan(1024));
    Write("reproducers/images", "jpeg-497-scans", JpegOfManyScans(1024));
    Write("reproducers/images", "progressive-jpeg-ending-after-its-dc-scan", ProgressiveJpegCutInScan(1024, 0, true));
    Write("reproducers/images", "png-rows-then-noise", PngOfRowsThenNoise(1024));
    Write("reproducers/images", "tiff-planes-apart-in-one-strip-each", TiffOfNoisePlanes(1024, false));
    Write("reproducers/images", "tiff-planes-apart-in-one-tile-each", TiffOfNoisePlanes(1024, true));
    Write("reproducers/images", "tiff-subsampled-ycbcr-in-one-strip", TiffOfNoisePlanes(1024, false, true));
    // Valid pictures whose layout made the decoder hold a second copy of the picture.
    Write("reproducers/images", "interlaced-png", [] {
        TBytes rgba(std::size_t(1024) * 1024 * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>(i / 1024 + (i & 3) * 64);
        return MakeInterlacedPng(1024, 1024, rgba);
    }());
    Write("reproducers/images", "progressive-jpeg", ProgressiveJpegCutInScan(1024, -1));
    Write("reproducers/images", "tiff-flat-planes-apart-in-one-strip-each",
          TiffOfNoisePlanes(1024, false, false, true));
    Write("reproducers/images", "tiff-flat-subsampled-ycbcr-in-one-strip", TiffOfNoisePlanes(1024, false, true, true));
}

// DDS files of every way the reader takes a pixel format, and TGA files of both origins,
// plain and run-length.
void Textures()
{
    using namespace imagefiles;
    auto words = [](std::initializer_list<std::uint16_t> values) {
        TBytes out;
        for (std::uint16_t v : values)
            PutLittle(out, v, 2);
        return out;
    };
    TBytes blocks;
    for (int i = 0; i < 4 * 16; ++i)
        blocks.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    Write("corpus/dds", "r5g6b5.dds",
          MakeDds(3, 2, DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0),
                  words({0xF800, 0x07E0, 0x001F, 0x8410, 0, 0xFFFF})));
    Write("corpus/dds", "a1r5g5b5.dds",
          MakeDds(2, 1, DdsMasks(DdsRgb | DdsAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), words({0xFC00, 0x4210})));
    Write("corpus/dds", "a4r4g4b4.dds",
          MakeDds(2, 1, DdsMasks(DdsRgb | DdsAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000), words({0xF800, 0x1234})));
    Write("corpus/dds", "r8g8b8.dds",
          MakeDds(2, 1, DdsMasks(DdsRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0), {1, 2, 3, 4, 5, 6}));
    Write("corpus/dds", "luminance-alpha.dds",
          MakeDds(2, 1, DdsMasks(DdsLuminance | DdsAlphaPixels, 16, 0xFF, 0, 0, 0xFF00), {0x40, 0xFF, 0xC0, 0x20}));
    Write("corpus/dds", "alpha.dds", MakeDds(2, 1, DdsMasks(DdsAlpha, 8, 0, 0, 0, 0xFF), {0x00, 0x9A}));
    Write("corpus/dds", "dxt1.dds", MakeDds(6, 5, DdsCode("DXT1"), TBytes(blocks.begin(), blocks.begin() + 32)));
    Write("corpus/dds", "dxt3.dds", MakeDds(8, 4, DdsCode("DXT3"), TBytes(blocks.begin(), blocks.begin() + 32)));
    Write("corpus/dds", "dxt5.dds", MakeDds(4, 8, DdsCode("DXT5"), TBytes(blocks.begin(), blocks.begin() + 32)));
    Write("corpus/dds", "dx10-b8g8r8a8.dds", MakeDds(2, 2, {}, TBytes(blocks.begin(), blocks.begin() + 16), 87));
    Write("corpus/dds", "dx10-bc3.dds", MakeDds(4, 4, {}, TBytes(blocks.begin(), blocks.begin() + 16), 77));

    auto tga = [](std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor, const TBytes& data) {
        TBytes file = TgaHeader(type, 2, 2, bits);
        file[17] = descriptor;
        file.insert(file.end(), data.begin(), data.end());
        return file;
    };
    Write("corpus/tga", "rgb-bottom-left.tga",
          tga(2, 24, 0x00, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0}));
    Write("corpus/tga", "rgba-top-left.tga",
          tga(2, 32, 0x28, {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0x80, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    Write("corpus/tga", "rle-rgb.tga", tga(10, 24, 0x00, {0x81, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0xFF, 0, 0xFF, 0}));
    Write("corpus/tga", "rle-rgba-top-left.tga",
          tga(10, 32, 0x28, {0x01, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0x80, 0x81, 0x10, 0x20, 0x30, 0x40}));
    Write("corpus/tga", "grey.tga", tga(3, 8, 0x20, {0x00, 0x40, 0x80, 0xFF}));
    Write("corpus/tga", "argb1555-right-to-left.tga",
          tga(2, 16, 0x31, {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0xFF}));
    TBytes mapped = tga(9, 8, 0x20, {0x03, 2, 3, 4, 5});
    mapped[1] = 1; // a colour map of four 24-bit entries from index 2
    mapped[3] = 2;
    mapped[5] = 4;
    mapped[7] = 24;
    mapped.insert(mapped.begin() + 18, {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF});
    Write("corpus/tga", "rle-colour-map-from-index-2.tga", mapped);
}

void Definitions()
{
    Write("corpus/definitions_json", "group-mesh-segment.json", zvtest::SampleDocument());
    Write("corpus/definitions_json", "skeleton.json", std::string(zvtest::SkeletonDocument));
    Write("corpus/definitions_json", "model.json", zvtest::SampleModelDocument());
    Write("corpus/definitions_json", "owner-by-id.json",
          std::string(R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"a","Owner":"Model","Children":[)"
                      R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"b","Owner":"a"}]})"));
    TVertexData vertex;
    vertex.Position = {1, 2, 3};
    vertex.TexCoords = {{0.5f, 0.25f}, {1, 0}, {0, 1}};
    vertex.Colors = {{1, 0.5f, 0, 1}};
    vertex.SmoothGroup = 2;
    Write("corpus/definitions_json", "vertex-data.json", WriteJSON(vertex.ToJSON().AsValue()));

    Write("reproducers/definitions_json", "own-owner.json", std::string(R"({"Id":"me","Owner":"me"})"));
    // Model documents whose reading grew with the square of their size: 100 KB each took the
    // readers that searched lists and walked the tree for every look-up seconds.
    for (const zvtest::THostileShape shape : HostileShapes)
        Write("reproducers/definitions_json", std::string("many-") + zvtest::HostileShapeName(shape) + ".json",
              zvtest::HostileModelJSON(shape, HostileSize(shape)));
    // Models holding a definition of every kind twice, with references reaching below the
    // copies; and two child joints of one id, the second holding a mesh that names a material
    // there is none of, in an armature read by itself into the stand-in model (as the document's
    // own class and as its "Armature").
    for (const zvtest::TDuplicateCase& shape : zvtest::DuplicateCases())
        Write("corpus/definitions_json", "duplicate-" + zvtest::DuplicateCaseFileName(shape) + ".json",
              zvtest::DuplicateModelJSON(shape));
    const std::string root = R"("Root":{"Id":"Hip","Joints":[{"Id":"Knee"},{"Id":"Knee","Children":[{"Type":)"
                             R"("Zorvane.DefTypes.TMeshDef","Id":"Shin","Material":"Skin"}]}]})";
    Write("corpus/definitions_json", "duplicate-joint-in-an-armature.json",
          R"({"Type":"Zorvane.DefTypes.TArmatureDef","Id":"Rig",)" + root + R"(,"Armature":{"Id":"Rig",)" + root +
              "}}");
    Write("reproducers/definitions_json", "zero-with-exponent.json",
          std::string(R"({"Id":"n","Properties":[{"Name":"Opacity","Value":0e44}]})"));
}

void SkyBoxPresets()
{
    Write("corpus/skybox_preset", "default.json",
          zorvane::WriteJSON(zorvane::TSkyBoxShaderData::Create(0).ToJSON().AsValue()));
    Write("corpus/skybox_preset", "partial.json",
          std::string(R"({"Luminance":2,"StarColor":[0.5,"x"],"CloudIterations":1e30,"Diffuse":3})"));
    Write("reproducers/skybox_preset", "negative-zero.json", std::string(R"({"Diffuse":[-7E-71]})"));
}

void Materials()
{
    Write(
        "corpus/material_json", "layered-material.json",
        std::string(R"({"Type":"Zorvane.DefTypes.TMaterialDef","Id":"mat","Type":"Layered","Model":"Model","Kind":7,)"
                    R"("Clipping":"0 0 0 0.5","Textures":[{"Type":"Zorvane.DefTypes.TTextureDef","Channel":4,)"
                    R"("Flipping":"Vertical","WrapS":"repeat","Tiling":"2 2","Sampler":{"Kind":"CubeMap",)"
                    R"("InternalFormat":59,"WrapT":"Repeated"},"Asset":{"Type":"TZorvaneTextureAsset",)"
                    R"("Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Version":"1.3","Filename":"wood+grain.png",)"
                    R"("Extension":".png","OriginalFilename":"wood+grain.png"},"Extensions":[{"Id":"x"}]}],)"
                    R"("Shaders":[{"Id":"vs","Kind":"VertexShader","Language":"GLSL","SourceCode":"void main()\r\n"}],)"
                    R"("BehaviourRefs":[{"Id":"b","Name":"Wobble"}],"Extensions":[{"Id":"Maps"}],)"
                    R"("Materials":[{"Id":"layer","Kind":3},{"Id":"mat"}]})"));
    Write("corpus/material_json", "shared-assets.json",
          std::string(R"({"Id":"m","Textures":[{"Asset":{"Type":"TZorvaneTextureAsset",)"
                      R"("Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"C%3A%5Ct%5Ca.png"}},)"
                      R"({"Asset":{"Type":"Zorvane.AssetsManager.TZorvaneTextureAsset",)"
                      R"("Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"a.png"}}]})"));
}

void Numbers()
{
    const char* const texts[] = {"0",
                                 "-0",
                                 "1.5",
                                 "-4.37113882867379E-8",
                                 "1e-400",
                                 "2.2250738585072011e-308",
                                 "4.9406564584124654e-324",
                                 "1.7976931348623157e308",
                                 "NaN",
                                 "-INF",
                                 "Infinity",
                                 "$FF",
                                 "0x7fffffff",
                                 "18446744073709551615",
                                 "-9223372036854775809",
                                 " 12 ",
                                 "12345678901234567890123456789012345678901234567890.5"};
    int n = 0;
    for (const char* text : texts)
        Write("corpus/numbers", "number-" + std::to_string(n++), std::string(text));
    Write("reproducers/numbers", "zero-with-exponent", std::string("0e44"));
}

void Texts()
{
    // The first byte picks size, wrap, alignments and family (fuzz_text.cpp).
    const std::string texts[] = {
        std::string("\x42") + "TotalFrames: 12\r\n---------------------------------------\r\nAverageFrameTime: 16.67",
        std::string("\xC6") + "0:12(3): error: syntax error, unexpected IDENTIFIER\n  vec4 x = foo;\tbar",
        std::string("\x55") + "Pos=(1.00, -5.00, 20.00), Rotation=(0.00, 45.00, 0.00)",
        std::string("\x06") + "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82 \xFF\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
        std::string("\x41") + "averyveryveryverylongwordthatdoesnotfitanywhere and then some",
    };
    int n = 0;
    for (const std::string& text : texts)
        Write("corpus/text", "text-" + std::to_string(n++), text);
}

void ValueTexts()
{
    const std::string texts[] = {
        Matrix3DToString(fmx::TMatrix3D::CreateRotationX(1.25f)),
        Point3DToString(fmx::TPoint3D(1, -2.5f, 3e-7f), ','),
        AlphaColorFToString(fmx::TAlphaColorF(0.5f, 0.25f, 1, 1)),
        "1 2 3 4 5 6 7",
        "0 1 255 256 -1 ",
        "Vertical,Horizontal",
        VertexFormatToString(fmx::TVertexFormats::FromBits(0xFFFF)),
    };
    int n = 0;
    for (const std::string& text : texts)
        Write("corpus/value_text", "text-" + std::to_string(n++), text);
}

void Forms()
{
    Write("corpus/form", "full.fmx", std::string(streamtest::FullForm));
    Write(
        "corpus/form", "material.fmx",
        std::string("object M: TTestMaterial\n  Bitmaps = <\n    item\n      Name = 'x'\n    end>\n"
                    "  Specular = claGray\n  NumMolecules = 1.5E10\n  Primaries = -0.125\n  Lighting = False\nend\n"));
    // A picture kept as PNG bytes (the four colours of a 2 x 2 image).
    fmx::TObjectPtr<streamtest::TTestMaterial> pictured(fmx::Create<streamtest::TTestMaterial>(nullptr));
    pictured->SetName("P");
    pictured->Picture()->SetSize(2, 2);
    fmx::WithMappedPixels(*pictured->Picture(), fmx::TMapAccess::Write, [](const fmx::TBitmapData& AData) {
        const std::uint32_t colors[4] = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x00FFFFFFu};
        for (int i = 0; i < 4; ++i)
            AData.SetPixel(i % 2, i / 2, colors[i]);
    });
    Write("corpus/form", "picture.fmx", fmx::WriteComponentToText(pictured.get()));
    Write("corpus/form", "scene.fmx",
          std::string("object Root: TDummy\n  Position.X = 1.5\n  RotationAngle.Y = 90\n"
                      "  object Camera1: TCamera\n    Position.Z = -5\n  end\n"
                      "  object Light1: TLight\n    LightType = Point\n  end\n"
                      "  object Spin: TFloatAnimation\n    Duration = 2\n    Loop = True\n"
                      "    PropertyName = 'RotationAngle.Y'\n    StopValue = 360\n  end\nend\n"));
    Write("corpus/form", "input.fmx",
          std::string("object Root: TTestForm\n  object Node: TDummy\n    VisibleContextMenu = False\n"
                      "    Cursor = crHandPoint\n    DragMode = dmAutomatic\n    OnClick = FormCreate\n"
                      "    OnMouseLeave = FormCreate\n    OnDragEnd = FormCreate\n  end\nend\n"));
    // A value set back to the declared default its class's constructor changes, and a
    // collection item naming a component.
    Write("corpus/form", "placed.fmx",
          std::string("object Root: TTestForm\n  object Panel: TTestPanel\n    Wrap = Original\n  end\n"
                      "  object Node: TTestNode\n    Items = <\n      item\n        Target = Source\n      end>\n"
                      "  end\n  object Source: TTestSource\n  end\nend\n"));
    // References of every kind of holder (the node, its link, an item), pending while lines that
    // free what they name run: a sweeper that frees the holder, empties the items, makes the
    // link anew, frees an object being read, and a reference whose setter frees the node.
    const std::string holders = "  object Node: TTestNode\n    Source = Source\n    Link.Target = Source\n"
                                "    Items = <\n      item\n        Target = Source\n      end>\n  end\n";
    const std::string source = "  object Source: TTestSource\n    Pass = Node\n  end\n";
    const auto form = [&](const std::string& ABody) { return "object Root: TTestForm\n" + ABody + "end\n"; };
    const auto sweeper = [](const std::string& ALines) {
        return "  object Sweeper: TTestSweeper\n" + ALines + "  end\n";
    };
    Write("corpus/form", "swept.fmx",
          form(holders + "  object Other: TTestNode\n    Source = Source\n  end\n" +
               sweeper("    Renews = 'Node'\n    Clears = 'Node'\n    Frees = 'Other'\n") + source));
    Write("reproducers/form", "holder-freed-by-a-later-line.fmx",
          form(holders + sweeper("    Frees = 'Node'\n") + source));
    Write("reproducers/form", "items-freed-by-a-later-line.fmx",
          form(holders + sweeper("    Clears = 'Node'\n") + source));
    Write("reproducers/form", "link-made-anew-by-a-later-line.fmx",
          form(holders + sweeper("    Renews = 'Node'\n") + source));
    Write("reproducers/form", "holder-freed-by-a-reference-resolved-before.fmx",
          form(sweeper("    Victim = Node\n") + holders + source));
    Write("reproducers/form", "root-freed-by-a-reference.fmx",
          std::string("object Root: TTestNode\n  object Sweeper: TTestSweeper\n    Victim = Root\n  end\nend\n"));
    Write("reproducers/form", "parent-freed-by-its-childs-line.fmx",
          form("  object Node: TTestNode\n    object Sweeper: TTestSweeper\n      Frees = 'Node'\n"
               "      Frees = 'Node'\n    end\n  end\n"));
    // References to parts of the form's components, by their paths: a node's timer, a builder's
    // part made as its line is read and made anew as it is loaded, one made only as it is loaded.
    fmx::TObjectPtr<streamtest::TTestForm> parts(fmx::Create<streamtest::TTestForm>(nullptr));
    parts->SetName("Root");
    const auto place = [&](fmx::TFmxObject* AObject, const char* AName) {
        AObject->SetName(AName);
        AObject->SetParent(parts.get());
    };
    auto* holder = fmx::Create<streamtest::TTestNode>(parts.get());
    place(holder, "Node");
    auto* other = fmx::Create<streamtest::TTestNode>(parts.get());
    place(other, "Other");
    auto* builder = fmx::Create<streamtest::TTestBuilder>(parts.get());
    place(builder, "Builder");
    builder->SetPart("Made");
    builder->SetLatePart("Late");
    const auto built = [&](const char* AName) {
        return static_cast<streamtest::TTestSource*>(builder->FindComponent(AName));
    };
    holder->SetSource(other->Timer());
    holder->Link()->SetTarget(built("Made"));
    static_cast<streamtest::TTestItem*>(holder->Items()->Add())->SetTarget(built("Late"));
    other->SetSource(built("Late"));
    other->Timer()->SetPass(holder);
    Write("corpus/form", "parts.fmx", fmx::WriteComponentToText(parts.get()));
    // References that find nothing once every component is loaded, which the form is read
    // without: as the writer writes them, to a part its owner no longer makes (its line read
    // twice) and to a component a component of the root owns (a path through a component the
    // form does not write); a name of no component, an item's and a link's.
    builder->SetPart("Remade");
    auto* carrier = fmx::Create<streamtest::TTestNode>(parts.get());
    place(carrier, "Carrier");
    auto* inner = fmx::Create<streamtest::TTestSource>(carrier);
    inner->SetName("Inner");
    other->SetSource(inner);
    std::string stale = fmx::WriteComponentToText(parts.get());
    const std::string node = "object Node: TTestNode\n";
    stale.insert(stale.find(node) + node.size(), "    Source = Nowhere.Nothing\n");
    stale.insert(stale.rfind("end\n"), "  object Lost: TTestNode\n    Link.Target = Nobody\n    Items = <\n      item\n"
                                       "        Target = Nobody\n      end>\n  end\n");
    Write("corpus/form", "stale-references.fmx", stale);
    // A root that builds a part named as the target's global component "Sun" as it is loaded:
    // the part, not the global, is what the name finds.
    Write("corpus/form", "root-part-named-as-a-global.fmx",
          std::string("object Root: TTestBuilder\n  LatePart = 'Sun'\n  object Node: TTestNode\n"
                      "    Link.Target = Sun\n    Source = Sun\n  end\nend\n"));
}

// References to the nodes a model builds from its bytes, by their paths: from the form (a proxy
// of its body, of its body's arm, a camera aiming at its light), from a model of the model's own
// children to its own body, and with the model as the form's root. A model naming a package (none
// here) in front of its bytes lets their nodes go as it is loaded: the references then find
// nothing.
void NodeReferenceForms()
{
    fmx::TObjectPtr<fmx::TDummy> root(fmx::Create<fmx::TDummy>(nullptr));
    root->SetName("Root");
    const auto place = [&](fmx::TFmxObject* AObject, const char* AName, fmx::TFmxObject* AParent) {
        AObject->SetName(AName);
        AObject->SetParent(AParent);
    };
    auto* model = fmx::Create<zorvane::TZorvaneModel>(root.get());
    place(model, "Model", root.get());
    model->LoadFromDefinition(Robot(true));
    model->UpdateBinaryData();
    auto* inner = fmx::Create<zorvane::TZorvaneModel>(root.get());
    place(inner, "Inner", model);
    inner->LoadFromDefinition(Robot(true));
    inner->UpdateBinaryData();
    const auto proxy = [&](const char* AName, fmx::TFmxObject* AParent, fmx::TComponent* ASource) {
        auto* object = fmx::Create<fmx::TProxyObject>(root.get());
        place(object, AName, AParent);
        object->SetSourceObject(dynamic_cast<fmx::TControl3D*>(ASource));
    };
    fmx::TComponent* body = model->FindComponent("Body");
    proxy("Proxy", model, body);
    proxy("ArmProxy", root.get(), body != nullptr ? body->FindComponent("Arm") : nullptr);
    proxy("InnerProxy", inner, inner->FindComponent("Body"));
    auto* camera = fmx::Create<zorvane::TZorvaneCamera>(root.get());
    place(camera, "Cam", root.get());
    camera->SetTarget(dynamic_cast<fmx::TControl3D*>(model->FindComponent("Sun")));
    const std::string text = fmx::WriteComponentToText(root.get());
    Write("corpus/model_form", "node-references.fmx", text);
    const std::string header = "object Model: TZorvaneModel\n";
    std::string packaged = text;
    packaged.insert(packaged.find(header) + header.size(), "    PackageName = 'pkg'\n");
    Write("corpus/model_form", "node-references-package-missing.fmx", packaged);
    // As a build that named the nodes as copies wrote them ("Body_Copy1"): the nodes built from
    // those definitions now. And names no node answers, which the form is read without.
    std::string copies = text;
    for (const auto& [path, copy] : {std::pair<std::string, std::string>{"Model.Body", "Model.Body_Copy1"},
                                     {"Model.Body.Arm", "Model.Body_Copy2.Arm_Copy1"},
                                     {"Inner.Body", "Inner.Body_Copy3"}})
        for (std::size_t at = copies.find(" = " + path + "\n"); at != std::string::npos;
             at = copies.find(" = " + path + "\n", at + 1))
            copies.replace(at + 3, path.size(), copy);
    Write("corpus/model_form", "node-references-by-copy-names.fmx", copies);
    std::string stale = text;
    for (std::size_t at = stale.find(" = Model."); at != std::string::npos; at = stale.find(" = Model.", at + 1))
        stale.replace(at + 3, 6, "Gone.");
    Write("corpus/model_form", "node-references-stale.fmx", stale);

    fmx::TObjectPtr<zorvane::TZorvaneModel> rootModel(fmx::Create<zorvane::TZorvaneModel>(nullptr));
    rootModel->SetName("Model");
    rootModel->LoadFromDefinition(Robot(true));
    rootModel->UpdateBinaryData();
    auto* own = fmx::Create<fmx::TProxyObject>(rootModel.get());
    place(own, "Proxy", rootModel.get());
    own->SetSourceObject(dynamic_cast<fmx::TControl3D*>(rootModel->FindComponent("Body")));
    Write("corpus/model_form", "node-references-as-the-root.fmx", fmx::WriteComponentToText(rootModel.get()));
}

// Assets managers whose packages name files as forms do: a relative name, placeholders, a whole
// name; the file the model_form target keeps in its own folder ({LIB}robot.pkg, the sample
// model as "robot.z3d"), files missing in folders that exist and in folders that do not. A model
// shows the package's model, and components of the form name the nodes it builds. Reading any
// of them makes, writes and deletes no file.
void PackageForms()
{
    const std::string packages =
        "    Packages = <\n"
        "      item\n        DisplayName = 'robot'\n        Filename = 'robot.pkg'\n      end\n"
        "      item\n        DisplayName = 'docs'\n        Filename = '{docs}new.pkg'\n      end\n"
        "      item\n        DisplayName = 'gone'\n"
        "        Filename = '{PUBLIC}gone/new.pkg'\n      end\n"
        "      item\n        DisplayName = 'home'\n"
        "        Filename = '{ASSETS}{SHARED_DOWNLOADS}\\new.pkg'\n      end\n"
        "      item\n        DisplayName = 'whole'\n"
        "        Filename = '/nonexistent-zorvane-folder/new.pkg'\n      end>\n";
    Write("corpus/model_form", "packages.fmx",
          "object Root: TDummy\n  object Assets: TZorvaneAssetsManager\n" + packages +
              "  end\n"
              "  object Model: TZorvaneModel\n    AssetsManager = Assets\n    PackageName = 'robot'\n"
              "    Source = 'robot.z3d'\n  end\n"
              "  object Proxy: TProxyObject\n    SourceObject = Model.Body\n  end\n"
              "  object Cam: TZorvaneCamera\n    Target = Model.Sun\n  end\nend\n");
    Write("corpus/model_form", "packages-as-the-root.fmx",
          "object Assets: TZorvaneAssetsManager\n  LOD = HighQuality\n" + packages.substr(2) + "end\n");
}

// A form holding the sample model as a model component keeps it: its zipped BSON bytes.
void ModelForms()
{
    zorvane::RegisterSceneLayer();
    zorvane::RegisterMaterialsLayer();
    zorvane::RegisterFormatsLayer();
    zorvane::RegisterAssetsLayer();
    fmx::RegisterClasses({fmx::TDummy::StaticClass()});
    fmx::TObjectPtr<fmx::TDummy> root(fmx::Create<fmx::TDummy>(nullptr));
    root->SetName("Root");
    auto* model = fmx::Create<zorvane::TZorvaneModel>(root.get());
    model->SetName("Model");
    model->SetParent(root.get());
    zorvane::TModelDef* def = Robot(false);
    auto* body = static_cast<zorvane::TMeshDef*>(def->FindDefById("Body"));
    model->LoadFromDefinition(def);
    model->UpdateBinaryData();
    Write("corpus/model_form", "model.fmx", fmx::WriteComponentToText(root.get()));
    // The same with a texture of its body's material: the texture cache carries the picture.
    auto* skin = new zorvane::TMaterialDef(def, "Skin");
    body->SetMaterialReference(skin);
    zorvane::TAssetPtr<zorvane::IZorvaneTextureAsset> texture = zorvane::CreateTextureAsset();
    auto picture = std::make_unique<fmx::TBitmap>(2, 2);
    picture->Clear(0xFF336699u);
    texture->ImportFromCachedBitmap("skin.png", std::move(picture));
    texture->SetIsStandalone(true);
    skin->AddTexture(zorvane::TColorChannelDef::Diffuse, texture.release(), true);
    model->UpdateBinaryData();
    Write("corpus/model_form", "textured.fmx", fmx::WriteComponentToText(root.get()));
    Write("corpus/model_form", "empty.fmx",
          std::string("object Root: TDummy\n  object Model: TZorvaneModel\n    Source = 'robot.z3d'\n"
                      "    BinaryData = {5A334400}\n  end\nend\n"));
    // An assets manager, set once the form's last line was read, after the model's children of
    // the form: one wearing a source of the form, a dummy. Without the model's bytes, and with.
    auto* manager = fmx::Create<zorvane::TZorvaneAssetsManager>(root.get());
    manager->SetName("Assets");
    auto* source = fmx::Create<zorvane::TZorvaneDefaultMaterialSource>(root.get());
    source->SetName("Skin");
    source->SetParent(root.get());
    const auto addChildren = [&](zorvane::TZorvaneModel* AModel) {
        auto* child = fmx::Create<zorvane::TZorvaneMesh>(root.get());
        child->SetName(AModel->Name() + "Child");
        child->SetParent(AModel);
        child->SetMaterialSource(source);
        auto* marker = fmx::Create<fmx::TDummy>(root.get());
        marker->SetName(AModel->Name() + "Marker");
        marker->SetParent(AModel);
    };
    addChildren(model);
    auto* bare = fmx::Create<zorvane::TZorvaneModel>(root.get());
    bare->SetName("Bare");
    bare->SetParent(root.get());
    bare->SetAssetsManager(manager);
    addChildren(bare);
    Write("reproducers/model_form", "manager-set-after-a-childs-reference.fmx", fmx::WriteComponentToText(root.get()));
    model->SetAssetsManager(manager);  // empties it of everything (no package)
    model->SetSource(model->Source()); // from its bytes again
    addChildren(model);
    Write("corpus/model_form", "children.fmx", fmx::WriteComponentToText(root.get()));
    // Lines that empty a model, after a child holding a reference, as the form's root.
    const std::pair<const char*, const char*> lines[] = {
        {"source", "Source = 'robot.z3d'"}, {"package-name", "PackageName = 'pkg'"}, {"bytes", "BinaryData = {}"}};
    for (const auto& [name, line] : lines)
        Write("reproducers/model_form", std::string("emptied-by-its-") + name + "-after-a-childs-reference.fmx",
              "object Model: TZorvaneModel\n  object Child: TZorvaneMesh\n    MaterialSource = Skin\n  end\n  " +
                  std::string(line) + "\n  object Skin: TZorvaneDefaultMaterialSource\n  end\nend\n");
    // A mesh root whose read-only collection's item names a component, then the component joins it.
    Write("reproducers/model_form", "root-collection-item-then-an-object.fmx",
          std::string("object M:TZorvaneMesh Behaviours=<item Behaviour=B end>object B:TDummy end end"));
    NodeReferenceForms();
    PackageForms();
}

void MaterialForms()
{
    Write("corpus/material_form", "scene.fmx", std::string(zvtest::SceneSources));
    // Slots past the limit and of every kind, passes and user code, in a default source.
    Write(
        "corpus/material_form", "slots.fmx",
        std::string("object F: TTestMaterialForm\n  object S: TZorvaneDefaultMaterialSource\n"
                    "    Shadows = True\n    ShadowMethod = VarianceShadowMapping\n    Reflections = True\n"
                    "    ParallaxLevels = 100000\n    SurfaceShader = ('void SurfaceShader(inout TLocals DATA){' '}')\n"
                    "    Bitmaps = <\n      item\n        Name = 'ShadowMapTexture9'\n        TextureKind = Array2D\n"
                    "        InternalFormat = Depth24Stencil8\n      end\n      item\n        Name = ''\n      end>\n"
                    "    Bitmaps.DeclareAsArray = True\n    DepthPass = P\n  end\n"
                    "  object P: TTestEnvironmentPass\n  end\nend\n"));
    // Slots with their pixels (a kind, formats, a size, then the bytes): an 8-bit picture in the
    // 32-bit image, float texels in a buffer, a volume whose pixels never were on the CPU.
    Write("corpus/material_form", "pixels.fmx",
          std::string(
              "object F: TTestMaterialForm\n"
              "  object S: TZorvanePhongMaterialSource\n"
              "    Bitmaps = <\n"
              "      item\n"
              "        Name = 'Texture0'\n"
              "        Bitmap.Pixels = {01003B040101020000000200000000000000996633FF996633FF996633FF996633FF}\n"
              "      end\n"
              "      item\n"
              "        Name = 'Heights'\n"
              "        InternalFormat = RGBA32F\n"
              "        Format = RGBA\n"
              "        DataType = dtFloat\n"
              "        Bitmap.Pixels = "
              "{01001702060202000000010000000000000000254A6F94B9DE03284D7297BCE1062B50759ABFE4092E53789DC2E70C31567B}\n"
              "      end\n"
              "      item\n"
              "        Name = 'Volume'\n"
              "        TextureKind = Texture3D\n"
              "        InternalFormat = RGB16F\n"
              "        Format = RGB\n"
              "        DataType = dtFloat\n"
              "        Bitmap.Pixels = {010132010600020000000100000002000000}\n"
              "      end>\n"
              "  end\n"
              "end\n"));
    // A volume slot's pixels of 18 bytes, a header alone, asking for 32768 x 32768 x 32768
    // texels of four floats.
    Write("reproducers/material_form", "volume-header-of-32768-cubed.fmx",
          std::string("object F: TTestMaterialForm\n"
                      "  object S: TZorvanePhongMaterialSource\n"
                      "    Bitmaps = <\n"
                      "      item\n"
                      "        Name = 'Volume'\n"
                      "        TextureKind = Texture3D\n"
                      "        InternalFormat = RGBA32F\n"
                      "        Format = RGBA\n"
                      "        DataType = dtFloat\n"
                      "        Bitmap.Pixels = {010117020600008000000080000000800000}\n"
                      "      end>\n"
                      "  end\n"
                      "end\n"));
}

double FixedClock()
{
    return 45678.25;
}

TBytes Z3DFile(zorvane::TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions)
{
    TZorvaneZ3DExporter writer(&FixedClock);
    writer.SetFormat(AFormat);
    writer.SetOptions(AOptions);
    fmx::TMemoryStream stream;
    writer.SaveToStream(&AModel, stream);
    return stream.Bytes();
}

void Z3DFiles()
{
    for (const zvtest::THostileShape shape : HostileShapes)
        Write("reproducers/z3d", std::string("many-") + zvtest::HostileShapeName(shape) + ".z3d",
              zvtest::HostileZ3D(shape, HostileSize(shape)));
    // Zipped bodies of empty children, from 1 KB (1 MB of JSON) to 1 MB (1 GB of JSON).
    for (const auto& [name, stored] : {std::pair{"1k", std::size_t(1095)}, std::pair{"4k", std::size_t(4) << 10},
                                       std::pair{"10k", std::size_t(9800)}, std::pair{"16k", std::size_t(16) << 10},
                                       std::pair{"48k", std::size_t(48) << 10}, std::pair{"1m", std::size_t(1) << 20}})
        Write("reproducers/z3d", std::string("zipped-children-") + name + ".z3d", zvtest::HostileZippedZ3D(stored));
    // The file the target found: two child joints of one id, the second holding a mesh that
    // names a material there is none of. The second joint was freed with the mesh, whose material
    // reference still waited in the model's late-resolve list.
    Write("reproducers/z3d", "two-joints-of-one-id.z3d", zvtest::PlainJSONZ3D(zvtest::DuplicateJointReproducerJSON));
    for (const zvtest::TDuplicateCase& shape : zvtest::DuplicateCases())
        Write("corpus/z3d", "duplicate-" + zvtest::DuplicateCaseFileName(shape) + ".z3d",
              zvtest::PlainJSONZ3D(zvtest::DuplicateModelJSON(shape)));
    using enum TZorvaneZ3DOption;
    auto model = zvtest::MakeSampleModel();
    Write("corpus/z3d", "json.z3d", Z3DFile(*model, TZorvaneZ3DFormat::JSONFormat, {}));
    Write("corpus/z3d", "json-indented.z3d", Z3DFile(*model, TZorvaneZ3DFormat::JSONFormat, {Beautified}));
    Write("corpus/z3d", "bson.z3d", Z3DFile(*model, TZorvaneZ3DFormat::BSONFormat, {}));
    Write("corpus/z3d", "bson-zipped.z3d", Z3DFile(*model, TZorvaneZ3DFormat::BSONFormat, {Zipped}));
    Write("corpus/z3d", "json-zipped.z3d",
          Z3DFile(*model, TZorvaneZ3DFormat::JSONFormat, {Zipped, Beautified, FastestCompression}));
    // A gzip wrapper, as other writers make it: ten header bytes (no name, no time), raw
    // deflate of the body, CRC-32 and length.
    const std::string text = WriteJSON(model->ToJSON().AsValue());
    TBytes gzip = Z3DFile(*model, TZorvaneZ3DFormat::JSONFormat, {});
    gzip.resize(32);
    gzip[28] = 0x02;
    fmx::TMemoryStream zlib;
    TFrameCompression::Compress(text.data(), static_cast<std::int64_t>(text.size()), zlib, 6);
    const TBytes& deflated = zlib.Bytes();
    gzip.insert(gzip.end(), {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3});
    gzip.insert(gzip.end(), deflated.begin() + 2, deflated.end() - 4); // the zlib wrapper off
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    const auto length = static_cast<std::uint32_t>(text.size());
    for (std::uint32_t word : {crc, length})
        for (int i = 0; i < 4; ++i)
            gzip.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    Write("corpus/z3d", "json-gzip.z3d", gzip);
}

void BSONDocuments()
{
    const auto bson = [](std::string_view AJson) {
        fmx::TMemoryStream stream;
        TZorvaneBSONWriter writer(stream);
        writer.WriteJsonObject(ParseJSON(AJson).Root());
        return stream.Bytes();
    };
    Write("corpus/bson", "model.bson", bson(zvtest::SampleModelDocument()));
    Write("corpus/bson", "kinds.bson",
          bson(R"({"s":"Grüße","t":true,"f":false,"n":null,"d":0.1,"i":3,"a":[[],{},[1,"x"]],"o":{"k":-1E-7}})"));
    // Integers as BSON's own 32-bit and 64-bit elements, which our writer never makes.
    Write("corpus/bson", "integers.bson", TBytes{26,   0,   0, 0,                      // 26 bytes
                                                 0x10, 'i', 0, 7, 0, 0, 0,             // "i": 7
                                                 0x12, 'l', 0, 0, 0, 0, 0, 0, 1, 0, 0, // "l": 2^40
                                                 0x0A, 'z', 0,                         // "z": null
                                                 0});
    // Once written back as a double (2^53) and as the 32-bit integer -1.
    Write("reproducers/bson", "int64-past-double",
          TBytes{16, 0, 0, 0, 0x12, 'l', 0, 0x01, 0, 0, 0, 0, 0, 0x20, 0, 0}); // "l": 2^53 + 1
    Write("reproducers/bson", "negative-largest-double",
          TBytes{16, 0, 0, 0, 0x01, 'd', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0}); // "d": -DBL_MAX
}

// Program binary cache entries: a whole one, one cut short and one whose binary was changed
// after its digest was taken.
void ProgramCacheEntries()
{
    const std::string_view parts[] = {"#version 430\nvoid main() {}\n", "llvmpipe"};
    const zorvane::TProgramDigest key = zorvane::ProgramCacheKey(parts);
    const std::string entry = zorvane::ProgramCacheEntryBytes(key, {0x8740, TBytes(48, 0x5A)});
    Write("corpus/program_cache", "entry.bin", entry);
    Write("corpus/program_cache", "cut-short.bin", entry.substr(0, entry.size() - 7));
    std::string changed = entry;
    changed.back() = static_cast<char>(changed.back() ^ 1);
    Write("corpus/program_cache", "changed-binary.bin", changed);
}

// The light and mirror passes under a dummy, with the lights, cameras, targets and controls
// they name.
void PassForms()
{
    Write(
        "corpus/pass_form", "passes.fmx",
        std::string("object Root: TDummy\n"
                    "  object Sun: TLight\n    RotationAngle.X = 315\n  end\n"
                    "  object Eye: TCamera\n    Position.Z = -5\n  end\n"
                    "  object Depth: TZorvaneRenderPassCustomDepth\n    DepthMethod = dmMVPPosZ\n"
                    "    AllowedControls = <\n      item\n        DisplayName = 'sun'\n        Control = Sun\n"
                    "      end>\n    IgnoredControls = <\n      item\n        Control = Eye\n      end>\n  end\n"
                    "  object Shadow: TZorvaneRenderPassSMStoreDepth\n    Light = Sun\n    ViewportWidth = 512\n  end\n"
                    "  object Variance: TZorvaneRenderPassVSMStoreDepth\n    Light = Sun\n  end\n"
                    "  object Mirror: TZorvaneRenderPassReflection\n    Camera = Eye\n    Target = Sun\n"
                    "    MirrorSize = 4\n    MirrorPositionPoint = '(1,2,3)'\n    MirrorNormalVector = '(0,-5,0)'\n"
                    "    MirrorNormal.X = 0.5\n  end\n"
                    "  object Water: TZorvaneRenderPassRefraction\n    SurfaceCutOff = 0.5\n"
                    "    ClippingEnabled = False\n    SurfacePositionPoint = '(0,2,0)'\n"
                    "    SurfaceNormalVector = '(0,0,0)'\n  end\nend\n"));
    // A list of controls given twice: the references of the first one's items went on to be
    // resolved into items the second one had freed.
    Write("reproducers/pass_form", "controls-read-twice.fmx",
          std::string("object Root: TDummy\n  object Sun: TLight\n  end\n"
                      "  object Depth: TZorvaneRenderPassCustomDepth\n"
                      "    AllowedControls = <\n      item\n        Control = Sun\n      end>\n"
                      "    AllowedControls = <\n      item\n      end>\n  end\nend\n"));
}

TBytes BytesOf(fmx::TMemoryStream& AStream)
{
    return TBytes(AStream.Bytes().begin(), AStream.Bytes().end());
}

void Packages()
{
    RegisterFormatsLayer();
    RegisterAssetsLayer();
    // A plain archive of three entries, one stored in a sub folder with a UTF-8 name.
    fmx::TMemoryStream archive;
    {
        TZipFile zip;
        zip.Open(&archive, TZipMode::ReadWrite);
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"MISC/group.json", R"({"Id":4})"},
                                         {"AUDIO/{A}/b\xC3\xA4r.wav", std::string(3000, 'x')},
                                         {"empty.txt", ""}}) {
            fmx::TMemoryStream data;
            data.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
            data.SetPosition(0);
            zip.Add(data, name);
        }
        zip.Close();
    }
    const TBytes plain = BytesOf(archive);
    Write("corpus/zip", "three-entries.zip", plain);
    Write("corpus/zip", "directory-cut.zip", TBytes(plain.begin(), plain.end() - 30));
    // Recovered entries once kept the compressed size of their local header where the deflate
    // stream ended earlier: here the last one's claims 5 bytes more (the directory gone).
    {
        TZipFile zip;
        zip.Open(&archive, TZipMode::Read);
        const TZipHeader last = zip.Headers().back();
        TBytes cut(plain.begin(), plain.begin() + zip.EndOfData());
        const std::uint32_t claimed = last.CompressedSize + 5;
        std::memcpy(&cut[last.LocalHeaderOffset + 18], &claimed, 4);
        cut.resize(cut.size() + 5, 0);
        Write("reproducers/zip", "compressed-size-past-the-stream", cut);
    }
    // Once scanned again from every header: seconds for 90 KB.
    Write("reproducers/zip", "headers-inside-each-others-data", zipfiles::HeadersInsideEachOthersData(90 * 1024, true));

    // A package of every kind, a model with a sub asset among them.
    fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* package = manager->AddEmptyPackage("corpus");
    std::unique_ptr<TModelDef> model = zvtest::MakeSampleModel();
    fmx::TMemoryStream z3d;
    TZorvaneZ3DExporter exporter;
    exporter.SetFormat(TZorvaneZ3DFormat::JSONFormat);
    exporter.SetOptions(TZorvaneZ3DOptions());
    exporter.SaveToStream(model.get(), z3d);
    z3d.SetPosition(0);
    auto* modelAsset = package->GetAssetFromStream(0, "robot.z3d", &z3d);
    for (const char* name :
         {"song.ogg", "clip.mpg", "notes.txt", "talk.dlg", "bag.iff", "run.pas", "tree.prefab", "skills.ssf"}) {
        fmx::TMemoryStream data;
        data.WriteBuffer(name, static_cast<std::int64_t>(std::strlen(name)));
        data.SetPosition(0);
        package->GetAssetFromStream(package->GetGroupByExtension(fmx::ExtractFileExt(name))->GroupIndex(), name, &data);
    }
    fmx::TMemoryStream sub;
    sub.WriteBuffer("sub", 3);
    sub.SetPosition(0);
    modelAsset->GetSubAssetFromStream(4, "readme.txt", &sub);
    package->GetGroup(1)->AddEmptyAsset("wood.png", false)->UpdateInArchive();
    fmx::TMemoryStream saved;
    package->SaveToStream(&saved);
    Write("corpus/package", "every-kind.pkg", BytesOf(saved));
    Write("corpus/zip", "package.zip", BytesOf(saved));

    // A texture kept as its PNG payload under a ".jpg" name.
    TZorvaneAssetsPackage* textures = manager->AddEmptyPackage("textures");
    fmx::TBitmap picture(2, 2);
    picture.Clear(0xFF336699u);
    fmx::TMemoryStream png;
    picture.SaveToStream(png, ".png");
    png.SetPosition(0);
    textures->GetAssetFromStream(1, "stone.jpg", &png);
    fmx::TMemoryStream texturePackage;
    textures->SaveToStream(&texturePackage);
    Write("corpus/package", "texture.pkg", BytesOf(texturePackage));

    // A model entry of 4 MB of empty children deflated to a few kilobytes (within the targets'
    // 4 MiB inflate limit).
    Write("reproducers/package", "children-entry.pkg", zvtest::HostileModelPackage(4000000));
}

// User-dirs files as the desktop writes them (localised, a comment line), with escapes, a folder
// named absolutely, a line repeated and one left unclosed.
void UserDirsFiles()
{
    Write("corpus/user_dirs", "localised.dirs",
          std::string("# This file is written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                      "XDG_PUBLICSHARE_DIR=\"$HOME/\u00d6ffentlich\"\n"));
    Write("corpus/user_dirs", "escapes.dirs",
          std::string("  XDG_DOWNLOAD_DIR=\"/srv/My \\\"Files\\\\\"\n"
                      "\tXDG_DOCUMENTS_DIR=\"$HOME\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                      "XDG_PUBLICSHARE_DIR=\"relative/Public\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    Root = argv[1];
    Images();
    Textures();
    Definitions();
    SkyBoxPresets();
    Materials();
    Numbers();
    ValueTexts();
    Texts();
    Forms();
    MaterialForms();
    ModelForms();
    Z3DFiles();
    BSONDocuments();
    PassForms();
    Packages();
    ProgramCacheEntries();
    UserDirsFiles();
    return 0;
}
