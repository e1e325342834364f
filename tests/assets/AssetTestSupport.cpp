#include "AssetTestSupport.h"

namespace zvtest {

FMX_IMPLEMENT_CLASS(TAssetTestForm, "AssetTestSupport") {}

} // namespace zvtest
