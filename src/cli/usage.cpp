/*
 * Sends the fixed usage text out through the shared diagnostic writer.
 */
#include "cli/usage.h"

#include "base/diagnostic.h"

namespace keypress {

void writeUsage() { writeDiagnosticLine(kUsageText); }

}  // namespace keypress
