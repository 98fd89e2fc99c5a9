// The operating system as Tamberlo sees it, one header per concept (each declared here is
// implemented by every system in its own folder, in the file of the header's name; the
// build picks the folder). This header gathers them all for code that needs many.
#pragma once

#include "platform/browsers.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/disk_tools.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/library.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/secure_file.h"
#include "platform/shortcuts.h"
#include "platform/shred.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "platform/walk.h"
