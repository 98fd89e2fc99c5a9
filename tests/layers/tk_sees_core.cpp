// Compiled as a file of the toolkit binding: the core is beside it, not below, so not found.
#include "core/progress.h"
