#pragma once
// Component classes with a property of every kind forms hold (numbers, enumerations, sets,
// colours, nested objects, collections, references, events, defined and binary properties),
// and a form that uses them all. The streaming tests and the form reader's fuzz target read
// them; include it from one source of a program (it defines the classes' registrations).

#include <memory>
#include <string>
#include <vector>

#include "Fmx.Colors.h"
#include "Fmx.Graphics.h"
#include "Fmx.Streaming.h"

namespace streamtest {

using namespace fmx;

enum class TWrap : std::uint8_t { Original, Fit, Stretch };
FMX_ENUM(TWrap, Original, Fit, Stretch)
enum class TFlag : std::uint8_t { IgnoreTargets, IgnoreBlur, IgnoreLight };
FMX_ENUM(TFlag, IgnoreTargets, IgnoreBlur, IgnoreLight)
using TFlags = TEnumSet<TFlag>;
enum class TKind : std::uint8_t { Texture2D, CubeMap };
FMX_ENUM(TKind, Texture2D, CubeMap)

class TPos : public TPersistent {
    FMX_CLASS(TPos, TPersistent)
public:
    float X = 0, Y = 0, Z = 0;
};

FMX_IMPLEMENT_CLASS(TPos, "Tests.Streaming")
{
    b.Property("X", &TPos::X, &TPos::X);
    b.Property("Y", &TPos::Y, &TPos::Y);
    b.Property("Z", &TPos::Z, &TPos::Z);
}

class TTestSource;
class TTestNode;

class TTestItem : public TCollectionItem {
    FMX_CLASS(TTestItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    TTestSource* Target() const { return FTarget; }
    void SetTarget(TTestSource* AValue) { FTarget = AValue; }

    std::string Name;
    float TilingX = 1;
    TKind Kind = TKind::Texture2D;

private:
    TComponentRef<TTestSource> FTarget;
};

// An object a node makes for itself that refers to a component.
class TTestLink : public TPersistent {
    FMX_CLASS(TTestLink, TPersistent)
public:
    TTestSource* Target() const { return FTarget; }
    void SetTarget(TTestSource* AValue) { FTarget = AValue; }

private:
    TComponentRef<TTestSource> FTarget;
};

FMX_IMPLEMENT_CLASS(TTestLink, "Tests.Streaming")
{
    b.Property("Target", &TTestLink::Target, &TTestLink::SetTarget);
}

std::vector<std::string>& LoadedOrder()
{
    static std::vector<std::string> order;
    return order;
}

class TTestSource : public TFmxObject {
    FMX_CLASS(TTestSource, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    TTestNode* Pass() const { return FPass; }
    void SetPass(TTestNode* AValue) { FPass = AValue; }

    std::uint8_t Shininess = 0;

private:
    TComponentRef<TTestNode> FPass;
};

class TTestNode : public TFmxObject {
    FMX_CLASS(TTestNode, TFmxObject)
public:
    explicit TTestNode(TComponent* AOwner)
        : TFmxObject(AOwner), FPosition(std::make_unique<TPos>()), FLink(MakeObject<TTestLink>()),
          FItems(std::make_unique<TOwnedCollection>(this, TTestItem::StaticClass())), FTimer(Create<TTestSource>(this))
    {
        FTimer->SetSubComponent(true);
        FTimer->SetParent(this);
        // A part a reference may name ("Node1.Timer"): the node makes it again when read.
        FTimer->SetName("Timer");
    }

    TPos* Position() const { return FPosition.get(); }
    TTestLink* Link() const { return FLink.get(); }
    // Frees the link and makes another.
    void RenewLink() { FLink = MakeObject<TTestLink>(); }
    TOwnedCollection* Items() const { return FItems.get(); }
    TTestSource* Source() const { return FSource; }
    TTestSource* Timer() const { return FTimer; }
    void SetSource(TTestSource* value);
    void SetWidth(float value)
    {
        Width = value;
        WidthSetWhileLoading = IsLoading() && IsReading();
    }

    void Loaded() override
    {
        TFmxObject::Loaded();
        LoadedOrder().push_back(Name());
        SourceAtLoaded = FSource != nullptr;
    }
    void Notification(TComponent* AComponent, TOperation Operation) override;

    void DefineProperties(TFiler& Filer) override
    {
        TFmxObject::DefineProperties(Filer);
        Filer.DefineProperty(
            "Quanternion", [this](TReader& reader) { Quat = reader.ReadString(); },
            [this](TWriter& writer) { writer.WriteString(Quat); }, !Quat.empty());
        Filer.DefineBinaryProperty("BinaryData", TStreamProc([this](TStream& stream) {
                                       Data.resize(static_cast<std::size_t>(stream.Size()));
                                       stream.ReadBuffer(Data.data(), stream.Size());
                                   }),
                                   TStreamProc([this](TStream& stream) {
                                       stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
                                   }),
                                   !Data.empty());
    }

    float Width = 1;
    TWrap Wrap = TWrap::Original;
    TFlags Flags;
    TAlphaColor Color = claWhite;
    TAlphaColor Emissive = claBlack;
    std::vector<std::string> Lines;
    std::string Quat;
    std::vector<std::uint8_t> Data;
    bool WidthSetWhileLoading = false;
    bool SourceAtLoaded = false;

private:
    std::unique_ptr<TPos> FPosition;
    TObjectPtr<TTestLink> FLink;
    std::unique_ptr<TOwnedCollection> FItems;
    TTestSource* FSource = nullptr;
    TTestSource* FTimer;
};

FMX_IMPLEMENT_CLASS(TTestNode, "Tests.Streaming")
{
    b.Property("Position", &TTestNode::Position);
    b.Property("Link", &TTestNode::Link);
    b.Property("Width", &TTestNode::Width, &TTestNode::SetWidth).Default(1.0f);
    b.Property("Wrap", &TTestNode::Wrap, &TTestNode::Wrap);
    b.Property("Flags", &TTestNode::Flags, &TTestNode::Flags);
    b.Property("Color", &TTestNode::Color, &TTestNode::Color).Type(AlphaColorTypeInfo()).Default(claWhite);
    b.Property("Emissive", &TTestNode::Emissive, &TTestNode::Emissive).Type(AlphaColorTypeInfo()).Default(claBlack);
    b.Property("Source", &TTestNode::Source, &TTestNode::SetSource);
    b.Property("Items", &TTestNode::Items);
    b.Property("Lines", &TTestNode::Lines, &TTestNode::Lines);
    b.Property("Timer", &TTestNode::Timer);
}

FMX_IMPLEMENT_CLASS(TTestSource, "Tests.Streaming")
{
    b.Property("Shininess", &TTestSource::Shininess, &TTestSource::Shininess);
    b.Property("Pass", &TTestSource::Pass, &TTestSource::SetPass);
}

FMX_IMPLEMENT_CLASS(TTestItem, "Tests.Streaming")
{
    b.Property("Name", &TTestItem::Name, &TTestItem::Name);
    b.Property("TilingX", &TTestItem::TilingX, &TTestItem::TilingX).Default(1.0f);
    b.Property("Kind", &TTestItem::Kind, &TTestItem::Kind);
    b.Property("Target", &TTestItem::Target, &TTestItem::SetTarget);
}

// A pane wraps its content as it is, unless told otherwise.
class TTestPane : public TFmxObject {
    FMX_CLASS(TTestPane, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    TWrap Wrap = TWrap::Original;
};

FMX_IMPLEMENT_CLASS(TTestPane, "Tests.Streaming")
{
    b.Property("Wrap", &TTestPane::Wrap, &TTestPane::Wrap);
}

// A pane whose constructor makes it fit its content, which it declares as its default.
class TTestPanel : public TTestPane {
    FMX_CLASS(TTestPanel, TTestPane)
public:
    explicit TTestPanel(TComponent* AOwner) : TTestPane(AOwner) { Wrap = TWrap::Fit; }
};

FMX_IMPLEMENT_CLASS(TTestPanel, "Tests.Streaming")
{
    b.Default("Wrap", TWrap::Fit);
}

void TTestNode::SetSource(TTestSource* value)
{
    FSource = value;
    if (value != nullptr)
        value->FreeNotification(this);
}

void TTestNode::Notification(TComponent* AComponent, TOperation Operation)
{
    TFmxObject::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == FSource)
        FSource = nullptr;
}

// Frees what it is told to while the form is read, as engine code may: a component of its owner
// by name (its own, or a parent's, frees the object being read), the items of a node's
// collection, a node's link (made anew), and, as references are resolved, the node it is given.
class TTestSweeper : public TFmxObject {
    FMX_CLASS(TTestSweeper, TFmxObject)
public:
    using TFmxObject::TFmxObject;

    const std::string& Frees() const { return FFrees; }
    void SetFrees(const std::string& AName)
    {
        FFrees = AName;
        if (TComponent* component = Find(AName))
            component->Free();
    }
    const std::string& Clears() const { return FClears; }
    void SetClears(const std::string& AName)
    {
        FClears = AName;
        if (auto* node = dynamic_cast<TTestNode*>(Find(AName)))
            node->Items()->Clear();
    }
    const std::string& Renews() const { return FRenews; }
    void SetRenews(const std::string& AName)
    {
        FRenews = AName;
        if (auto* node = dynamic_cast<TTestNode*>(Find(AName)))
            node->RenewLink();
    }
    TTestNode* Victim() const { return nullptr; }
    void SetVictim(TTestNode* ANode)
    {
        if (ANode != nullptr)
            ANode->Free();
    }

private:
    TComponent* Find(const std::string& AName) const
    {
        return Owner() != nullptr && !AName.empty() ? Owner()->FindComponent(AName) : nullptr;
    }

    std::string FFrees, FClears, FRenews;
};

FMX_IMPLEMENT_CLASS(TTestSweeper, "Tests.Streaming")
{
    b.Property("Frees", &TTestSweeper::Frees, &TTestSweeper::SetFrees);
    b.Property("Clears", &TTestSweeper::Clears, &TTestSweeper::SetClears);
    b.Property("Renews", &TTestSweeper::Renews, &TTestSweeper::SetRenews);
    b.Property("Victim", &TTestSweeper::Victim, &TTestSweeper::SetVictim);
}

// Builds parts of its own as a model builds its nodes: sources it owns and keeps out of the
// form, each named as its line says. Part's is made as the line is read (as a model's bytes
// build its nodes) and made anew at Loaded (as a model then shows its package's model in their
// place); LatePart's is made at Loaded only (as a model shows its package's model).
class TTestBuilder : public TFmxObject {
    FMX_CLASS(TTestBuilder, TFmxObject)
public:
    using TFmxObject::TFmxObject;

    const std::string& Part() const { return FPart; }
    void SetPart(const std::string& AName)
    {
        FPart = AName;
        Build(FPart);
    }
    const std::string& LatePart() const { return FLatePart; }
    void SetLatePart(const std::string& AName)
    {
        FLatePart = AName;
        if (!IsLoading())
            Build(FLatePart);
    }
    void Loaded() override
    {
        TFmxObject::Loaded();
        Build(FPart);
        Build(FLatePart);
    }

private:
    void Build(const std::string& AName)
    {
        if (!IsValidIdent(AName))
            return;
        if (TComponent* old = FindComponent(AName))
            old->Free();
        auto* part = Create<TTestSource>(this);
        part->SetStored(false);
        part->SetName(AName);
    }

    std::string FPart, FLatePart;
};

FMX_IMPLEMENT_CLASS(TTestBuilder, "Tests.Streaming")
{
    b.Property("Part", &TTestBuilder::Part, &TTestBuilder::SetPart);
    b.Property("LatePart", &TTestBuilder::LatePart, &TTestBuilder::SetLatePart);
}

class TTestForm : public TFmxObject {
    FMX_CLASS(TTestForm, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    void FormCreate(TObject*) { ++Created; }
    void Other(TObject*, int) {}

    std::string Caption;
    std::int32_t ClientWidth = 0;
    TNotifyEvent OnCreate;
    TEventHandler<TObject*, int> OnOther;
    TTestNode* Node1 = nullptr;
    int Created = 0;
};

FMX_IMPLEMENT_CLASS(TTestForm, "Tests.Streaming")
{
    b.Property("Caption", &TTestForm::Caption, &TTestForm::Caption);
    b.Property("ClientWidth", &TTestForm::ClientWidth, &TTestForm::ClientWidth);
    b.Property("OnCreate", &TTestForm::OnCreate, &TTestForm::OnCreate);
    b.Property("OnOther", &TTestForm::OnOther, &TTestForm::OnOther);
    b.Method("FormCreate", &TTestForm::FormCreate);
    b.Method("Other", &TTestForm::Other);
    b.Field("Node1", &TTestForm::Node1).Published();
}

// A collection with a published setting of its own ("Bitmaps.DeclareAsArray").
class TTestItems : public TOwnedCollection {
    FMX_CLASS(TTestItems, TOwnedCollection)
public:
    explicit TTestItems(TPersistent* AOwner) : TOwnedCollection(AOwner, TTestItem::StaticClass()) {}
    bool DeclareAsArray = false;
};

FMX_IMPLEMENT_CLASS(TTestItems, "Tests.Streaming")
{
    b.Property("DeclareAsArray", &TTestItems::DeclareAsArray, &TTestItems::DeclareAsArray);
}

// Values of the kinds a scene form holds: large and named colours, exponents, signs, Booleans.
class TTestMaterial : public TFmxObject {
    FMX_CLASS(TTestMaterial, TFmxObject)
public:
    explicit TTestMaterial(TComponent* AOwner)
        : TFmxObject(AOwner), FBitmaps(std::make_unique<TTestItems>(this)), FPicture(std::make_unique<TBitmap>())
    {
    }
    TTestItems* Bitmaps() const { return FBitmaps.get(); }
    // A picture, streamed as its PNG bytes when it holds one.
    TBitmap* Picture() const { return FPicture.get(); }

    TAlphaColor Specular = 0xFFBFBFBF;
    TAlphaColor Clipping = claWhite;
    float NumMolecules = 0;
    double Primaries = 0;
    float Offset = 0;
    bool Lighting = true;

private:
    std::unique_ptr<TTestItems> FBitmaps;
    std::unique_ptr<TBitmap> FPicture;
};

FMX_IMPLEMENT_CLASS(TTestMaterial, "Tests.Streaming")
{
    b.Property("Bitmaps", &TTestMaterial::Bitmaps);
    b.Property("Specular", &TTestMaterial::Specular, &TTestMaterial::Specular)
        .Type(AlphaColorTypeInfo())
        .Default(0xFFBFBFBF);
    b.Property("Clipping", &TTestMaterial::Clipping, &TTestMaterial::Clipping)
        .Type(AlphaColorTypeInfo())
        .Default(claWhite);
    b.Property("NumMolecules", &TTestMaterial::NumMolecules, &TTestMaterial::NumMolecules);
    b.Property("Primaries", &TTestMaterial::Primaries, &TTestMaterial::Primaries);
    b.Property("Offset", &TTestMaterial::Offset, &TTestMaterial::Offset);
    b.Property("Lighting", &TTestMaterial::Lighting, &TTestMaterial::Lighting).Default(true);
    b.Property("Picture", &TTestMaterial::Picture);
}

// Written exactly as the writer writes it, so that reading and writing back gives it again.
const char* const FullForm = R"(object Form1: TTestForm
  Caption = 'It''s a form'#13#10'second line'
  ClientWidth = 1280
  OnCreate = FormCreate
  object Node1: TTestNode
    Position.X = 5
    Position.Y = -7.5
    Width = 2.5
    Wrap = Fit
    Flags = [IgnoreBlur, IgnoreLight]
    Color = claTomato
    Emissive = $003333FF
    Source = Source1
    Items = <
      item
        Name = 'EnvironmentTexture'
        TilingX = 0.1
        Kind = CubeMap
      end
      item
        Name = 'Second'
      end>
    Lines = (
      'void VertexShader(inout TLocals DATA){'
      ''
      '}')
    Timer.Shininess = 7
    Quanternion = '(1,0,0,-4.37113882867379E-8)'
    BinaryData = {
      000102FF}
    object Source1: TTestSource
      Shininess = 50
      Pass = Node2
    end
  end
  object Node2: TTestNode
    Width = 4.5e-07
  end
end
)";

} // namespace streamtest
