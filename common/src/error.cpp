// Error and Result are header-only; this unit keeps the library non-empty and
// checks that the header stands on its own.
#include "common/src/error.h"
