/*
 * Turns an unhandled exception into a short report on standard error and ends the process with
 * exit code 1. InstallFaultReport registers ReportFault, which copies the exception record into a
 * Fault, has Locate fill in the module and offset, and then formats and writes the text.
 * FormatFaultReport works from the Fault alone, so it needs no real exception to run.
 */
#include "rtl/fault_report.h"

#include <cstdio>

#include "rtl/console.h"
#include "rtl/paths.h"

namespace rtl {

namespace {

struct Kind {
  const char* name;
  std::string message;
};

// Windows puts the kind of access in the first parameter and the address in the second. Values 1
// and 0x10 give "Access violation writing address 00000010"; with fewer than two parameters the
// detail is left out.
std::string AccessMessage(const std::vector<ULONG_PTR>& information) {
  if (information.size() < 2) return "Access violation";
  const char* access = "reading";
  if (information[0] == 1) access = "writing";
  if (information[0] == 8) access = "executing";
  return std::string("Access violation ") + access + " address " + FormatAddress(information[1]);
}

// The name goes into the report's first line and the message into its second. Floating point
// faults share one name and differ only in the message.
Kind KindOf(const Fault& fault) {
  switch (fault.code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return {"AccessViolation", AccessMessage(fault.information)};
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return {"IntegerDivideByZero", "Division by zero"};
    case EXCEPTION_INT_OVERFLOW:
      return {"IntegerOverflow", "Integer overflow"};
    case EXCEPTION_STACK_OVERFLOW:
      return {"StackOverflow", "Stack overflow"};
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return {"IllegalInstruction", "Illegal instruction"};
    case EXCEPTION_PRIV_INSTRUCTION:
      return {"PrivilegedInstruction", "Privileged instruction"};
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return {"FloatingPointError", "Floating point division by zero"};
    case EXCEPTION_FLT_OVERFLOW:
      return {"FloatingPointError", "Floating point overflow"};
    case EXCEPTION_FLT_UNDERFLOW:
      return {"FloatingPointError", "Floating point underflow"};
    case EXCEPTION_FLT_INVALID_OPERATION:
      return {"FloatingPointError", "Invalid floating point operation"};
    case EXCEPTION_FLT_INEXACT_RESULT:
      return {"FloatingPointError", "Inexact floating point result"};
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      return {"FloatingPointError", "Denormal floating point operand"};
    case EXCEPTION_FLT_STACK_CHECK:
      return {"FloatingPointError", "Floating point stack check"};
    case EXCEPTION_BREAKPOINT:
      return {"Breakpoint", "Breakpoint"};
    default: {
      char code[16];
      // Eight hex digits and the NUL fit well within the array; code 0xE0000001 ends the message
      // with E0000001.
      std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(fault.code));
      return {"ExternalException", std::string("External exception ") + code};
    }
  }
}

// Where an address lies: the file name of the module that holds it and the
// offset from that module's base; outside every module, the program's own
// file name.
void Locate(const void* address, std::string& module, std::uintptr_t& offset) {
  HMODULE holder = nullptr;
  // The first flag makes the call read its string argument as an address; the second leaves the
  // module's reference count alone, so there is no handle to release.
  if (address != nullptr &&
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &holder)) {
    // A module handle is the module's base address, so the difference is the offset.
    offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(holder);
  } else {
    // A null handle makes GetModuleFileNameA below name the program's own executable.
    holder = nullptr;
    offset = OffsetOutsideModules(reinterpret_cast<std::uintptr_t>(address));
  }
  char name[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(holder, name, sizeof name);
  // A length equal to the buffer size means the path was cut, and its end, where the file name
  // stands, is lost; an empty string is used instead.
  module = FileNamePart(std::string(name, n < sizeof name ? n : 0));
}

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  Fault fault;
  fault.code = record.ExceptionCode;
  DWORD count = record.NumberParameters;
  // Keeps the copy inside the record's fixed array whatever count it carries.
  if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
  fault.information.assign(record.ExceptionInformation, record.ExceptionInformation + count);
  Locate(record.ExceptionAddress, fault.module, fault.offset);

  // Held output goes out first, so the program's last lines are written before the report.
  FlushOutput();
  std::string report = FormatFaultReport(fault);
  // Converts the ANSI text to the OEM code page that consoles use by default. The ANSI form of
  // this call may convert in place.
  CharToOemA(report.c_str(), report.data());
  WriteError(report);
  // Does not return, so the filter needs no result value.
  ExitProcess(1);
}

}  // namespace

std::string FormatAddress(std::uintptr_t value) {
  char text[32];
  unsigned long long v = value;
  // Values above 32 bits get 16 digits, others 8: 0x1234 becomes 00001234 and 0x140001000 becomes
  // 0000000140001000.
  std::snprintf(text, sizeof text, v > 0xFFFFFFFFull ? "%016llX" : "%08llX", v);
  return text;
}

std::string FormatFaultReport(const Fault& fault) {
  Kind kind = KindOf(fault);
  std::string message = kind.message;
  if (!message.empty() && message.back() != '.') message += '.';
  return std::string("Exception ") + kind.name + " in module " + fault.module + " at " +
         FormatAddress(fault.offset) + ".\r\n" + message + "\r\n\r\n";
}

std::uintptr_t OffsetOutsideModules(std::uintptr_t address) {
  // Zero stays zero, since subtracting would wrap it to a huge value; 0x5000 gives 0x4000.
  return address == 0 ? 0 : address - 4096;
}

void InstallFaultReport() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Room on the stack for the report itself when the fault is a stack overflow.
  ULONG guarantee = 64 * 1024;
  // The guarantee covers only the calling thread, so this has to run on the thread whose stack
  // overflow is to be reported.
  SetThreadStackGuarantee(&guarantee);
  // The filter applies to the whole process, but Windows does not call it while a debugger is
  // attached.
  SetUnhandledExceptionFilter(ReportFault);
}

}  // namespace rtl
