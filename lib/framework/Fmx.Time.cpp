#include "Fmx.Time.h"
