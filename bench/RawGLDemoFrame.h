#pragma once
// The demo frame written as plain GL, the baseline of the demo-frame benchmark: what a
// hand-written program needs to show the same scene, with nothing around it.
//
//   environment cube map, faces 512 x 512 seen from the target's centre (90 degrees, near 0.1,
//   far 1000), in the order -Z +Z -X +X -Y +Y, each face:
//     G-buffer  clear, then the sky box and every object but the target into albedo RGBA8,
//               alpha R16F, position RGBA16F, normals RGB16F, emissive RGB8 and depth-stencil
//     composite albedo and alpha, written into the cube face (or, with FacesFXAA, into an
//               RGBA8 target that FXAA, five luma taps and four along the edge, writes into
//               the face)
//   the cube map's mip chain (levels 1 to 9)
//   main view 1280 x 720: the same three steps with the target drawn, reflecting the cube map,
//             FXAA into an RGBA8 target
//   read-back of the main view as BGRA rows, top row first
//
// The objects' shading is written by hand (the light model of each material, nothing more);
// the sky is the engine's own procedural sky program, fed the same uniform block, since any
// program showing that sky computes the same scattering, stars and clouds. Without
// translucent objects the composite is the albedo.
//
// Two knobs give the cheaper forms of the same picture: the mip chain drawn by hand (one
// box-filter draw per level writing all six faces, the engine's own pyramid is bit-identical)
// instead of glGenerateMipmap, and the six faces of each step drawn as layers of one pass.
//
// Matrices come in the engine's convention (row vectors, p x M), uploaded as they are: GLSL
// then reads the transpose, so "M * v" computes p x M.
//
// The frame runs on a GL context of its own (see TRawGLContext), so that nothing it binds can
// mislead the engine's record of the GL state.

#include "Fmx.Types3D.h"
#include "Platform.Egl.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.SkyBox.Shaders.h"
#include "Zorvane.SkyBox.h"

#include "RawGLTarget.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvbench {

// ---- the scene as the baseline sees it ----------------------------------------------------

struct TDemoMesh {
    std::vector<float> Positions; // x, y, z per vertex
    std::vector<float> Normals;   // x, y, z per vertex
    std::vector<float> TexCoords; // u, v per vertex
    std::vector<std::uint32_t> Indices;
};

enum class TDemoShading { Lambert, Phong, BlinnPhong, Rim, Sky };

struct TDemoObject {
    int Mesh = 0;
    fmx::TMatrix3D Model;
    fmx::TAlphaColorF Color;
    float Shininess = 50;
    TDemoShading Shading = TDemoShading::BlinnPhong;
    // The target of the cube map: left out of its faces, reflecting the map in the main view.
    bool Target = false;
};

struct TDemoScene {
    std::vector<TDemoMesh> Meshes;
    std::vector<TDemoObject> Objects; // drawn in this order (the sky box first)
    fmx::TMatrix3D ViewProjection;    // of the main view
    fmx::TPoint3D Eye;
    fmx::TPoint3D Light;
    fmx::TPoint3D Centre; // of the cube map
    // The sky's parameters; the frame writes the matrices and the eye of each view.
    zorvane::TSkyBoxShaderData Sky = zorvane::TSkyBoxShaderData::Create(0);
    // The composite's pixel program and block as the engine draws the frame's composite with
    // them (empty: the albedo alone).
    std::string CompositeText;
    zorvane::TCompositeShaderData Composite;
    int Width = 1280, Height = 720, FaceSize = 512;
};

struct TRawFrameOptions {
    bool HandMips = false;
    bool Layered = false;
    // FXAA on every face too (with glGenerateMipmap: the dearest form); without it the
    // composite image goes straight into the face.
    bool FacesFXAA = false;
    // The sky box drawn with a constant colour: the frame's cost without the sky's program
    // (another picture; it measures where the time goes).
    bool FlatSky = false;
    // glFinish after every stage, so that StageMilliseconds splits the frame.
    bool Split = false;
    // The sky's time-free terms worked out in the first frame into a table per view (faces
    // one at a time only), which later frames read and add the stars' twinkle to.
    bool SkyTable = false;
};

enum TRawStage {
    rsFacesGBuffer,
    rsFacesComposite,
    rsFacesFXAA,
    rsMips,
    rsMainGBuffer,
    rsMainComposite,
    rsMainFXAA,
    rsReadBack,
    rsCount
};
inline constexpr const char* RawStageNames[rsCount] = {"faces: G-buffer",  "faces: composite", "faces: FXAA",
                                                       "faces: mip chain", "main: G-buffer",   "main: composite",
                                                       "main: FXAA",       "read-back"};

// A GL context of its own on the engine's display, current while the object says so.
class TRawGLContext {
public:
    TRawGLContext()
    {
        // 4.3 compatibility, as the engine asks for.
        FContext =
            std::make_unique<platform::TEglContext>(platform::TEglDisplay::Shared(), platform::TEglContextRequest());
    }
    void MakeCurrent() { FContext->MakeCurrent(); }
    // Back to the engine's context.
    static void MakeEngineCurrent() { zorvane::SharedContext()->GLContext()->MakeCurrent(); }

private:
    std::unique_ptr<platform::TEglContext> FContext;
};

namespace rawgl {

inline constexpr const char* SHead = "#version 430\n#extension GL_ARB_shader_viewport_layer_array : enable\n";

inline constexpr const char* SSceneVertex = R"(
layout (location = 0) in vec3 a_Position;
layout (location = 1) in vec3 a_Normal;
uniform mat4 u_Model, u_NormalMatrix, u_ViewProjection[6];
out vec3 v_World;
out vec3 v_Normal;
void main()
{
    vec4 world = u_Model * vec4(a_Position, 1.0);
    v_World = world.xyz;
    v_Normal = (u_NormalMatrix * vec4(a_Normal, 0.0)).xyz;
    gl_Position = u_ViewProjection[gl_InstanceID] * world;
#if LAYERED
    gl_Layer = gl_InstanceID;
#endif
})";

inline constexpr const char* SGBufferOutputs = R"(
layout (location = 0) out vec4 o_Albedo;
layout (location = 1) out float o_Alpha;
layout (location = 2) out vec4 o_Position;
layout (location = 3) out vec3 o_Normals;
layout (location = 4) out vec3 o_Emissive;
)";

// SHADING: 0 Lambert, 1 Phong, 2 Blinn-Phong; REFLECT: mixes in the cube map; RIM: rim term.
inline constexpr const char* SSceneFragment = R"(
in vec3 v_World;
in vec3 v_Normal;
uniform vec4 u_Color;
uniform vec3 u_Light, u_Eye;
uniform float u_Shininess;
uniform samplerCube u_Environment;
void main()
{
    vec3 n = normalize(v_Normal), l = normalize(u_Light - v_World), v = normalize(u_Eye - v_World);
    float diffuse = max(dot(n, l), 0.0), specular = 0.0;
#if SHADING == 1
    specular = pow(max(dot(reflect(-l, n), v), 0.0), u_Shininess);
#elif SHADING == 2
    specular = pow(max(dot(n, normalize(l + v)), 0.0), u_Shininess);
#endif
    vec3 color = u_Color.rgb * (vec3(0.5) + diffuse) + vec3(0.75) * specular;
#if REFLECT
    color = mix(color, texture(u_Environment, reflect(-v, n)).rgb, 0.6);
#endif
#if RIM
    color += vec3(0.39, 0.58, 0.93) * pow(1.0 - max(dot(n, v), 0.0), 3.0) * 0.1;
#endif
    o_Albedo = vec4(color, 1.0);
    o_Alpha = 1.0;
    o_Position = vec4(v_World, 1.0);
    o_Normals = n;
    o_Emissive = vec3(0.0);
})";

inline constexpr const char* SFlatFragment = R"(
void main()
{
    o_Albedo = vec4(0.5, 0.5, 0.6, 1.0);
    o_Alpha = 1.0;
    o_Position = vec4(0.0);
    o_Normals = vec3(0.0, 0.0, 1.0);
    o_Emissive = vec3(0.0);
})";

// Full-screen passes: one triangle, one instance per layer.
inline constexpr const char* SScreenVertex = R"(
out vec2 v_UV;
flat out int v_Layer;
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    v_UV = p;
    v_Layer = gl_InstanceID;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
#if LAYERED
    gl_Layer = gl_InstanceID;
#endif
})";

inline constexpr const char* SScreenHead = R"(
#if LAYERED
#define SAMPLER sampler2DArray
#define SAMPLE(s, uv) texture(s, vec3(uv, v_Layer))
#define FETCH(s, p) texelFetch(s, ivec3(p, v_Layer), 0)
#else
#define SAMPLER sampler2D
#define SAMPLE(s, uv) texture(s, uv)
#define FETCH(s, p) texelFetch(s, p, 0)
#endif
in vec2 v_UV;
flat in int v_Layer;
layout (location = 0) out vec4 o_FragColor;
)";

inline constexpr const char* SCompositeFragment = R"(
uniform SAMPLER u_Albedo;
void main()
{
    o_FragColor = vec4(FETCH(u_Albedo, ivec2(gl_FragCoord.xy)).rgb, 1.0);
})";

inline constexpr const char* SFXAAFragment = R"(
uniform SAMPLER u_Input;
void main()
{
    const vec3 luma = vec3(0.299, 0.587, 0.114);
    const float reduceMin = 1.0 / 128.0, reduceMul = 1.0 / 8.0, span = 8.0;
    vec2 texel = 1.0 / vec2(textureSize(u_Input, 0).xy), uv = v_UV;
    float nw = dot(SAMPLE(u_Input, uv + vec2(-1.0, -1.0) * texel).rgb, luma);
    float ne = dot(SAMPLE(u_Input, uv + vec2(1.0, -1.0) * texel).rgb, luma);
    float sw = dot(SAMPLE(u_Input, uv + vec2(-1.0, 1.0) * texel).rgb, luma);
    float se = dot(SAMPLE(u_Input, uv + vec2(1.0, 1.0) * texel).rgb, luma);
    vec3 centre = SAMPLE(u_Input, uv).rgb;
    float m = dot(centre, luma);
    float lo = min(m, min(min(nw, ne), min(sw, se))), hi = max(m, max(max(nw, ne), max(sw, se)));
    vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float reduce = max((nw + ne + sw + se) * 0.25 * reduceMul, reduceMin);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-span), vec2(span)) * texel;
    vec3 a = 0.5 * (SAMPLE(u_Input, uv + dir * (1.0 / 3.0 - 0.5)).rgb + SAMPLE(u_Input, uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (SAMPLE(u_Input, uv - dir * 0.5).rgb + SAMPLE(u_Input, uv + dir * 0.5).rgb);
    float lb = dot(b, luma);
    o_FragColor = vec4((lb < lo || lb > hi) ? a : b, 1.0);
})";

// One mip level from the one above, the six faces as array layers.
inline constexpr const char* SMipFragment = R"(
uniform SAMPLER u_Input;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy) * 2;
    o_FragColor = 0.25 * (FETCH(u_Input, p) + FETCH(u_Input, p + ivec2(1, 0)) + FETCH(u_Input, p + ivec2(0, 1)) +
                          FETCH(u_Input, p + ivec2(1, 1)));
})";

// The engine's procedural sky, and for layered passes its vertex program with a main of our
// own that draws every face of the cube map as an instance into its layer.
inline std::string SkyVertexText(bool ALayered)
{
    std::string text = zorvane::SkyBoxProgramText(zorvane::TSkyBoxProgram::ProceduralVertex);
    if (!ALayered)
        return text;
    text.erase(text.find("void main(){"));
    text.insert(text.find('\n') + 1, "#extension GL_ARB_shader_viewport_layer_array : enable\n");
    return text + R"(uniform mat4 u_ViewProjection[6];
void main(){
  vec4 l_World = _ModelMatrix * vec4(a_Position, 1.0);
  v_Position = u_ViewProjection[gl_InstanceID] * l_World;
  v_EyeVertPos = l_World;
  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  gl_Position = v_Position;
  gl_Layer = gl_InstanceID;
}
)";
}

inline GLuint Link(const std::string& AVertex, const std::string& AFragment)
{
    // The sky's inputs have no locations of their own.
    return LinkRawProgram(AVertex.c_str(), AFragment.c_str(), {{"a_Position", 0}, {"a_Normal", 1}, {"a_TexCoord0", 2}});
}

inline std::string Defines(bool ALayered, const std::string& AMore = std::string())
{
    return std::string(SHead) + "#define LAYERED " + (ALayered ? "1\n" : "0\n") + AMore;
}

// A 2D texture, or a 2D array of ALayers layers.
inline GLuint Texture(GLenum AFormat, int AWidth, int AHeight, int ALayers)
{
    const GLenum target = ALayers ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    if (ALayers)
        glTexStorage3D(target, 1, AFormat, AWidth, AHeight, ALayers);
    else
        glTexStorage2D(target, 1, AFormat, AWidth, AHeight);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

inline void CheckFramebuffer()
{
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("raw GL frame buffer incomplete");
}

struct TGBuffer {
    GLuint FrameBuffer = 0, Depth = 0;
    std::array<GLuint, 5> Textures{};
    int Width = 0, Height = 0;

    TGBuffer(int AWidth, int AHeight, int ALayers) : Width(AWidth), Height(AHeight)
    {
        const GLenum formats[5] = {GL_RGBA8, GL_R16F, GL_RGBA16F, GL_RGB16F, GL_RGB8};
        GLenum buffers[5];
        glGenFramebuffers(1, &FrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        for (int i = 0; i < 5; ++i) {
            Textures[i] = Texture(formats[i], AWidth, AHeight, ALayers);
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, Textures[i], 0);
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        glDrawBuffers(5, buffers);
        Depth = Texture(GL_DEPTH24_STENCIL8, AWidth, AHeight, ALayers);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, Depth, 0);
        CheckFramebuffer();
    }
};

struct TColorTarget {
    GLuint FrameBuffer = 0, Texture = 0;

    TColorTarget(int AWidth, int AHeight, int ALayers)
    {
        glGenFramebuffers(1, &FrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        Texture = rawgl::Texture(GL_RGBA8, AWidth, AHeight, ALayers);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, Texture, 0);
        CheckFramebuffer();
    }
};

struct TSceneProgram {
    GLuint Program = 0;
    GLint Model = -1, NormalMatrix = -1, ViewProjection = -1, Color = -1, Light = -1, Eye = -1, Shininess = -1;

    explicit TSceneProgram(GLuint AProgram) : Program(AProgram)
    {
        const auto location = [&](const char* AName) { return glGetUniformLocation(AProgram, AName); };
        Model = location("u_Model");
        NormalMatrix = location("u_NormalMatrix");
        ViewProjection = location("u_ViewProjection");
        Color = location("u_Color");
        Light = location("u_Light");
        Eye = location("u_Eye");
        Shininess = location("u_Shininess");
    }
};

} // namespace rawgl

class TRawDemoFrame {
public:
    // Needs its GL context current; builds programs, targets and meshes.
    TRawDemoFrame(const TDemoScene& AScene, TRawFrameOptions AOptions) : FOptions(AOptions)
    {
        using namespace rawgl;
        const int faceLayers = FOptions.Layered ? 6 : 0;
        for (TDemoShading shading :
             {TDemoShading::Lambert, TDemoShading::Phong, TDemoShading::BlinnPhong, TDemoShading::Rim}) {
            for (bool reflect : {false, true}) {
                // Only the programs the scene's objects draw with: the target reflects, the
                // others do not.
                const bool drawn =
                    std::any_of(AScene.Objects.begin(), AScene.Objects.end(), [&](const TDemoObject& AObject) {
                        return AObject.Shading == shading && AObject.Target == reflect;
                    });
                if (!drawn)
                    continue;
                const int model = shading == TDemoShading::Lambert ? 0 : shading == TDemoShading::Phong ? 1 : 2;
                const std::string defines = "#define SHADING " + std::to_string(model) + "\n#define REFLECT " +
                                            (reflect ? "1" : "0") + "\n#define RIM " +
                                            (shading == TDemoShading::Rim ? "1" : "0") + "\n";
                for (bool layered : {false, true}) {
                    // Only the faces are layered, and they never reflect.
                    if (layered && (!FOptions.Layered || reflect))
                        continue;
                    const GLuint program = Link(Defines(layered) + SSceneVertex,
                                                Defines(layered, defines) + SGBufferOutputs + SSceneFragment);
                    glUseProgram(program);
                    glUniform1i(glGetUniformLocation(program, "u_Environment"), 3);
                    FScenePrograms[ProgramIndex(shading, reflect, layered)] = std::make_unique<TSceneProgram>(program);
                }
            }
        }
        const std::string skyFragment = zorvane::SkyBoxProgramText(zorvane::TSkyBoxProgram::ProceduralFragment);
        for (bool layered : {false, true}) {
            if (layered && !FOptions.Layered)
                continue;
            const GLuint sky = FOptions.FlatSky ? Link(Defines(layered) + SSceneVertex,
                                                       Defines(layered) + SGBufferOutputs + SFlatFragment)
                                                : Link(SkyVertexText(layered), skyFragment);
            FScenePrograms[ProgramIndex(TDemoShading::Sky, false, layered)] = std::make_unique<TSceneProgram>(sky);
        }
        if (FOptions.SkyTable && !FOptions.FlatSky && !FOptions.Layered) {
            const std::string vertex = SkyVertexText(false);
            FSkyFill = std::make_unique<TSceneProgram>(
                Link(vertex, zorvane::SkyBoxProgramText(zorvane::TSkyBoxProgram::ProceduralTableFill)));
            const GLuint read = Link(vertex, zorvane::SkyBoxProgramText(zorvane::TSkyBoxProgram::ProceduralTableRead));
            glUseProgram(read);
            glUniform1i(glGetUniformLocation(read, "_SkyTable"), SkyTableUnit);
            FSkyRead = std::make_unique<TSceneProgram>(read);
            for (int view = 0; view < 7; ++view)
                FSkyTables[view] = view < 6 ? Texture(GL_RGBA16F, AScene.FaceSize, AScene.FaceSize, 0)
                                            : Texture(GL_RGBA16F, AScene.Width, AScene.Height, 0);
        }
        if (!AScene.CompositeText.empty()) {
            FCompositeQuadProgram = LinkRawProgram(zorvane::CompositeVertexShaderText, AScene.CompositeText.c_str(),
                                                   {{"a_Position", 0}, {"a_TexCoord0", 2}});
            glUseProgram(FCompositeQuadProgram);
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            glUniformMatrix4fv(glGetUniformLocation(FCompositeQuadProgram, "_ModelViewProjMatrix"), 1, GL_FALSE,
                               identity);
            glUniform1i(glGetUniformLocation(FCompositeQuadProgram, "_AlbedoTexture"), 0);
            glGenBuffers(1, &FCompositeBlock);
            glBindBuffer(GL_UNIFORM_BUFFER, FCompositeBlock);
            glBufferData(GL_UNIFORM_BUFFER, sizeof AScene.Composite, &AScene.Composite, GL_STATIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
            GLuint quad = 0;
            glGenVertexArrays(1, &FCompositeQuad);
            glBindVertexArray(FCompositeQuad);
            glGenBuffers(1, &quad);
            glBindBuffer(GL_ARRAY_BUFFER, quad);
            glBufferData(GL_ARRAY_BUFFER, sizeof RawFullScreenStrip, RawFullScreenStrip, GL_STATIC_DRAW);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(2);
            glBindVertexArray(0);
        }
        glGenBuffers(1, &FSkyBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, FSkyBlock);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(zorvane::TSkyBoxShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        const auto screen = [&](const char* AFragment, bool ALayered) {
            const GLuint program = Link(Defines(ALayered) + SScreenVertex, Defines(ALayered) + SScreenHead + AFragment);
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "u_Albedo"), 0);
            glUniform1i(glGetUniformLocation(program, "u_Input"), 0);
            return program;
        };
        FCompositeMain = screen(SCompositeFragment, false);
        FFXAAMain = screen(SFXAAFragment, false);
        FCompositeFaces = screen(SCompositeFragment, FOptions.Layered);
        FFXAAFaces = screen(SFXAAFragment, FOptions.Layered);
        FMip = screen(SMipFragment, true);
        glGenVertexArrays(1, &FEmptyArray);

        for (const TDemoMesh& mesh : AScene.Meshes)
            FMeshes.push_back(Upload(mesh));

        const int face = AScene.FaceSize;
        FFaceGBuffer = std::make_unique<TGBuffer>(face, face, faceLayers);
        FMainGBuffer = std::make_unique<TGBuffer>(AScene.Width, AScene.Height, 0);
        FFaceComposite = std::make_unique<TColorTarget>(face, face, faceLayers);
        FMainComposite = std::make_unique<TColorTarget>(AScene.Width, AScene.Height, 0);
        FMainOutput = std::make_unique<TColorTarget>(AScene.Width, AScene.Height, 0);

        FLevels = 1;
        while ((face >> FLevels) > 0)
            ++FLevels;
        glGenTextures(1, &FCubeMap);
        glBindTexture(GL_TEXTURE_CUBE_MAP, FCubeMap);
        glTexStorage2D(GL_TEXTURE_CUBE_MAP, FLevels, GL_RGBA8, face, face);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);
        for (int i = 0; i < 6; ++i) {
            glGenFramebuffers(1, &FFaceFrameBuffers[i]);
            glBindFramebuffer(GL_FRAMEBUFFER, FFaceFrameBuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, FCubeMap,
                                   0);
            CheckFramebuffer();
        }
        FLevelFrameBuffers.resize(FLevels);
        FLevelViews.resize(FLevels);
        for (int level = 0; level < FLevels; ++level) {
            glGenFramebuffers(1, &FLevelFrameBuffers[level]);
            glBindFramebuffer(GL_FRAMEBUFFER, FLevelFrameBuffers[level]);
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, FCubeMap, level);
            CheckFramebuffer();
            glGenTextures(1, &FLevelViews[level]);
            glTextureView(FLevelViews[level], GL_TEXTURE_2D_ARRAY, FCubeMap, GL_RGBA8, level, 1, 0, 6);
        }
        FMainSize = AScene.Width;
        FPixels.resize(std::size_t(AScene.Width) * AScene.Height * 4);
        FRows.resize(FPixels.size());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (glGetError() != GL_NO_ERROR)
            throw std::runtime_error("GL error while making the raw GL frame");
    }

    // One whole frame; the scene's matrices and time may change from frame to frame.
    void Render(const TDemoScene& AScene)
    {
        FStageMilliseconds.fill(0.0);
        FLast = std::chrono::steady_clock::now();
        const int face = AScene.FaceSize;
        std::array<fmx::TMatrix3D, 6> faces;
        for (int i = 0; i < 6; ++i)
            faces[i] = FaceViewProjection(AScene.Centre, i);

        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0); // not sampled while its faces are drawn
        if (FOptions.Layered) {
            GBufferPass(AScene, *FFaceGBuffer, faces.data(), 6, AScene.Centre, false);
            Mark(rsFacesGBuffer);
            ScreenPass(FCompositeFaces, FOptions.FacesFXAA ? FFaceComposite->FrameBuffer : FLevelFrameBuffers[0], face,
                       face, 6, {FFaceGBuffer->Textures[0]});
            Mark(rsFacesComposite);
            if (FOptions.FacesFXAA)
                ScreenPass(FFXAAFaces, FLevelFrameBuffers[0], face, face, 6, {FFaceComposite->Texture});
            Mark(rsFacesFXAA);
        } else {
            // The engine's face order: -Z +Z -X +X -Y +Y (GL's cube faces are +X -X +Y -Y +Z -Z).
            for (int i : {5, 4, 1, 0, 3, 2}) {
                FView = i;
                GBufferPass(AScene, *FFaceGBuffer, &faces[i], 1, AScene.Centre, false);
                Mark(rsFacesGBuffer);
                CompositePass(FOptions.FacesFXAA ? FFaceComposite->FrameBuffer : FFaceFrameBuffers[i], face, face,
                              FFaceGBuffer->Textures[0]);
                Mark(rsFacesComposite);
                if (FOptions.FacesFXAA)
                    ScreenPass(FFXAAFaces, FFaceFrameBuffers[i], face, face, 0, {FFaceComposite->Texture});
                Mark(rsFacesFXAA);
            }
        }
        if (FOptions.HandMips) {
            for (int level = 1; level < FLevels; ++level)
                ScreenPass(FMip, FLevelFrameBuffers[level], face >> level, face >> level, 6, {FLevelViews[level - 1]});
        } else {
            glActiveTexture(GL_TEXTURE3);
            glBindTexture(GL_TEXTURE_CUBE_MAP, FCubeMap);
            glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        }
        Mark(rsMips);

        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_CUBE_MAP, FCubeMap);
        FView = 6;
        GBufferPass(AScene, *FMainGBuffer, &AScene.ViewProjection, 1, AScene.Eye, true);
        if (FSkyRead && !FSkyTablesFilled) {
            // The table's stores reach its texels before the next frame reads them.
            glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
            FSkyTablesFilled = true;
        }
        Mark(rsMainGBuffer);
        CompositePass(FMainComposite->FrameBuffer, AScene.Width, AScene.Height, FMainGBuffer->Textures[0]);
        Mark(rsMainComposite);
        ScreenPass(FFXAAMain, FMainOutput->FrameBuffer, AScene.Width, AScene.Height, 0, {FMainComposite->Texture});
        Mark(rsMainFXAA);

        glBindFramebuffer(GL_READ_FRAMEBUFFER, FMainOutput->FrameBuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, AScene.Width, AScene.Height, GL_BGRA, GL_UNSIGNED_BYTE, FRows.data());
        const std::size_t row = std::size_t(AScene.Width) * 4;
        for (int y = 0; y < AScene.Height; ++y)
            std::memcpy(FPixels.data() + row * std::size_t(AScene.Height - 1 - y), FRows.data() + row * std::size_t(y),
                        row);
        Mark(rsReadBack);
    }

    // The last frame: BGRA bytes, top row first.
    const std::vector<std::uint8_t>& Pixels() const noexcept { return FPixels; }
    // The main view's position target of the last frame (RGBA16F: the world position of the
    // surface drawn at each pixel), bottom row first.
    GLuint MainPositionTexture() const noexcept { return FMainGBuffer->Textures[2]; }
    // Per stage, with Split on.
    const std::array<double, rsCount>& StageMilliseconds() const noexcept { return FStageMilliseconds; }

    // The view and projection of cube face AFace (GL's order +X -X +Y -Y +Z -Z) seen from
    // ACentre, in GL's cube-map orientation.
    static fmx::TMatrix3D FaceViewProjection(const fmx::TPoint3D& ACentre, int AFace)
    {
        static const fmx::TPoint3D directions[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                                    {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
        static const fmx::TPoint3D ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
        return fmx::TMatrix3D::CreateLookAtDirRH(ACentre, directions[AFace], ups[AFace]) *
               fmx::TMatrix3D::CreatePerspectiveFovRH(float(M_PI / 2), 1.0f, 0.1f, 1000.0f);
    }

private:
    struct TMesh {
        GLuint Array = 0;
        GLsizei Count = 0;
    };

    static int ProgramIndex(TDemoShading AShading, bool AReflect, bool ALayered)
    {
        return int(AShading) * 4 + (AReflect ? 2 : 0) + (ALayered ? 1 : 0);
    }

    static TMesh Upload(const TDemoMesh& AMesh)
    {
        TMesh mesh;
        GLuint buffers[3] = {};
        glGenVertexArrays(1, &mesh.Array);
        glBindVertexArray(mesh.Array);
        glGenBuffers(3, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AMesh.Positions.size() * sizeof(float)), AMesh.Positions.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AMesh.Normals.size() * sizeof(float)), AMesh.Normals.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(1);
        if (!AMesh.TexCoords.empty()) {
            GLuint texCoords = 0;
            glGenBuffers(1, &texCoords);
            glBindBuffer(GL_ARRAY_BUFFER, texCoords);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AMesh.TexCoords.size() * sizeof(float)), AMesh.TexCoords.data(),
                         GL_STATIC_DRAW);
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(2);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(AMesh.Indices.size() * sizeof(std::uint32_t)),
                     AMesh.Indices.data(), GL_STATIC_DRAW);
        glBindVertexArray(0);
        mesh.Count = GLsizei(AMesh.Indices.size());
        return mesh;
    }

    void Mark(TRawStage AStage)
    {
        if (!FOptions.Split)
            return;
        glFinish();
        const auto now = std::chrono::steady_clock::now();
        FStageMilliseconds[AStage] += std::chrono::duration<double, std::milli>(now - FLast).count();
        FLast = now;
    }

    void GBufferPass(const TDemoScene& AScene, const rawgl::TGBuffer& ATarget, const fmx::TMatrix3D* AViews,
                     int AViewCount, const fmx::TPoint3D& AEye, bool AMainView)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, ATarget.FrameBuffer);
        glViewport(0, 0, ATarget.Width, ATarget.Height);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        // The engine's meshes turn clockwise seen from their front under its matrices.
        glFrontFace(GL_CW);
        const bool layered = AViewCount > 1;
        for (const TDemoObject& object : AScene.Objects) {
            if (object.Target && !AMainView)
                continue;
            // The sky box is seen from inside.
            if (object.Shading == TDemoShading::Sky)
                glDisable(GL_CULL_FACE);
            else
                glEnable(GL_CULL_FACE);
            const bool table = object.Shading == TDemoShading::Sky && FSkyRead && !layered;
            const rawgl::TSceneProgram& program =
                table ? (FSkyTablesFilled ? *FSkyRead : *FSkyFill)
                      : *FScenePrograms[ProgramIndex(object.Shading, object.Target && AMainView, layered)];
            glUseProgram(program.Program);
            if (table) {
                if (FSkyTablesFilled) {
                    glActiveTexture(GL_TEXTURE0 + SkyTableUnit);
                    glBindTexture(GL_TEXTURE_2D, FSkyTables[FView]);
                } else {
                    glBindImageTexture(zorvane::SkyTableImageUnit, FSkyTables[FView], 0, GL_FALSE, 0, GL_WRITE_ONLY,
                                       GL_RGBA16F);
                }
            }
            if (object.Shading == TDemoShading::Sky && !FOptions.FlatSky) {
                zorvane::TSkyBoxShaderData sky = AScene.Sky;
                sky.ModelMatrix = object.Model;
                sky.ModelViewProjMatrix = object.Model * AViews[0];
                sky.EyePos = fmx::TVector3D(AEye.X, AEye.Y, AEye.Z, 1.0f);
                glBindBuffer(GL_UNIFORM_BUFFER, FSkyBlock);
                glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof sky, &sky);
                glBindBufferBase(GL_UNIFORM_BUFFER, 0, FSkyBlock);
                if (layered)
                    glUniformMatrix4fv(program.ViewProjection, AViewCount, GL_FALSE, &AViews[0].m11);
                const TMesh& mesh = FMeshes[std::size_t(object.Mesh)];
                glBindVertexArray(mesh.Array);
                glDrawElementsInstanced(GL_TRIANGLES, mesh.Count, GL_UNSIGNED_INT, nullptr, AViewCount);
                continue;
            }
            const fmx::TMatrix3D normalMatrix = object.Model.Inverse().Transpose();
            glUniformMatrix4fv(program.Model, 1, GL_FALSE, &object.Model.m11);
            glUniformMatrix4fv(program.NormalMatrix, 1, GL_FALSE, &normalMatrix.m11);
            glUniformMatrix4fv(program.ViewProjection, AViewCount, GL_FALSE, &AViews[0].m11);
            glUniform4f(program.Color, object.Color.R, object.Color.G, object.Color.B, object.Color.A);
            glUniform3f(program.Light, AScene.Light.X, AScene.Light.Y, AScene.Light.Z);
            glUniform3f(program.Eye, AEye.X, AEye.Y, AEye.Z);
            glUniform1f(program.Shininess, object.Shininess);
            const TMesh& mesh = FMeshes[std::size_t(object.Mesh)];
            glBindVertexArray(mesh.Array);
            glDrawElementsInstanced(GL_TRIANGLES, mesh.Count, GL_UNSIGNED_INT, nullptr, AViewCount);
        }
        glBindVertexArray(0);
    }

    void ScreenPass(GLuint AProgram, GLuint AFrameBuffer, int AWidth, int AHeight, int ALayers,
                    std::initializer_list<GLuint> AInputs)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
        glViewport(0, 0, AWidth, AHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        GLenum unit = GL_TEXTURE0;
        for (GLuint input : AInputs) {
            glActiveTexture(unit++);
            glBindTexture(ALayers ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D, input);
        }
        glUseProgram(AProgram);
        glBindVertexArray(FEmptyArray);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 3, ALayers ? ALayers : 1);
    }

    // The composite as the engine draws it: its program and block over a quad, reading the
    // albedo (the plain screen program where the scene gave none).
    void CompositePass(GLuint AFrameBuffer, int AWidth, int AHeight, GLuint AAlbedo)
    {
        if (!FCompositeQuadProgram) {
            ScreenPass(AWidth == FMainSize ? FCompositeMain : FCompositeFaces, AFrameBuffer, AWidth, AHeight, 0,
                       {AAlbedo});
            return;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
        glViewport(0, 0, AWidth, AHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, AAlbedo);
        glUseProgram(FCompositeQuadProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FCompositeBlock);
        glBindVertexArray(FCompositeQuad);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    static constexpr int SkyTableUnit = 4;
    TRawFrameOptions FOptions;
    std::unique_ptr<rawgl::TSceneProgram> FSkyFill, FSkyRead;
    std::array<GLuint, 7> FSkyTables{};
    bool FSkyTablesFilled = false;
    int FView = 0;
    int FMainSize = 0;
    GLuint FCompositeQuadProgram = 0, FCompositeBlock = 0, FCompositeQuad = 0;
    std::array<std::unique_ptr<rawgl::TSceneProgram>, 20> FScenePrograms;
    GLuint FCompositeMain = 0, FFXAAMain = 0, FCompositeFaces = 0, FFXAAFaces = 0, FMip = 0, FEmptyArray = 0;
    std::vector<TMesh> FMeshes;
    std::unique_ptr<rawgl::TGBuffer> FFaceGBuffer, FMainGBuffer;
    std::unique_ptr<rawgl::TColorTarget> FFaceComposite, FMainComposite, FMainOutput;
    GLuint FSkyBlock = 0;
    GLuint FCubeMap = 0;
    int FLevels = 1;
    std::array<GLuint, 6> FFaceFrameBuffers{};
    std::vector<GLuint> FLevelFrameBuffers, FLevelViews;
    std::vector<std::uint8_t> FPixels, FRows;
    std::array<double, rsCount> FStageMilliseconds{};
    std::chrono::steady_clock::time_point FLast;
};

} // namespace zvbench
