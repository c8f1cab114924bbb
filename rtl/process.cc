#include "rtl/process.h"

#include <windows.h>

#include "rtl/console.h"
#include "rtl/fault_report.h"

namespace rtl {

void StartUp() { InstallFaultReport(); }

void Exit(unsigned status) {
  FlushOutput();
  ExitProcess(status);
}

}  // namespace rtl
