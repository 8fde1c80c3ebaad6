// Standard input, output and error always name something of the caller's
// or /dev/null, never a descriptor the run opens for itself.
#pragma once

namespace keypress {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so
// that the next descriptor the run opens (the display connection of the
// permission query, say) can never take one of their numbers. Without it a
// caller's `2>&-` would turn the diagnostic line into bytes written to that
// connection. Descriptors that are open are left exactly as they are. Must
// run before anything else opens a descriptor. A closed standard error
// still shows nothing: what is written there now goes to /dev/null.
void keepStandardDescriptorsOpen();

}  // namespace keypress
