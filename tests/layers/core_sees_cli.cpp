// Compiled as a file of the core: a header of the command line must not be found.
#include "cli/cli.h"
