#pragma once
// The small GLSL 4.30 programs the context and rendering tests draw with, on the fixed attribute
// names: positions straight through or placed per instance, a vertex colour (through the
// model-view-projection matrix for the rendering tests' cube and planes), one colour in clip
// space, and a copy of an input texture for the test passes.

namespace zvtest {

// Positions straight through, colour from the vertex. The instanced variant places each
// instance with its model matrix (a row-vector matrix read as columns is the GLSL product).
inline constexpr const char* SPlainVertexShader = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main()
{
    v_Color = a_Color;
    gl_Position = vec4(a_Position, 1.0);
})";

inline constexpr const char* SInstancedVertexShader = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
in mat4 a_ModelMatrix;
out vec4 v_Color;
void main()
{
    v_Color = a_Color;
    gl_Position = a_ModelMatrix * vec4(a_Position, 1.0);
})";

inline constexpr const char* SColorPixelShader = R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = v_Color;
})";

// A vertex colour through the context's model-view-projection matrix, into the first target.
inline constexpr const char* SVertexColorVertexShader = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Color;
void main()
{
    v_Color = a_Color;
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
})";

inline constexpr const char* SVertexColorPixelShader = R"(#version 430
in vec4 v_Color;
layout (location = 0) out vec4 o_Albedo;
void main()
{
    o_Albedo = v_Color;
})";

// The input texture copied to the first target.
inline constexpr const char* SCopyVertexShader = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec2 v_TexCoord;
void main()
{
    v_TexCoord = a_TexCoord0;
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
})";

inline constexpr const char* SCopyPixelShader = R"(#version 430
uniform sampler2D _Input;
in vec2 v_TexCoord;
layout (location = 0) out vec4 o_FragColor;
void main()
{
    o_FragColor = texture(_Input, v_TexCoord);
})";

// One colour into draw buffer 0 (the albedo target) and, for the emissive variant, another into
// draw buffer 4 (the emissive target), the positions taken as they are (clip space).
inline constexpr const char* SFlatVertexShader = R"(#version 430
in vec3 a_Position;
void main()
{
    gl_Position = vec4(a_Position, 1.0);
})";

inline constexpr const char* SFlatPixelShader = R"(#version 430
uniform vec4 _Color;
layout (location = 0) out vec4 o_Albedo;
void main()
{
    o_Albedo = _Color;
})";

inline constexpr const char* SFlatEmissivePixelShader = R"(#version 430
uniform vec4 _Color;
uniform vec4 _Emissive;
layout (location = 0) out vec4 o_Albedo;
layout (location = 4) out vec4 o_Emissive;
void main()
{
    o_Albedo = _Color;
    o_Emissive = _Emissive;
})";

} // namespace zvtest
