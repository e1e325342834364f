#pragma once
// A scripted stand-in for the model component a bake drives: a tree of mesh nodes with their
// mesh data, one animation per definition it is given, and armatures whose skinning writes a
// pose that is a known function of the animation's time, so that a baked frame can be checked
// against the time it should show.
//
// The pose of vertex i of mesh node n at time t is (t, i, n); skinning writes it into the
// position buffer of the node's definition when the bake has one, else into the node's own
// vertices.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.MeshData.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Mesh.h"

namespace zvtest {

class TFakeMeshNode : public zorvane::IZorvaneMeshNode {
public:
    TFakeMeshNode(zorvane::TCustomDef* ADef, std::int32_t AVertexCount, int ANumber) : NodeDef(ADef), Number(ANumber)
    {
        Data.VertexBuffer().SetLength(AVertexCount);
        Data.IndexBuffer().SetLength(AVertexCount);
        for (std::int32_t i = 0; i < AVertexCount; ++i)
            Data.VertexBuffer().SetVertices(i, {-1, float(i), float(ANumber)});
    }

    zorvane::TCustomDef* Def() const noexcept override { return NodeDef; }
    std::size_t MeshNodeCount() const noexcept override { return Children.size(); }
    zorvane::IZorvaneMeshNode* MeshNode(std::size_t AIndex) const override { return Children[AIndex].get(); }
    fmx::TMeshData* MeshData() const override { return const_cast<fmx::TMeshData*>(&Data); }

    TFakeMeshNode* Add(zorvane::TCustomDef* ADef, std::int32_t AVertexCount, int ANumber)
    {
        Children.push_back(std::make_unique<TFakeMeshNode>(ADef, AVertexCount, ANumber));
        return Children.back().get();
    }

    zorvane::TCustomDef* NodeDef;
    int Number;
    fmx::TMeshData Data;
    std::vector<std::unique_ptr<TFakeMeshNode>> Children;
};

// Steps time forward by each delta; ResetCaching puts it back at 0.
class TScriptedAnimation : public zorvane::IZorvaneModelAnimation {
public:
    void Start() override
    {
        Calls.push_back("Start");
        Running = true;
    }
    void Stop() override
    {
        Calls.push_back("Stop");
        Running = false;
    }
    void ResetCaching() override
    {
        Calls.push_back("ResetCaching");
        Time = 0;
    }
    void ProcessAnimationRemote(float ATime, float ADeltaTime) override
    {
        Times.push_back(ATime);
        Time += ADeltaTime;
        if (OnProcess)
            OnProcess(static_cast<int>(Times.size()) - 1);
    }

    double Time = 0;
    bool Running = false;
    std::vector<std::string> Calls;
    std::vector<float> Times;                 // ATime of each step
    std::function<void(int AStep)> OnProcess; // may raise
};

class TFakeAnimatedModel;

class TScriptedArmature : public zorvane::IZorvaneModelArmature {
public:
    explicit TScriptedArmature(TFakeAnimatedModel& AModel) : Model(AModel) {}
    void AnimateSkin(zorvane::TMeshPositionBuffers* AMeshBuffers) override;

    TFakeAnimatedModel& Model;
    int Calls = 0;
};

class TFakeAnimatedModel : public fmx::TComponent, public zorvane::IZorvaneAnimatedModel {
public:
    // The root node stands for the model component, whose definition is the model's.
    explicit TFakeAnimatedModel(zorvane::TMeshDef* AModelDef) : TComponent(nullptr), Root(AModelDef, 0, 0) {}
    ~TFakeAnimatedModel() override { ++Freed(); }

    zorvane::IZorvaneMeshNode* RootMeshNode() override { return &Root; }
    zorvane::IZorvaneModelAnimation* GetAnimation(zorvane::TAnimationDef* ADef) override
    {
        for (auto& [def, animation] : AnimationsByDef)
            if (def == ADef)
                return animation.get();
        return nullptr;
    }
    std::size_t ArmatureCount() const override { return Armatures.size(); }
    zorvane::IZorvaneModelArmature* Armature(std::size_t AIndex) const override { return Armatures[AIndex].get(); }

    TScriptedAnimation* AddAnimation(zorvane::TAnimationDef* ADef)
    {
        AnimationsByDef.emplace_back(ADef, std::make_unique<TScriptedAnimation>());
        Current = AnimationsByDef.back().second.get();
        return Current;
    }
    TScriptedArmature* AddArmature()
    {
        Armatures.push_back(std::make_unique<TScriptedArmature>(*this));
        return Armatures.back().get();
    }

    // Models freed so far.
    static int& Freed()
    {
        static int count = 0;
        return count;
    }

    TFakeMeshNode Root;
    std::vector<std::pair<zorvane::TAnimationDef*, std::unique_ptr<TScriptedAnimation>>> AnimationsByDef;
    std::vector<std::unique_ptr<TScriptedArmature>> Armatures;
    TScriptedAnimation* Current = nullptr; // the animation skinning reads the time of
};

inline void TScriptedArmature::AnimateSkin(zorvane::TMeshPositionBuffers* AMeshBuffers)
{
    ++Calls;
    const float time = Model.Current ? static_cast<float>(Model.Current->Time) : 0;
    std::function<void(TFakeMeshNode&)> skin = [&](TFakeMeshNode& node) {
        fmx::TVertexBuffer* target = &node.Data.VertexBuffer();
        auto* mesh = dynamic_cast<zorvane::TMeshDef*>(node.NodeDef);
        if (AMeshBuffers && mesh)
            if (auto* positions = AMeshBuffers->Find(mesh))
                target = positions->get();
        for (std::int32_t i = 0; i < target->Length(); ++i)
            target->SetVertices(i, {time, float(i), float(node.Number)});
        for (auto& child : node.Children)
            skin(*child);
    };
    skin(Model.Root);
}

// A mesh definition AId below AParent.
inline zorvane::TMeshDef* AddMeshDef(zorvane::TTransformDef& AParent, const std::string& AId)
{
    auto* mesh = new zorvane::TMeshDef(&AParent);
    mesh->SetId(AId);
    AParent.AddChild(mesh);
    return mesh;
}

// The meshes the animation tests bake: Top below the model, Below below Top, and Apart below
// a plain transform (which has no frame cache of its own).
struct TMeshTree {
    zorvane::TMeshDef* Top;
    zorvane::TMeshDef* Below;
    zorvane::TMeshDef* Apart;
};

inline TMeshTree AddMeshTree(zorvane::TTransformDef& AModel, const std::string& ATop, const std::string& ABelow,
                             const std::string& AApart)
{
    TMeshTree tree;
    tree.Top = AddMeshDef(AModel, ATop);
    tree.Below = AddMeshDef(*tree.Top, ABelow);
    auto* node = new zorvane::TTransformDef(&AModel);
    AModel.AddChild(node);
    tree.Apart = AddMeshDef(*node, AApart);
    return tree;
}

} // namespace zvtest
