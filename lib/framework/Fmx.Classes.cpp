#include "Fmx.Classes.h"

#include "Fmx.Format.h"

namespace fmx {

void TPersistent::Assign(TPersistent* source)
{
    if (source) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest)
{
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const
{
    throw EConvertError(Format(SAssignError, source ? source->ClassName() : "nil", ClassName()));
}

} // namespace fmx
