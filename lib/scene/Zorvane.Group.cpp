/*
 * Adds descriptive data, such as author, version and license, to a transform node and copies it to
 * and from a group definition. The timestamp is held as a number and becomes text only at the
 * property, so copies between node and definition skip the text form.
 */
#include "Zorvane.Group.h"

#include "Zorvane.DefTypes.Transform.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TZorvaneGroup, "Zorvane.Group")
{
    b.Property("Author", &TZorvaneGroup::Author, &TZorvaneGroup::SetAuthor);
    // The zero date's text when none was given.
    b.Property("Timestamp", &TZorvaneGroup::Timestamp, &TZorvaneGroup::SetTimestamp)
        .Default(std::string("1899-12-30 00:00:00"));
    b.Property("Version", &TZorvaneGroup::Version, &TZorvaneGroup::SetVersion);
    b.Property("License", &TZorvaneGroup::License, &TZorvaneGroup::SetLicense);
    b.Property("Link", &TZorvaneGroup::Link, &TZorvaneGroup::SetLink);
    b.Property("Descr", &TZorvaneGroup::Descr, &TZorvaneGroup::SetDescr);
    b.Property("OnPrefabLoaded", &TZorvaneGroup::OnPrefabLoaded, &TZorvaneGroup::SetOnPrefabLoaded);
    b.Property("OnPrefabStored", &TZorvaneGroup::OnPrefabStored, &TZorvaneGroup::SetOnPrefabStored);
}

std::string TZorvaneGroup::Timestamp() const
{
    return DateTimeToText(FTimestamp);
}

void TZorvaneGroup::SetTimestamp(const std::string& AValue)
{
    // The text is read in the form it is written in, whatever the user's locale.
    double value = 0;
    // Text that can't be read resets the timestamp to zero, shown as 1899-12-30 00:00:00, and does
    // not keep the earlier value.
    FTimestamp = TryTextToDateTime(AValue, value) ? value : 0;
}

void TZorvaneGroup::LoadFromDefinition(TCustomDef* ADef)
{
    TZorvaneTransform::LoadFromDefinition(ADef);
    // The inherited call has already handled the definition; one that is not a TGroupDef leaves
    // the fields below as they were.
    if (auto* def = dynamic_cast<TGroupDef*>(ADef)) {
        FAuthor = def->Author();
        FTimestamp = def->Timestamp();
        FVersion = def->Version();
        FLicense = def->License();
        FLink = def->Link();
        FDescr = def->Descr();
    }
}

void TZorvaneGroup::StoreToDefinition(TCustomDef* ADef)
{
    TZorvaneTransform::StoreToDefinition(ADef);
    // Mirrors LoadFromDefinition field by field, so a field added to one belongs in the other too,
    // or it is lost on a round trip.
    if (auto* def = dynamic_cast<TGroupDef*>(ADef)) {
        def->SetAuthor(FAuthor);
        def->SetTimestamp(FTimestamp);
        def->SetVersion(FVersion);
        def->SetLicense(FLicense);
        def->SetLink(FLink);
        def->SetDescr(FDescr);
    }
}

} // namespace zorvane
