/*
 * Checks the text of the fault report without raising a fault: the tests fill in Fault values by
 * hand and compare whole strings, padding and line ends included.
 */
#include "rtl/fault_report.h"

#include <gtest/gtest.h>

#include <string>

namespace rtl {
namespace {

TEST(FaultReport, AddressesAreEightUpperCaseHexDigitsOrSixteenWhenNeeded) {
  EXPECT_EQ(FormatAddress(0), "00000000");
  EXPECT_EQ(FormatAddress(0xAB), "000000AB");
  EXPECT_EQ(FormatAddress(0x1234ABCD), "1234ABCD");
  EXPECT_EQ(FormatAddress(0xFFFFFFFF), "FFFFFFFF");
#ifdef _WIN64
  // One more than 0xFFFFFFFF takes nine digits, so the width jumps to 16. A 32-bit uintptr_t
  // cannot hold these values.
  EXPECT_EQ(FormatAddress(0x100000000ull), "0000000100000000");
  EXPECT_EQ(FormatAddress(0x7FF6ABCD0000ull), "00007FF6ABCD0000");
#endif
}

TEST(FaultReport, ThreeLinesNameTheKindModuleOffsetAndMessage) {
  struct Case {
    Fault fault;
    std::string report;
  };
  // For an access violation the first parameter picks the verb, 1 for writing and 0 for reading,
  // and the second is the address, so {1, 0} reads "writing address 00000000". The code 0xE06D7363
  // is reported as ExternalException, with the code itself in the message.
  const Case cases[] = {
      {{EXCEPTION_ACCESS_VIOLATION, {1, 0}, "qarvtc.wcx", 0x1234},
       "Exception AccessViolation in module qarvtc.wcx at 00001234.\r\n"
       "Access violation writing address 00000000.\r\n\r\n"},
      {{EXCEPTION_ACCESS_VIOLATION, {0, 0xDEADBEEF}, "qarvtc.wcx", 0x10},
       "Exception AccessViolation in module qarvtc.wcx at 00000010.\r\n"
       "Access violation reading address DEADBEEF.\r\n\r\n"},
      {{EXCEPTION_INT_DIVIDE_BY_ZERO, {}, "QARV.exe", 0xFFF},
       "Exception IntegerDivideByZero in module QARV.exe at 00000FFF.\r\n"
       "Division by zero.\r\n\r\n"},
      {{EXCEPTION_STACK_OVERFLOW, {}, "qarvtc.wcx", 0},
       "Exception StackOverflow in module qarvtc.wcx at 00000000.\r\nStack overflow.\r\n\r\n"},
      {{EXCEPTION_FLT_DIVIDE_BY_ZERO, {}, "qarvtc.wcx", 0},
       "Exception FloatingPointError in module qarvtc.wcx at 00000000.\r\n"
       "Floating point division by zero.\r\n\r\n"},
      {{EXCEPTION_BREAKPOINT, {}, "qarvtc.wcx", 0x20},
       "Exception Breakpoint in module qarvtc.wcx at 00000020.\r\nBreakpoint.\r\n\r\n"},
      {{0xE06D7363, {}, "qarvtc.wcx", 0x20},
       "Exception ExternalException in module qarvtc.wcx at 00000020.\r\n"
       "External exception E06D7363.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFaultReport(c.fault), c.report);
  }
}

TEST(FaultReport, AnAddressInNoModuleIsShownLess4096AndNullAsZero) {
  // Null needs its own case: 0 less 4096 would wrap round to a huge unsigned value. 0x1000 reaches
  // zero by plain subtraction.
  EXPECT_EQ(OffsetOutsideModules(0), 0u);
  EXPECT_EQ(OffsetOutsideModules(0x5000), 0x4000u);
  EXPECT_EQ(OffsetOutsideModules(0x1000), 0u);
}

}  // namespace
}  // namespace rtl
