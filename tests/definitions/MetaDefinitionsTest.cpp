#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "Zorvane.DefTypes.Meta.h"

using namespace zorvane;
using fmx::TValue;

TEST(MetaDefinitionsTest, ModelMetadataWritesTagsAfterTheBaseKeysAndReadsThemBack)
{
    TModelMetaDef meta;
    meta.SetId("meta");
    meta.SetTitle("Tree");
    meta.SetPolygons(3000000000); // beyond 32 bits: big models have that many
    meta.SetMobileSuitable(true);
    meta.SetTagAsFloat("Scale", 0.5);
    const std::string text = WriteJSON(meta.ToJSON().AsValue());
    EXPECT_EQ(text, R"({"Type":"Zorvane.DefTypes.TModelMetaDef","Id":"meta","Title":"Tree","Polygons":3000000000,)"
                    R"("MobileSuitable":true,"Scale":0.5})");

    TModelMetaDef back;
    back.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    EXPECT_EQ(back.Title(), "Tree");
    EXPECT_EQ(back.Polygons(), 3000000000);
    EXPECT_TRUE(back.MobileSuitable());
    EXPECT_EQ(back.GetTagAsFloat("Scale"), 0.5);
    // The base keys are the definition's own, no tags: what was read writes what was written.
    EXPECT_TRUE(back.GetTag("Type").IsEmpty());
    EXPECT_TRUE(back.GetTag("Id").IsEmpty());
    EXPECT_EQ(back.Id(), "meta");
    EXPECT_EQ(WriteJSON(back.ToJSON().AsValue()), text);
}

// Tags named like the base keys follow them and are kept as tags, from a first reading and
// from a second: a save of what was read is the save it was read from, in both forms of the
// object (written by this writer, and with its base keys written twice by a former one).
TEST(MetaDefinitionsTest, ASaveOfWhatWasReadEqualsTheSaveItWasReadFrom)
{
    TMetaDef tagged;
    tagged.SetId("meta");
    tagged.SetTagAsString("Type", "tag");
    tagged.SetTagAsInt("Id", 7);
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"tags named like the base keys", WriteJSON(tagged.ToJSON().AsValue())},
        {"base keys written twice",
         R"({"Type":"Zorvane.DefTypes.TMetaDef","Id":"m","Type":"Zorvane.DefTypes.TMetaDef","Id":"m","A":1})"},
    };
    EXPECT_EQ(cases[0].Text, R"({"Type":"Zorvane.DefTypes.TMetaDef","Id":"meta","Type":"tag","Id":7})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMetaDef first;
        first.FromJSON(nullptr, TJSONObject::Parse(c.Text).AsValue());
        const std::string saved = WriteJSON(first.ToJSON().AsValue());
        EXPECT_EQ(saved, c.Text);
        TMetaDef second;
        second.FromJSON(nullptr, TJSONObject::Parse(saved).AsValue());
        EXPECT_EQ(WriteJSON(second.ToJSON().AsValue()), saved);
    }
}

TEST(MetaDefinitionsTest, MetadataReadsNumbersByTheirTextAndSkipsOtherKinds)
{
    TMetaDef meta;
    meta.FromJSON(nullptr, TJSONObject::Parse(R"({"Float":12.0,"Int":12,"Huge":1E20,"Null":null,"List":[1],)"
                                              R"("Obj":{},"\"Quoted\"":"q"," Padded ":true,"Int":13})")
                               .AsValue());
    EXPECT_EQ(meta.GetTag("Float").Kind(), fmx::TTypeKind::tkFloat);
    EXPECT_EQ(meta.GetTag("Int").AsInt64(), 13); // a later pair replaces an earlier one
    EXPECT_EQ(meta.GetTag("Huge").Kind(), fmx::TTypeKind::tkFloat);
    EXPECT_EQ(meta.GetTagAsFloat("Huge"), 1e20);
    EXPECT_TRUE(meta.GetTag("Null").IsEmpty());
    EXPECT_TRUE(meta.GetTag("List").IsEmpty());
    EXPECT_TRUE(meta.GetTag("Obj").IsEmpty());
    EXPECT_EQ(meta.GetTagAsString("Quoted"), "q");
    EXPECT_TRUE(meta.GetTagAsBool("Padded"));
    // Missing tags give empty values.
    EXPECT_EQ(meta.GetTagAsString("missing"), "");
    EXPECT_EQ(meta.GetTagAsInt("missing"), 0);
    EXPECT_FALSE(meta.GetTagAsBool("missing"));
    // Reading an absent object empties the tags.
    meta.FromJSON(nullptr, TJSONValue());
    EXPECT_EQ(meta.TagCount(), 0u);
}

TEST(MetaDefinitionsTest, TagsTakeOnlyFourKinds)
{
    TMetaDef meta;
    meta.SetTag("i", TValue::From(std::int32_t(1)));
    meta.SetTag("s", TValue::From(std::string("x")));
    meta.SetTag("b", TValue::From(false));
    for (const TValue& bad : {TValue(), TValue::From(fmx::TPoint3D(1, 2, 3))}) {
        try {
            meta.SetTag("bad", bad);
            FAIL();
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(),
                      "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
        }
    }
    EXPECT_EQ(meta.TagCount(), 3u);
    EXPECT_EQ(meta.GetTagAsString("i"), "1");
    EXPECT_EQ(meta.GetTagAsInt("s"), 0);
}

TEST(MetaDefinitionsTest, BehavioursHaveGuidIdsAndWriteTheirShortTypeAgain)
{
    const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        TMaterialBehaviourDef behaviour;
        EXPECT_TRUE(std::regex_match(behaviour.Id(), guid)) << behaviour.Id();
        ids.insert(behaviour.Id());
    }
    EXPECT_EQ(ids.size(), 20u);

    TMaterialBehaviourDef behaviour;
    behaviour.SetPrefabClass("TWobble");
    behaviour.Properties().Add("Speed", TValue::From(2.5));
    const TJSONObject json = behaviour.ToJSON();
    EXPECT_EQ(json.AsValue().Get("Type").GetString(), "Zorvane.DefTypes.TMaterialBehaviourDef");
    EXPECT_EQ(json.AsValue().GetLast("Type").GetString(), "TMaterialBehaviourDef");
    TMaterialBehaviourDef back;
    back.FromJSON(nullptr, json.AsValue());
    EXPECT_EQ(back.Id(), behaviour.Id());
    EXPECT_EQ(back.PrefabClass(), "TWobble");
    EXPECT_EQ(back.Properties().Items("Speed").AsExtended(), 2.5);
}

TEST(MetaDefinitionsTest, ExtensionsAndInstances)
{
    TExtensionDefList list(true);
    auto* a = new TExtensionDef;
    a->SetId("a");
    a->Properties().Add("On", TValue::From(true));
    auto* a2 = new TExtensionDef;
    a2->SetId("a");
    list.Add(a);
    list.Add(a2);
    EXPECT_EQ(list.FindExtensionById("a"), a);
    EXPECT_EQ(list.FindExtensionById("A"), nullptr);
    EXPECT_EQ(a->GetSize() - a2->GetSize(), 44);
    TExtensionDef copy;
    copy.FromJSON(nullptr, a->ToJSON().AsValue());
    EXPECT_TRUE(copy.Properties().Items("On").AsBoolean());
    list.Remove(a2); // freed by the owning list
    EXPECT_EQ(list.Count(), 1u);

    TMeshInstanceDef instance(nullptr);
    instance.SetScale({2, 2, 2});
    instance.SetPosition({1, 0, 0});
    const std::string text = WriteJSON(instance.ToJSON().AsValue());
    EXPECT_EQ(text.find("MeshRef"), std::string::npos); // no mesh: no reference written
    instance.FromJSON(nullptr, TJSONObject::Parse(R"({"Position":"1 2 3"})").AsValue());
    EXPECT_EQ(instance.Position(), fmx::TPoint3D(1, 2, 3));
    EXPECT_EQ(instance.Scale(), fmx::TPoint3D(0, 0, 0)); // missing points read zero
}

TEST(MetaDefinitionsTest, BitmapCacheEntriesOwnOrOnlyReferTheirBitmaps)
{
    TZorvaneBitmapCache cache(nullptr);
    TZorvaneBitmapCacheEntry* owned = cache.AddEntry();
    owned->SetFilename("D:\\other\\wood.png");
    fmx::TBitmap source(4, 2);
    owned->SetBitmap(&source);
    EXPECT_EQ(owned->Bitmap()->Width(), 4);

    // A referring entry ignores assignments and leaves the bitmap to its owner.
    auto asset = std::make_unique<fmx::TBitmap>(8, 8);
    TZorvaneBitmapCacheEntry* shared = cache.AddEntry();
    shared->SetBitmapReference("C:/textures/stone.png", asset.get());
    shared->SetBitmap(&source);
    EXPECT_EQ(shared->Bitmap(), asset.get());
    EXPECT_EQ(asset->Width(), 8);

    // Copying an entry copies its bitmap into the other's own.
    TZorvaneBitmapCacheEntry* copy = cache.AddEntry();
    copy->Assign(shared);
    EXPECT_EQ(copy->Bitmap()->Width(), 8);
    EXPECT_NE(copy->Bitmap(), asset.get());
    EXPECT_EQ(copy->Filename(), "");
    EXPECT_THROW(copy->Assign(&source), fmx::EConvertError);

    EXPECT_EQ(cache.FindBitmap("D:\\other\\wood.png"), owned);
    EXPECT_EQ(cache.FindBitmap("C:\\tex\\wood.png"), owned); // by the file-name part
    EXPECT_EQ(cache.FindBitmap("stone.png"), shared);
    EXPECT_EQ(cache.FindBitmap("brick.png"), nullptr);
    cache.Clear(); // the referred bitmap survives the entry
    EXPECT_EQ(asset->Width(), 8);
}
