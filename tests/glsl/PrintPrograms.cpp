// Prints every program of the portability table into a folder, each distinct text once
// (<n>.vert, <n>.geom, <n>.frag), with "pairs.txt" naming each distinct pair (a program with a
// geometry stage: its three texts) and the first configuration that printed it, for the
// reference compiler to compile. Linking costs the compiler a process
// per program, and what it checks beyond compiling is how the stages meet: "links.txt" names one
// pair for each distinct vertex text and fragment interface (the varying record and the flat
// inputs as the fragment text declares them). A configuration that the material refuses (its
// slots do not fit the texture pool) prints nothing and is listed in "refused.txt".
// Fails when a vertex program declares more than 32 output locations, counted on its text.
//
// Usage: zv_glsl_print <folder>

#include "ProgramTable.h"

#include "Fmx.Classes.h"
#include "Fmx.Exceptions.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Materials.Startup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr int MaxLocations = 32;

// Locations of one declared type: a matrix takes one per column.
int LocationsOf(const std::string& AType)
{
    if (AType == "mat3")
        return 3;
    if (AType == "mat4")
        return 4;
    return 1;
}

// "type name" or "type name[n]" (with the ";" taken off): the locations the declaration takes.
int DeclarationLocations(std::istringstream& ALine)
{
    std::string type, name;
    ALine >> type >> name;
    int count = 1;
    if (const std::size_t open = name.find('['); open != std::string::npos)
        count = std::stoi(name.substr(open + 1));
    return LocationsOf(type) * count;
}

// The output locations a vertex text declares: the members of the varying record when it is
// declared "out", and every loose "out" or "flat out" variable.
int VertexOutputLocations(const std::string& AText)
{
    std::istringstream lines(AText);
    std::string line;
    int record = 0, loose = 0;
    bool inRecord = false, recordOut = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("struct TVaryingStruct{")) {
            inRecord = true;
            continue;
        }
        if (inRecord) {
            if (line.starts_with("};")) {
                inRecord = false;
                continue;
            }
            std::istringstream declaration(line);
            record += DeclarationLocations(declaration);
            continue;
        }
        if (line == "out TVaryingStruct vars;") {
            recordOut = true;
            continue;
        }
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "flat")
            words >> word;
        if (word == "out")
            loose += DeclarationLocations(words);
    }
    return (recordOut ? record : 0) + loose;
}

// What the fragment text declares of its inputs: the varying record and the flat inputs.
std::string FragmentInterface(const std::string& AText)
{
    std::string result;
    if (const std::size_t begin = AText.find("struct TVaryingStruct{"); begin != std::string::npos)
        result = AText.substr(begin, AText.find("};", begin) - begin);
    std::istringstream lines(AText);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("flat in ") || line.starts_with("in "))
            result += line;
    return result;
}

class TPrinter {
public:
    explicit TPrinter(std::filesystem::path AFolder) : FFolder(std::move(AFolder)) {}

    void Add(const std::string& AVertex, const std::string& AFragment, const std::string& AName,
             const std::string& AGeometry = {})
    {
        std::string vertex = File(AVertex, ".vert");
        const std::string fragment = File(AFragment, ".frag");
        // A geometry stage stands between the two: the three texts are linked together.
        if (!AGeometry.empty())
            vertex += ' ' + File(AGeometry, ".geom");
        if (FPairs.emplace(vertex, fragment).second) {
            FList << vertex << ' ' << fragment << ' ' << AName << '\n';
            if (FInterfaces.emplace(vertex, FragmentInterface(AFragment)).second)
                FLinks << vertex << ' ' << fragment << ' ' << AName << '\n';
        }
        const int locations = VertexOutputLocations(AVertex);
        FMostLocations = std::max(FMostLocations, locations);
        if (locations > MaxLocations) {
            std::fprintf(stderr, "%s: %d output locations (at most %d)\n", AName.c_str(), locations, MaxLocations);
            ++FFailures;
        }
        ++FPrinted;
    }
    void Refused(const std::string& AName, const std::string& AMessage)
    {
        FRefused << AName << ": " << AMessage << '\n';
    }
    int Failures() const { return FFailures; }

    void Finish()
    {
        std::ofstream(FFolder / "pairs.txt") << FList.str();
        std::ofstream(FFolder / "links.txt") << FLinks.str();
        std::ofstream(FFolder / "refused.txt") << FRefused.str();
        std::printf("%d programs printed: %zu distinct pairs of %zu distinct texts, %zu distinct interfaces; "
                    "at most %d output locations\n",
                    FPrinted, FPairs.size(), FTexts.size(), FInterfaces.size(), FMostLocations);
    }

private:
    std::string File(const std::string& AText, const char* AExtension)
    {
        const auto [found, added] = FTexts.emplace(AText, std::to_string(FTexts.size()) + AExtension);
        if (added)
            std::ofstream(FFolder / found->second, std::ios::binary) << AText;
        return found->second;
    }

    std::filesystem::path FFolder;
    std::map<std::string, std::string> FTexts;
    std::set<std::pair<std::string, std::string>> FPairs;
    std::set<std::pair<std::string, std::string>> FInterfaces;
    std::ostringstream FList;
    std::ostringstream FLinks;
    std::ostringstream FRefused;
    int FPrinted = 0;
    int FFailures = 0;
    int FMostLocations = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    zorvane::RegisterMaterialsLayer();

    TPrinter printer(folder);
    fmx::TObjectPtr<fmx::TComponent> owner = fmx::MakeObject<fmx::TComponent>(nullptr);
    for (const std::string& kind : zvglsl::MaterialKinds()) {
        const fmx::TClass type = fmx::FindClass(kind);
        for (const zvglsl::TConfiguration& row : zvglsl::Configurations())
            for (const bool lit : {true, false}) {
                const std::string name = kind + ", " + row.Name + (lit ? ", lit" : ", unlit");
                auto* source =
                    dynamic_cast<zorvane::TZorvaneDefaultMaterialSource*>(fmx::CreateComponent(type, owner.get()));
                if (!source) {
                    std::fprintf(stderr, "%s is no default-family material source\n", kind.c_str());
                    return 1;
                }
                try {
                    row.Apply(*source);
                    source->SetUseLighting(lit);
                    zorvane::TZorvaneDefaultMaterial& material = source->DefaultMaterial();
                    printer.Add(material.VertexShaderNode()->Text(), material.FragmentShaderNode()->Text(), name);
                    for (const zorvane::TZorvaneGLSLVariantKey& key : zvglsl::VariantCorners(lit, row.Corners)) {
                        const auto [vertex, fragment] = material.VariantTexts(key);
                        printer.Add(vertex, fragment, name + ", variant");
                    }
                } catch (const fmx::Exception& error) {
                    printer.Refused(name, error.what());
                }
                source->Free();
            }
    }
    for (const zvglsl::TFixedProgram& program : zvglsl::FixedPrograms())
        printer.Add(program.Vertex, program.Fragment, program.Name, program.Geometry);
    printer.Finish();
    return printer.Failures() == 0 ? 0 : 1;
}
