// The helpers once gathered here, each now in a header of its own. Kept
// for the files that still include it whole; new code includes the header
// of what it uses.
#pragma once

#include "error_text.h"
#include "paths.h"
#include "replace_file.h"
#include "texts.h"
#include "timestamp.h"
#include "write_all.h"
