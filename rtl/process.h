// Start and end of the process as the run-time layer sees them.
#ifndef QARV_RTL_PROCESS_H_
#define QARV_RTL_PROCESS_H_

namespace rtl {

// The run-time layer's start-up: installs the fault report. Runs before any
// other module's start-up.
void StartUp();

// Writes out text held for standard output and ends the process.
[[noreturn]] void Exit(unsigned status);

}  // namespace rtl

#endif  // QARV_RTL_PROCESS_H_
