/*
 * Sends text to the process's standard handles and discards input lines. WriteLine and FlushOutput
 * share one StandardOutput, created by the first WriteLine, whose LineWriter either passes each
 * line straight on or gathers bytes in its buffer. Gathered bytes reach the handle only when the
 * buffer fills or FlushOutput runs, so a flush has to come before the process ends. Standard error
 * bypasses that buffer and can overtake held output unless FlushOutput is called first.
 */
#include "rtl/console.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace rtl {

LineWriter::LineWriter(OutputDevice& device, bool character_device)
    : device_(device), character_device_(character_device) {}

void LineWriter::WriteLine(std::string_view text) {
  if (character_device_) {
    // The text and its line end are joined so that the device sees one write per line.
    std::string line(text);
    line += "\r\n";
    device_.Write(line);
    return;
  }
  Put(text);
  Put("\r\n");
}

void LineWriter::Flush() {
  if (held_ == 0) return;
  device_.Write(std::string_view(buffer_, held_));
  held_ = 0;
}

void LineWriter::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    // Put flushes as soon as the buffer is full, so there is room for at least one byte here and
    // the loop advances. With 27 bytes held and 102 to add, 101 go in, the block of 128 is
    // written, and the last byte is held.
    std::size_t n = std::min(bytes.size(), kBufferSize - held_);
    std::memcpy(buffer_ + held_, bytes.data(), n);
    held_ += n;
    bytes.remove_prefix(n);
    if (held_ == kBufferSize) Flush();
  }
}

void SkipLine(InputDevice& input) {
  char c;
  // Reading single bytes leaves whatever follows the LF for the next reader.
  while (input.Read(&c, 1) == 1) {
    if (c == '\n') return;
  }
}

namespace {

// Writes everything to a handle, or gives up at the first failure.
void WriteAll(HANDLE handle, std::string_view bytes) {
  // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
  // fails.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    // A write may accept only part of the bytes, so the rest is offered again. A success that
    // wrote nothing also ends the loop, which would otherwise spin.
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

class HandleOutput : public OutputDevice {
 public:
  explicit HandleOutput(HANDLE handle) : handle_(handle) {}
  void Write(std::string_view bytes) override { WriteAll(handle_, bytes); }

 private:
  HANDLE handle_;
};

class HandleInput : public InputDevice {
 public:
  explicit HandleInput(HANDLE handle) : handle_(handle) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }

 private:
  HANDLE handle_;
};

// Standard output as opened at its first use. Never destroyed: it must stay
// usable for the fault report and for the flush at exit.
struct StandardOutput {
  // The writer keeps a reference to this device, so the device is declared, and therefore
  // constructed, first.
  HandleOutput device;
  LineWriter writer;

  explicit StandardOutput(HANDLE handle)
      : device(handle), writer(device, GetFileType(handle) == FILE_TYPE_CHAR) {}
};

// Null until the first line is written, which lets FlushOutput do nothing without opening the
// output.
StandardOutput* opened_output = nullptr;

StandardOutput& Output() {
  if (opened_output == nullptr) opened_output = new StandardOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  return *opened_output;
}

}  // namespace

void WriteLine(std::string_view text) { Output().writer.WriteLine(text); }

void FlushOutput() {
  if (opened_output != nullptr) opened_output->writer.Flush();
}

void SkipInputLine() {
  HandleInput input(GetStdHandle(STD_INPUT_HANDLE));
  SkipLine(input);
}

void WriteError(std::string_view bytes) { WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes); }

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteError(line);
}

}  // namespace rtl
