// Console lines: standard output, standard input's closing read, and standard
// error. Each line is written as its bytes, with no code-page conversion,
// followed by CR LF.
//
// Standard output is opened at its first use. A character device (a console,
// the null device) gets each line as soon as it ends; a file or a pipe gets its
// text through a 128-byte buffer, written out when it is full and on
// FlushOutput (before a fault report and at exit). Failures to write or read
// are ignored and the text is dropped.
#ifndef QARV_RTL_CONSOLE_H_
#define QARV_RTL_CONSOLE_H_

#include <cstddef>
#include <string_view>

namespace rtl {

// Where standard output's bytes go: the process's handle in the program, a
// recording fake in tests.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Hands the bytes on; failures are dropped silently.
  virtual void Write(std::string_view bytes) = 0;
};

// Where standard input's bytes come from.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Reads up to `size` bytes; 0 at the end of input, on a broken pipe or on
  // any failure.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Standard output's line discipline over a device.
class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // `character_device`: write each line as soon as it ends; otherwise buffer.
  LineWriter(OutputDevice& device, bool character_device);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void WriteLine(std::string_view text);
  // Writes out whatever the buffer holds.
  void Flush();

 private:
  void Put(std::string_view bytes);

  OutputDevice& device_;
  bool character_device_;
  char buffer_[kBufferSize];
  std::size_t held_ = 0;
};

// Reads and discards one line: up to and including LF (so CR LF ends it too,
// while a CR alone does not). Returns at once at the end of input.
void SkipLine(InputDevice& input);

// The process's standard output.
void WriteLine(std::string_view text);
// Writes out text held for standard output; nothing when it was never opened.
void FlushOutput();

// Reads and discards one line of the process's standard input. Text held for
// standard output stays held.
void SkipInputLine();

// Writes bytes to standard error at once, unbuffered.
void WriteError(std::string_view bytes);
// Writes a line to standard error at once: its bytes and CR LF in one write.
void WriteErrorLine(std::string_view text);

}  // namespace rtl

#endif  // QARV_RTL_CONSOLE_H_
