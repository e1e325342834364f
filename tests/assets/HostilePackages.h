#pragma once
// A package whose model asset holds, as its archive entry, a Z3D file of JSON text that is
// nothing but empty children (mesh definitions): the entry's deflated bytes are about a
// thousandth of the document. The package tests and fuzz/make-corpus build the same bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "../definitions/HostileDocuments.h"
#include "Fmx.Streams.h"
#include "Zorvane.AssetsManager.h"

namespace zvtest {

// The package's bytes; the document is ADocumentBytes long (the entry's compressed bytes come
// to about a thousandth of that).
inline std::vector<std::uint8_t> HostileModelPackage(std::size_t ADocumentBytes)
{
    using namespace zorvane;
    fmx::TMemoryStream saved;
    std::string entry;
    {
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* package = manager->AddEmptyPackage("hostile");
        TZorvaneAsset* asset = package->GetGroup(0)->AddEmptyAsset("children.z3d", false);
        asset->UpdateInArchive();
        entry = asset->GetArchivePath() + "/children.z3d";
        package->SaveToStream(&saved);
    }
    // The empty asset has no payload: the document goes in as its entry.
    const std::string z3d = HostileZ3D(THostileShape::Children, ADocumentBytes);
    fmx::TMemoryStream data;
    data.WriteBuffer(z3d.data(), static_cast<std::int64_t>(z3d.size()));
    data.SetPosition(0);
    TZipFile zip;
    zip.Open(&saved, TZipMode::ReadWrite);
    zip.Add(data, entry);
    zip.Close();
    return saved.Bytes();
}

} // namespace zvtest
