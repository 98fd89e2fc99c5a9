// Compiled as a file of the core: its own headers and the platform's are found.
#include "core/dashboard.h"
#include "platform/platform.h"
