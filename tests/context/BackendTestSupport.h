#pragma once
// Pieces the backend tests share: running a test body in a process of its own (ChildProcess.h),
// a GLSL 4.30 program on the fixed attribute names, a material that sets it, small vertex
// records, instance matrices and pixel checks on bitmaps.

#include "ChildProcess.h"
#include "TestShaders.h"
#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Fmx.Materials.h"
#include "Fmx.Shaders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace zvtest {

// A vertex with a position and a byte colour (Color0): the layout of the draws below.
struct TColorVertex {
    float X, Y, Z;
    std::uint32_t Color; // 0xAABBGGRR in memory order R, G, B, A
};

inline fmx::TVertexDeclaration ColorVertexDeclaration()
{
    return {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};
}

// Row-major translation matrices, one per instance (16 floats each), as SetInstances takes them.
inline std::vector<float> Translations(const std::vector<std::pair<float, float>>& AOffsets)
{
    std::vector<float> data;
    for (const auto& [x, y] : AOffsets) {
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
        data.insert(data.end(), std::begin(matrix), std::end(matrix));
    }
    return data;
}

// Bytes R, G, B, A as one word in memory order.
constexpr std::uint32_t RGBA(std::uint8_t AR, std::uint8_t AG, std::uint8_t AB, std::uint8_t AA = 255)
{
    return std::uint32_t(AR) | std::uint32_t(AG) << 8 | std::uint32_t(AB) << 16 | std::uint32_t(AA) << 24;
}

inline std::shared_ptr<fmx::TContextShader> MakeShader(const std::string& AName, fmx::TContextShaderKind AKind,
                                                       const char* ACode,
                                                       std::vector<fmx::TContextShaderVariable> AVariables = {})
{
    return std::make_shared<fmx::TContextShader>(
        AName, AKind, std::string(),
        std::vector<fmx::TContextShaderSource>{
            fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(ACode), std::move(AVariables))});
}

// A material that only sets its two shaders (made once with the registered context class).
class TTestColorMaterial : public fmx::TCustomMaterial {
public:
    TTestColorMaterial(std::shared_ptr<fmx::TContextShader> AVertexShader,
                       std::shared_ptr<fmx::TContextShader> APixelShader)
    {
        FVertexShader = std::move(AVertexShader);
        FPixelShader = std::move(APixelShader);
        fmx::TContextManager::InitializeShader(FVertexShader.get());
        fmx::TContextManager::InitializeShader(FPixelShader.get());
    }
};

inline std::unique_ptr<TTestColorMaterial> MakeColorMaterial(bool AInstanced)
{
    return fmx::TMaterial::Create<TTestColorMaterial>(
        MakeShader("test.vs", fmx::TContextShaderKind::VertexShader,
                   AInstanced ? SInstancedVertexShader : SPlainVertexShader),
        MakeShader("test.ps", fmx::TContextShaderKind::PixelShader, SColorPixelShader));
}

// One pixel of a bitmap as 0xAARRGGBB (x, y from the top left).
inline std::uint32_t BitmapPixel(fmx::TBitmap& ABitmap, std::int32_t AX, std::int32_t AY)
{
    fmx::TBitmapData data;
    if (!ABitmap.Map(fmx::TMapAccess::Read, data))
        return 0;
    const std::uint32_t pixel = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return pixel;
}

// The channel (0 red, 1 green, 2 blue) that clearly outweighs the other two, or -1.
inline int DominantChannel(std::uint32_t AArgb)
{
    const int r = (AArgb >> 16) & 0xFF, g = (AArgb >> 8) & 0xFF, b = AArgb & 0xFF;
    if (r > 150 && g < 100 && b < 100)
        return 0;
    if (g > 150 && r < 100 && b < 100)
        return 1;
    if (b > 150 && r < 100 && g < 100)
        return 2;
    return -1;
}

} // namespace zvtest
