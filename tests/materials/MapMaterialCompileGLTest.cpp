// The programs the normal-map, bump-map, parallax and PBR sources ask for, compiled and linked
// on Mesa as the materials print them: the full texts and a draw-state variant of each.

#include "GeneratedProgramGL.h"

#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.PBR.h"

#include <functional>

using namespace zorvane;
using namespace zvtest;

namespace {

// Links the shader programs that a table of material sources produces. Cases() pairs a factory
// with one change to the fresh source, Named() fills in the names left blank, and the suite runs
// the result as test parameters. For each case the test builds the source under a local owner,
// applies the change, and sends two vertex and fragment pairs through the program cache: the full
// texts, then the texts for one draw state. Exceptions, null programs and logged error lines all
// count as failures.
struct TCompileCase {
    const char* Name;
    std::function<TZorvaneDefaultMaterialSource*(fmx::TComponent*)> Make;
    std::function<void(TZorvaneDefaultMaterialSource&)> Change;
};

// Gives the different source types one signature, so that a plain function per type fits the
// std::function in the table.
template <class T>
TZorvaneDefaultMaterialSource* Make(fmx::TComponent* AOwner)
{
    return fmx::Create<T>(AOwner);
}

class MapMaterialCompileGLTest : public GeneratedProgramGLTest, public ::testing::WithParamInterface<TCompileCase> {};

TEST_P(MapMaterialCompileGLTest, CompilesAndLinks)
{
    fmx::TObjectPtr<fmx::TComponent> owner = fmx::MakeObject<fmx::TComponent>(nullptr);
    TZorvaneDefaultMaterialSource* source = GetParam().Make(owner.get());
    GetParam().Change(*source);
    TZorvaneDefaultMaterial& material = source->DefaultMaterial();
    TLogCapture log;
    const auto link = [&](const fmx::TContextShaderSource& AVertex, const fmx::TContextShaderSource& AFragment,
                          const char* AWhat) {
        // An exception is turned into a failure carrying the label, so a broken full program
        // doesn't keep the variant from being tried.
        try {
            EXPECT_NE(TZorvaneGLSLProgramCache::Link(TZorvaneGLSLProgramCache::Acquire(AVertex, AFragment)), nullptr)
                << AWhat;
        } catch (const std::exception& error) {
            ADD_FAILURE() << AWhat << ": " << error.what();
        }
    };
    link(material.VertexShaderSource(), material.FragmentShaderSource(), "full texts");
    // VariantTexts yields only the two texts, so the variant borrows the variable lists of the
    // full sources.
    const auto [vertex, fragment] = material.VariantTexts({1, 0, 1, 0, 0, 1});
    link(fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, vertex, material.VertexShaderSource().Variables),
         fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, fragment, material.FragmentShaderSource().Variables),
         "variant");
    // Messages count even when both links returned a program: a line containing "error" fails the
    // case.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
}

using S = TZorvaneDefaultMaterialSource;

std::vector<TCompileCase> Cases()
{
    // Changes receive the base type. The parallax row casts down, which holds only because the
    // factory in the same row builds that type.
    std::vector<TCompileCase> cases = {
        {"NormalMap", Make<TZorvaneNormalMapMaterialSource>, [](S&) {}},
        {"NormalMapInverse", Make<TZorvaneNormalMapMaterialSource>, [](S& s) { s.SetInverseNormalMapping(true); }},
        {"BumpMap", Make<TZorvaneBumpMapMaterialSource>, [](S&) {}},
        {"BumpMapWithoutTexture", Make<TZorvaneBumpMapMaterialSource>, [](S& s) { s.SetUseTexturing(false); }},
        {"BumpMapShadows", Make<TZorvaneBumpMapMaterialSource>, [](S& s) { s.SetShadows(true); }},
        {"POM", Make<TZorvanePOMMaterialSource>, [](S&) {}},
        {"POMWithoutDiscard", Make<TZorvanePOMMaterialSource>,
         [](S& s) { static_cast<TZorvanePOMMaterialSource&>(s).SetParallaxDiscardEdges(false); }},
        {"PBR", Make<TZorvanePBRMaterialSource>, [](S&) {}},
        {"PBRSpecularGlossiness", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBRSpecularTexture(true); }},
        {"PBREmissive", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBREmissiveTexture(true); }},
        {"PBREnvironment", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetEnvironment(true); }},
        {"PBRAlbedoOff", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBRAlbedoTexture(false); }},
        {"PBRMetallicOff", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBRMetallicTexture(false); }},
        {"PBRRoughnessOff", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBRRoughnessTexture(false); }},
        {"PBRAOOff", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUsePBRAOTexture(false); }},
        {"PBRUnlit", Make<TZorvanePBRMaterialSource>, [](S& s) { s.SetUseLighting(false); }},
    };
    // The lambda copies map, so each case keeps its own value after the loop has moved on. Names
    // stay empty here and are filled in by Named().
    for (int map = 1; map <= 10; ++map)
        cases.push_back({"", Make<TZorvanePBRMaterialSource>,
                         [map](S& s) { s.SetTonemapping(static_cast<TZorvaneTonemapping>(map)); }});
    return cases;
}

// Numbers the unnamed cases in table order, so tone mapping value 1 becomes PBRToneMap1 and value
// 10 becomes PBRToneMap10.
std::vector<TCompileCase> Named()
{
    std::vector<TCompileCase> cases = Cases();
    // Static because the cases keep bare pointers into these strings after the function returns.
    static std::vector<std::string> names;
    names.clear();
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!*cases[i].Name)
            names.push_back("PBRToneMap" + std::to_string(names.size() + 1));
    // Pointers are taken in a second pass, once the vector has stopped growing; a reallocation
    // during the first would leave earlier ones dangling.
    std::size_t next = 0;
    for (TCompileCase& c : cases)
        if (!*c.Name)
            c.Name = names[next++].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, MapMaterialCompileGLTest, ::testing::ValuesIn(Named()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
