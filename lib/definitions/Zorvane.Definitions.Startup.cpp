#include "Zorvane.Definitions.Startup.h"

namespace zorvane {

void RegisterDefinitionsLayer()
{
    // Nothing to register yet: a definition class that forms or files come to name by class
    // name registers here.
}

} // namespace zorvane
