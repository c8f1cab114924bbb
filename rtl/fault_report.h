// The report of a fault that escapes the program's code, such as an access
// violation inside the plug-in. Installed at start-up: held standard output is
// written out, then three lines on standard error converted to the OEM code
// page, then the process ends with exit status 1. No dialog box appears and no
// debugger is started.
#ifndef QARV_RTL_FAULT_REPORT_H_
#define QARV_RTL_FAULT_REPORT_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

// What the report says about one fault.
struct Fault {
  DWORD code = 0;                     // the exception code
  std::vector<ULONG_PTR> information;  // the exception record's parameters
  std::string module;                 // file name of the module at the address
  std::uintptr_t offset = 0;          // the address less that module's base
};

// Upper-case hexadecimal, 8 digits, or 16 when the value needs more than 8.
std::string FormatAddress(std::uintptr_t value);

// The three lines of the report, each ending with CR LF:
//   Exception <Kind> in module <module> at <offset>.
//   <message, with a full stop added when missing>
//   <empty>
std::string FormatFaultReport(const Fault& fault);

// The offset shown for an address that lies in no module: the address less
// 4096, and zero for a null address.
std::uintptr_t OffsetOutsideModules(std::uintptr_t address);

// Makes faults end in the report: no error dialogs, the report as the
// unhandled-exception filter.
void InstallFaultReport();

}  // namespace rtl

#endif  // QARV_RTL_FAULT_REPORT_H_
