// keypress-recorded has no main of its own: the linker takes the tool's main
// from keypress_core, exactly as for the shipped binary. This file only gives
// the target a source.
#include "recording_platform.h"
