/*
 * Keeps descriptive texts, a timestamp and two event handlers on a scene node, and overrides the
 * pair of methods that exchange the node with a definition. The timestamp is held as a number that
 * Timestamp and SetTimestamp turn into text and back, while the other texts are stored just as
 * given. The handlers are merely kept and handed out here, and the override that would load
 * children has an empty body, so child definitions create no nodes below a group.
 */
#pragma once

#include "Zorvane.Transform.h"

namespace zorvane {

using TOnPrefabGroupEvent = fmx::TEventHandler<fmx::TObject*, fmx::TObject*>;

// A node with descriptive metadata; it loads no children.
class TZorvaneGroup : public TZorvaneTransform {
    FMX_CLASS(TZorvaneGroup, TZorvaneTransform)
public:
    using TZorvaneTransform::TZorvaneTransform;

    const std::string& Author() const noexcept { return FAuthor; }
    void SetAuthor(const std::string& AValue) { FAuthor = AValue; }
    const std::string& Version() const noexcept { return FVersion; }
    void SetVersion(const std::string& AValue) { FVersion = AValue; }
    const std::string& License() const noexcept { return FLicense; }
    void SetLicense(const std::string& AValue) { FLicense = AValue; }
    const std::string& Link() const noexcept { return FLink; }
    void SetLink(const std::string& AValue) { FLink = AValue; }
    const std::string& Descr() const noexcept { return FDescr; }
    void SetDescr(const std::string& AValue) { FDescr = AValue; }
    // "yyyy-mm-dd hh:nn:ss"; text that is no such date and time sets 0.
    std::string Timestamp() const;
    void SetTimestamp(const std::string& AValue);
    // The number behind Timestamp, 0 until a valid date and time is set; use it to compare groups
    // without parsing text.
    double TimestampValue() const noexcept { return FTimestamp; }

    const TOnPrefabGroupEvent& OnPrefabLoaded() const noexcept { return FOnPrefabLoaded; }
    void SetOnPrefabLoaded(const TOnPrefabGroupEvent& AValue) { FOnPrefabLoaded = AValue; }
    const TOnPrefabGroupEvent& OnPrefabStored() const noexcept { return FOnPrefabStored; }
    void SetOnPrefabStored(const TOnPrefabGroupEvent& AValue) { FOnPrefabStored = AValue; }

    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef*) override {}

private:
    std::string FAuthor;
    double FTimestamp = 0;
    std::string FVersion;
    std::string FLicense;
    std::string FLink;
    std::string FDescr;
    TOnPrefabGroupEvent FOnPrefabLoaded;
    TOnPrefabGroupEvent FOnPrefabStored;
};

} // namespace zorvane
