#pragma once
// Model documents that hold two definitions of one id, with something below each copy, or
// naming what lies below it, that waits for the late pass or refers by id: every kind of
// definition a document can hold twice, by every kind of reference that can reach below it, the
// referenced definition a direct child of the copy or nested deeper. A child joint whose id its
// parent holds already is dropped, with everything below it; a second material or stage of an
// id is refused; every other duplicate is kept. The tests and fuzz/make-corpus build the same
// bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zvtest {

// What is held twice.
enum class TDuplicateKind {
    Joint,       // a child joint of an armature's root
    NestedJoint, // a child joint of a child joint
    NodeJoint,   // a child joint in an armature read as a node's child
    Transform,   // a node of the model's tree
    Mesh,        // a mesh of the model's tree
    SubMesh,     // a mesh of a mesh's "Meshes"
    Light,       // a light of the model's list
    Camera,      // a camera of the model's list
    Armature,    // an armature of the model's list
    Controller,  // a controller of the model's list
    Animation,   // an animation of the model's list
    Stage,       // a stage of an animation
    Material,    // a material of the model's list
    Layer,       // a layer of a layered material
    Behaviour,   // a behaviour of the model's list
};

// What reaches below each copy.
enum class TLateKind {
    MaterialReference,  // a mesh naming a material there is none of (the late pass looks again)
    BehaviourReference, // a material naming a behaviour there is none of, or one held twice
    Owner,              // a light and a camera of the model's lists whose owner is named by id
    Skin,               // a controller's skin linking a joint, named by the armature's controllers
    AnimationTarget,    // an animation stage naming the node it animates
};

// Where it sits below the copy: a direct child, or one level deeper (inside a node, a joint or
// a layer).
enum class TDuplicateDepth { Direct, Nested };

struct TDuplicateCase {
    TDuplicateKind Kind;
    TLateKind Late;
    TDuplicateDepth Depth;
};

// What the read makes of the two copies.
enum class TDuplicateOutcome { DropsTheSecond, KeepsBoth, Refuses };

inline const char* DuplicateKindName(TDuplicateKind AKind)
{
    switch (AKind) {
    case TDuplicateKind::Joint: return "Joint";
    case TDuplicateKind::NestedJoint: return "NestedJoint";
    case TDuplicateKind::NodeJoint: return "NodeJoint";
    case TDuplicateKind::Transform: return "Transform";
    case TDuplicateKind::Mesh: return "Mesh";
    case TDuplicateKind::SubMesh: return "SubMesh";
    case TDuplicateKind::Light: return "Light";
    case TDuplicateKind::Camera: return "Camera";
    case TDuplicateKind::Armature: return "Armature";
    case TDuplicateKind::Controller: return "Controller";
    case TDuplicateKind::Animation: return "Animation";
    case TDuplicateKind::Stage: return "Stage";
    case TDuplicateKind::Material: return "Material";
    case TDuplicateKind::Layer: return "Layer";
    case TDuplicateKind::Behaviour: return "Behaviour";
    }
    return "";
}

inline const char* LateKindName(TLateKind AKind)
{
    switch (AKind) {
    case TLateKind::MaterialReference: return "MaterialReference";
    case TLateKind::BehaviourReference: return "BehaviourReference";
    case TLateKind::Owner: return "Owner";
    case TLateKind::Skin: return "Skin";
    case TLateKind::AnimationTarget: return "AnimationTarget";
    }
    return "";
}

inline std::string DuplicateCaseName(const TDuplicateCase& ACase)
{
    return std::string(DuplicateKindName(ACase.Kind)) + "_" + LateKindName(ACase.Late) +
           (ACase.Depth == TDuplicateDepth::Direct ? "_Direct" : "_Nested");
}

// The case's name as a file name: "joint-material-reference-direct".
inline std::string DuplicateCaseFileName(const TDuplicateCase& ACase)
{
    std::string name;
    for (const char c : DuplicateCaseName(ACase)) {
        if (c == '_')
            continue;
        if (c >= 'A' && c <= 'Z') {
            if (!name.empty())
                name += '-';
            name += static_cast<char>(c - 'A' + 'a');
        } else {
            name += c;
        }
    }
    return name;
}

// The id both copies bear.
inline const char* DuplicateId(TDuplicateKind AKind)
{
    switch (AKind) {
    case TDuplicateKind::Joint:
    case TDuplicateKind::NestedJoint:
    case TDuplicateKind::NodeJoint: return "Knee";
    case TDuplicateKind::Transform: return "Arm";
    case TDuplicateKind::Mesh: return "Hull";
    case TDuplicateKind::SubMesh: return "Plate";
    case TDuplicateKind::Light: return "Lamp";
    case TDuplicateKind::Camera: return "Eye";
    case TDuplicateKind::Armature: return "Rig";
    case TDuplicateKind::Controller: return "Grip";
    case TDuplicateKind::Animation: return "Walk";
    case TDuplicateKind::Stage: return "Step";
    case TDuplicateKind::Material: return "Paint";
    case TDuplicateKind::Layer: return "Film";
    case TDuplicateKind::Behaviour: return "Glow";
    }
    return "";
}

inline TDuplicateOutcome DuplicateOutcome(TDuplicateKind AKind)
{
    switch (AKind) {
    case TDuplicateKind::Joint:
    case TDuplicateKind::NestedJoint:
    case TDuplicateKind::NodeJoint: return TDuplicateOutcome::DropsTheSecond;
    case TDuplicateKind::Material:
    case TDuplicateKind::Stage: return TDuplicateOutcome::Refuses;
    default: return TDuplicateOutcome::KeepsBoth;
    }
}

// The message a refused document raises.
inline std::string DuplicateRefusal(TDuplicateKind AKind)
{
    return AKind == TDuplicateKind::Stage ? "TAnimationDef: Stage with id Step already exists"
                                          : "Duplicates not allowed";
}

namespace detail {

inline bool IsJointKind(TDuplicateKind AKind)
{
    return AKind == TDuplicateKind::Joint || AKind == TDuplicateKind::NestedJoint ||
           AKind == TDuplicateKind::NodeJoint || AKind == TDuplicateKind::Armature;
}

inline bool IsMaterialKind(TDuplicateKind AKind)
{
    return AKind == TDuplicateKind::Material || AKind == TDuplicateKind::Layer || AKind == TDuplicateKind::Behaviour;
}

// Whether the kind of reference can reach below the kind of copy: meshes (and the nodes an owner
// or a stage names) sit below nodes, joints, lights, cameras and skins; behaviour references in
// materials; skins link the joints of the model's armatures; stages name the model's joints and
// the nodes of its tree.
inline bool Applies(TDuplicateKind AKind, TLateKind ALate)
{
    using enum TDuplicateKind;
    switch (ALate) {
    case TLateKind::MaterialReference: return !IsMaterialKind(AKind) && AKind != Animation && AKind != Stage;
    case TLateKind::BehaviourReference: return IsMaterialKind(AKind);
    case TLateKind::Owner:
        return AKind == Joint || AKind == NestedJoint || AKind == NodeJoint || AKind == Transform || AKind == Mesh ||
               AKind == SubMesh || AKind == Light || AKind == Camera || AKind == Armature;
    case TLateKind::Skin: return AKind == Joint || AKind == NestedJoint || AKind == Armature || AKind == Controller;
    case TLateKind::AnimationTarget:
        return AKind == Joint || AKind == NestedJoint || AKind == Transform || AKind == Mesh || AKind == SubMesh ||
               AKind == Armature || AKind == Animation || AKind == Stage;
    }
    return false;
}

inline std::string Array(std::string_view AKey, const std::vector<std::string>& AItems)
{
    std::string text = "\"" + std::string(AKey) + "\":[";
    for (std::size_t i = 0; i < AItems.size(); ++i)
        text += (i > 0 ? "," : "") + AItems[i];
    return text + "]";
}

} // namespace detail

// Every case whose kind of reference can reach below its kind of copy, at both depths.
inline std::vector<TDuplicateCase> DuplicateCases()
{
    std::vector<TDuplicateCase> cases;
    for (int kind = 0; kind <= static_cast<int>(TDuplicateKind::Behaviour); ++kind)
        for (int late = 0; late <= static_cast<int>(TLateKind::AnimationTarget); ++late)
            if (detail::Applies(static_cast<TDuplicateKind>(kind), static_cast<TLateKind>(late)))
                for (const TDuplicateDepth depth : {TDuplicateDepth::Direct, TDuplicateDepth::Nested})
                    cases.push_back({static_cast<TDuplicateKind>(kind), static_cast<TLateKind>(late), depth});
    return cases;
}

// The model document of the case: the two copies, each holding what is referred to (a mesh
// "Shin", or a joint "Ankle" below joints and armatures), and what refers to it.
inline std::string DuplicateModelJSON(const TDuplicateCase& ACase)
{
    using enum TDuplicateKind;
    using detail::Array;
    const TDuplicateKind kind = ACase.Kind;
    const bool nested = ACase.Depth == TDuplicateDepth::Nested;
    std::vector<std::string> behaviours, materials, children, lights, cameras, armatures, controllers, animations;

    // What each copy holds, as the members of its "Children" or "Joints".
    const bool jointTarget = detail::IsJointKind(kind) && ACase.Late != TLateKind::MaterialReference;
    const std::string node = ACase.Late == TLateKind::MaterialReference
                                 ? R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Shin","Material":"Skin"})"
                                 : R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"Shin"})";
    const std::string below =
        jointTarget
            ? (nested ? R"("Joints":[{"Id":"Heel","Joints":[{"Id":"Ankle"}]}])" : R"("Joints":[{"Id":"Ankle"}])")
            : "\"Children\":[" +
                  (nested ? R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"Socket","Children":[)" + node + "]}"
                          : node) +
                  "]";
    const std::string target = jointTarget ? "Ankle" : "Shin";
    // The behaviour references of a material, its own or, nested, a layer's.
    const std::string behaviourRefs = R"("BehaviourRefs":[{"Id":"Glow","Name":"glow"}])";
    const std::string referring =
        nested ? R"("Kind":7,"Materials":[{"Id":"Sheen",)" + behaviourRefs + "}]" : behaviourRefs;

    // The armature whose controllers a skin's controller joins.
    const std::string rigControllers = ACase.Late == TLateKind::Skin ? R"(,"Controllers":["Grip"])" : "";
    const auto twice = [](const std::string& ACopy) { return std::vector<std::string>{ACopy, ACopy}; };
    switch (kind) {
    case Joint:
        armatures = {R"({"Id":"Rig","Root":{"Id":"Hip",)" + Array("Joints", twice(R"({"Id":"Knee",)" + below + "}")) +
                     "}" + rigControllers + "}"};
        break;
    case NestedJoint:
        armatures = {R"({"Id":"Rig","Root":{"Id":"Hip","Joints":[{"Id":"Thigh",)" +
                     Array("Joints", twice(R"({"Id":"Knee",)" + below + "}")) + "}]}" + rigControllers + "}"};
        break;
    case NodeJoint:
        children = {R"({"Type":"Zorvane.DefTypes.TArmatureDef","Id":"Frame","Root":{"Id":"Hip",)" +
                    Array("Joints", twice(R"({"Id":"Knee",)" + below + "}")) + "}}"};
        break;
    case Transform: children = twice(R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"Arm",)" + below + "}"); break;
    case Mesh: children = twice(R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Hull",)" + below + "}"); break;
    case SubMesh:
        children = {R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Chassis",)" +
                    Array("Meshes", twice(R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Plate",)" + below + "}")) + "}"};
        break;
    case Light: lights = twice(R"({"Id":"Lamp",)" + below + "}"); break;
    case Camera: cameras = twice(R"({"Id":"Eye",)" + below + "}"); break;
    case Armature: armatures = twice(R"({"Id":"Rig","Root":{"Id":"Hip",)" + below + "}" + rigControllers + "}"); break;
    case Controller:
        if (ACase.Late == TLateKind::Skin) {
            const std::string joints =
                nested ? R"("Joints":[{"Id":"Heel","Joints":[{"Id":"Ankle"}]}])" : R"("Joints":[{"Id":"Ankle"}])";
            armatures = {R"({"Id":"Rig","Root":{"Id":"Hip",)" + joints + "}" + rigControllers + "}"};
        }
        children = {R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Body"})"};
        controllers = twice(R"({"Id":"Grip","Target":"Body","Skin":)" +
                            (ACase.Late == TLateKind::Skin
                                 ? std::string(R"({"LinkedJoints":[{"Joint":"Ankle"}],"Skeletons":["Ankle"]})")
                                 : "{" + below + "}") +
                            "}");
        break;
    case Animation:
    case Stage: {
        children = {R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"Base",)" + below + "}"};
        const std::string stage = R"({"Id":"Step","Reference":"Shin"})";
        animations = kind == Animation
                         ? twice(R"({"Id":"Walk","Stages":[)" + stage + "]}")
                         : std::vector<std::string>{R"({"Id":"Walk",)" + Array("Stages", twice(stage)) + "}"};
        break;
    }
    case Material: materials = twice(R"({"Id":"Paint",)" + referring + "}"); break;
    case Layer:
        materials = {R"({"Id":"Coat","Kind":7,)" + Array("Materials", twice(R"({"Id":"Film",)" + referring + "}")) +
                     "}"};
        break;
    case Behaviour:
        behaviours = twice(R"({"Id":"Glow"})");
        materials = {R"({"Id":"Paint",)" + referring + "}"};
        break;
    }

    // What refers from outside the copies to what lies below them.
    switch (ACase.Late) {
    case TLateKind::Owner:
        lights.push_back(R"({"Id":"Lantern","Owner":")" + target + "\"}");
        cameras.push_back(R"({"Id":"Lens","Owner":")" + target + "\"}");
        break;
    case TLateKind::Skin:
        if (kind != Controller) {
            children.push_back(R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"Body"})");
            controllers.push_back(
                R"({"Id":"Grip","Target":"Body","Skin":{"LinkedJoints":[{"Joint":"Ankle"}],"Skeletons":["Ankle"]}})");
        }
        break;
    case TLateKind::AnimationTarget:
        if (kind != Animation && kind != Stage)
            animations.push_back(R"({"Id":"Walk","Stages":[{"Id":"Step","Reference":")" + target + "\"}]}");
        break;
    default: break;
    }

    std::string text = R"({"Type":"Zorvane.DefTypes.TModelDef","Id":"Robot")";
    for (const auto& [key, items] : {std::pair<const char*, const std::vector<std::string>*>{"Behaviours", &behaviours},
                                     {"Materials", &materials},
                                     {"Children", &children},
                                     {"Lights", &lights},
                                     {"Cameras", &cameras},
                                     {"Armatures", &armatures},
                                     {"Controllers", &controllers},
                                     {"Animations", &animations}})
        if (!items->empty())
            text += "," + Array(key, *items);
    return text + "}";
}

// How often the text holds the pair "Id" of the case's duplicate id, as the compact writer and
// DuplicateModelJSON write it.
inline std::size_t CountDuplicateIds(std::string_view AText, TDuplicateKind AKind)
{
    const std::string pair = std::string(R"("Id":")") + DuplicateId(AKind) + "\"";
    std::size_t count = 0;
    for (std::size_t at = AText.find(pair); at != std::string_view::npos; at = AText.find(pair, at + pair.size()))
        ++count;
    return count;
}

// The model document the z3d fuzz target found: two child joints "Knee", the second holding a
// mesh that names a material there is none of.
inline constexpr std::string_view DuplicateJointReproducerJSON =
    R"({"Type":"Zorvane.DefTypes.TModelDef","Id":"Robot","Armatures":[{"Type":"Zorvane.DefTypes.TArmatureDef",)"
    R"("Id":"Rig","Root":{"Id":"Hip","Joints":[{"Id":"Knee"},{"Id":"Knee","Children":[{"Type":)"
    R"("Zorvane.DefTypes.TMeshDef","Id":"Shin","Material":"Skin"}]}]}}]})";

} // namespace zvtest
