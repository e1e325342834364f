// A package's model asset reads under the budget of its archive entry's compressed bytes: an
// entry of a few kilobytes that inflates into megabytes of empty children is refused (its
// payload logged as not read), at a peak of a few times its budget, far below the gigabyte it
// once took.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "HostilePackages.h"
#include "LogCapture.h"
#include "ProcessPeak.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"

using namespace zorvane;

TEST(PackageReadBudgetTest, RefusesAModelEntryThatInflatesIntoEmptyChildren)
{
    RegisterFormatsLayer();
    RegisterAssetsLayer();
    // 4 MB of JSON, some 1.3 million mesh definitions (a gigabyte of heap) from about 4 KB.
    const std::vector<std::uint8_t> bytes = zvtest::HostileModelPackage(4000000);
    ASSERT_LT(bytes.size(), std::size_t(64) << 10);
    fmx::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* package = manager->AddEmptyPackage("read");
    zvtest::TLogCapture log;
    zvtest::TProcessPeak peak;
    if (const std::string reason = peak.Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    package->LoadFromStream(&stream);
    const std::int64_t growth = peak.Growth();
    ASSERT_GE(growth, 0) << "cannot measure: VmHWM unreadable";
    // The read may count its entry's budget (32 MiB and 25 bytes for each of the 4 MB the entry
    // unpacks to: some 135 MB); the sanitized build's heap holds about twice what a read counts
    // (redzones, freed blocks kept in quarantine), so the peak stays below three times the
    // budget, where the read once took more than a gigabyte.
    const std::int64_t budget = TReadBudget::LimitFor(static_cast<std::int64_t>(bytes.size()), 4000000);
    EXPECT_LT(growth, 3 * budget) << "the entry's budget: " << budget;
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& ALine) {
        return ALine.find("not read - damaged model data: reading it takes more than") != std::string::npos;
    })) << testing::PrintToString(lines);
    // The asset stays, without a model.
    ASSERT_EQ(package->GetGroup(0)->Assets().Count(), 1);
}
