// Compiled as a file of the core: a header of the pages must not be found.
#include "ui/dashboard.h"
