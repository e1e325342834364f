/*
 * Fills the light and material records that shaders read from uniform blocks, and turns failures
 * of the GPU layer into log lines and exceptions. A framework light becomes a record through
 * Create, and ToLightDescription takes back the fields the framework light holds. The reporters
 * format the message, log it with a prefix and then throw it without one. The shader reporter
 * first builds its report by pairing lines of the driver log with the source lines they name, and
 * it throws only on request.
 */
#include "Zorvane.Context.Types.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"

namespace zorvane {

// ---- Shader records ---------------------------------------------------------------------

TZorvaneShaderLight TZorvaneShaderLight::Create(const TLightDescription& ALight)
{
    TZorvaneShaderLight r;
    r.LightType = static_cast<std::int32_t>(ALight.LightType);
    r.Position = TVector3D(ALight.Position, 1);
    r.Direction = TVector3D(ALight.Direction, 1);
    r.Ambient = {0, 0, 0, 1};
    r.Diffuse = TAlphaColorF::Create(ALight.Color);
    r.Specular = {1, 1, 1, 1};
    r.Scattering = {0.1f, 0.0034f, 1.0f, 0.84f};
    r.SpotCutoff = ALight.SpotCutOff;
    // The cutoff is in degrees while std::cos takes radians: 60 becomes about 1.047 and gives a
    // cosine of 0.5. SpotCutoff keeps the degrees, so code that changes one field must update the
    // other.
    r.SpotCosCutoff = std::cos(ALight.SpotCutOff * std::numbers::pi_v<float> / 180);
    r.SpotExponent = ALight.SpotExponent;
    r.ConstantAttenuation = 1;
    r.LinearAttenuation = 0;
    r.QuadraticAttenuation = 0;
    r.Intensity = 1;
    r.Enabled = ALight.Enabled ? 1 : 0;
    return r;
}

TLightDescription TZorvaneShaderLight::ToLightDescription() const
{
    TLightDescription d;
    d.Enabled = IsEnabled();
    d.LightType = static_cast<fmx::TLightType>(LightType);
    d.Color = Diffuse.ToAlphaColor();
    // SpotCosCutoff needs no way back, since Create derives it again from this angle.
    d.SpotCutOff = SpotCutoff;
    d.SpotExponent = SpotExponent;
    d.Position = Position.ToPoint3D();
    d.Direction = Direction.ToPoint3D();
    return d;
}

void DefaultShaderMaterial(TZorvaneShaderMaterial& AMaterial)
{
    // Clears a reused record as well: PoolTexturesOffset and PoolTextures are not set below and
    // would otherwise keep their old values.
    AMaterial = TZorvaneShaderMaterial();
    AMaterial.Emissive = {0, 0, 0, 1};
    AMaterial.Ambient = {0.5f, 0.5f, 0.5f, 1};
    AMaterial.Diffuse = {1, 1, 1, 1};
    AMaterial.Specular = {0.75f, 0.75f, 0.75f, 1};
    AMaterial.Clipping = {0, 0, 0, 0};
    AMaterial.AlphaCutoff = {0, 0};
    AMaterial.ToneMapExp = 1.0f;
    AMaterial.Displacement = {0.1f, 0.1f, 0.1f, 1.0f};
    AMaterial.Features = {1, 0, 0, 0};
    AMaterial.Shininess = 32.0f;
    AMaterial.Textures = 1;
    // Covers all 16 elements although Textures is 1, so raising the count later does not bring in
    // an element with zero tiling.
    for (TZorvaneShaderTexture& texture : AMaterial.Texture)
        texture.Tiling = {1, 1};
}

TZorvaneShaderMaterial DefaultShaderMaterial()
{
    TZorvaneShaderMaterial m;
    DefaultShaderMaterial(m);
    return m;
}

// ---- Error reporters --------------------------------------------------------------------

void RaiseInitializationErrorArgs(const void* ASender, std::string_view AResString,
                                  std::span<const fmx::TFormatArg> AArgs)
{
    const std::string message = fmx::FormatArgs(AResString, AArgs);
    // Logged before the throw, so the line is written even when a handler swallows the exception.
    fmx::Log::d(std::string(SInitializationExceptionPrefix) + message);
    throw fmx::Exception(message);
}

void RaiseContextErrorArgs(const void* ASender, std::string_view AResString, std::span<const fmx::TFormatArg> AArgs)
{
    const std::string message = fmx::FormatArgs(AResString, AArgs);
    fmx::Log::d(std::string(SContextExceptionPrefix) + message);
    throw fmx::EContext3DException(message);
}

namespace {

// Lines at line feeds only: a carriage return stays at the end of its line.
std::vector<std::string_view> SplitAtLineFeeds(std::string_view text)
{
    // The views point into text and are valid only as long as its buffer. The result is never
    // empty: "a\n\nb" gives "a", "" and "b", and an empty text gives one empty view.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The third ":"-separated field of a driver log line as a line number.
bool SourceLineNumber(std::string_view logLine, std::int32_t& number)
{
    // In "ERROR: 0:12: message" the colons stand at 5, 8 and 11, so the field starts at 9, is 11 -
    // 8 - 1 = 2 characters long and reads "12".
    const std::size_t first = logLine.find(':');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = logLine.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::size_t third = logLine.find(':', second + 1);
    // Without a third colon the field runs to the end of the line.
    const std::string_view field =
        logLine.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
    return !field.empty() && fmx::TryStrToInt(field, number);
}

} // namespace

void ReportShaderCompileError(const void* ASender, bool ARaise, std::string_view AResString, std::string_view AName,
                              std::string_view ALog, std::string_view ASource)
{
    // The source at any line break (CR LF, LF or CR).
    fmx::TStringList source;
    source.SetText(ASource);
    std::string report;
    for (std::string_view line : SplitAtLineFeeds(ALog)) {
        // A log that ends in a line feed yields an empty last piece, skipped here. A line holding
        // only a carriage return is not empty and is reported.
        if (line.empty())
            continue;
        report += '\n';
        report += line;
        report += "\n\n";
        std::int32_t n = 0;
        // A number at or below 0 points at the first line; a source without lines has none to show.
        if (SourceLineNumber(line, n) && n < std::int32_t(source.Count()) && source.Count() > 0) {
            report += '\t';
            // Driver lines count from 1 and the list from 0, so 12 reads source[11]. The sign is
            // tested before the cast because a negative index would become a huge std::size_t.
            report += source[n - 1 < 0 ? 0 : std::size_t(n - 1)];
            report += "\n\n";
        }
    }
    const std::string message = fmx::Format(AResString, AName, report);
    // Without ARaise this log line is the only sign of the failure, and the function returns
    // normally.
    fmx::Log::d(std::string(SShaderCompileExceptionPrefix) + message);
    if (ARaise)
        throw fmx::EContext3DException(message);
}

} // namespace zorvane
