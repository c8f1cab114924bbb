// A sandbox for running QARV.exe end to end: a fresh program folder holding
// QARV.exe and a plug-in (the recording probe unless told otherwise), a data
// folder and a working folder beside it, and the probe's log and control file
// kept apart so that they never show up in the folders QARV works on.
#ifndef QARV_E2E_SANDBOX_H_
#define QARV_E2E_SANDBOX_H_

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "probe/log_format.h"
#include "testkit/testkit.h"

namespace e2e {

inline const std::string kBanner = "QARV\r\nPlindrow Compressor\r\n";
inline const std::string kPacking = kBanner + "Packing...\r\n";
inline const std::string kUnpacking = kBanner + "Unpacking...\r\n";
// The first call of every run: the progress callback registered for all
// operations.
inline const std::string kRegistration = "SetProcessDataProc handle=0x0 proc=set";

inline std::string ProbePath() { return testkit::ExeDir() + "probe\\qarvtc.wcx"; }
inline std::string RealPluginPath() { return testkit::ExeDir() + "qarvtc.wcx"; }

// Replaces every occurrence of from in text by to.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Sandbox {
 public:
  explicit Sandbox(const std::string& plugin = ProbePath())
      : prog_(root_ / "tools\\"), data_(root_ / "data\\"), work_(root_ / "work\\") {
    // The log shows paths as they are; the expectations below rely on the
    // temporary folder's path needing no escapes.
    EXPECT_EQ(root_.path().find_first_of("%\""), std::string::npos) << root_.path();
    for (const std::string& dir : {prog_, data_, work_}) testkit::MakeDir(dir);
    EXPECT_TRUE(CopyFileA((testkit::ExeDir() + "QARV.exe").c_str(), exe().c_str(), TRUE));
    EXPECT_TRUE(CopyFileA(plugin.c_str(), (prog_ + "qarvtc.wcx").c_str(), TRUE)) << plugin;
    testkit::WriteFile(control_path(), "");
  }

  const std::string& root() const { return root_.path(); }
  const std::string& prog() const { return prog_; }
  const std::string& data() const { return data_; }
  const std::string& work() const { return work_; }
  std::string exe() const { return prog_ + "QARV.exe"; }
  // The drive of the sandbox, such as "C:", for drive-relative names.
  std::string drive() const { return root_.path().substr(0, 2); }

  // Fills in {prog}, {data}, {work}, {root} and {drive}.
  std::string Expand(const std::string& text) const {
    std::string s = ReplaceAll(text, "{prog}", prog_);
    s = ReplaceAll(s, "{data}", data_);
    s = ReplaceAll(s, "{work}", work_);
    s = ReplaceAll(s, "{root}", root_.path());
    return ReplaceAll(s, "{drive}", drive());
  }

  // Tells the probe what to do: "key=value" lines (see probe/probe.cc),
  // expanded as by Expand.
  void Control(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += Expand(line) + "\n";
    testkit::WriteFile(control_path(), text);
  }

  // Options that hand the probe its log and control file; the working folder
  // is the current folder unless cwd is given.
  testkit::RunOptions Options(testkit::RunOptions options = {}) const {
    options.env.emplace_back("QARV_PROBE_LOG", log_path());
    options.env.emplace_back("QARV_PROBE_CONTROL", control_path());
    if (options.cwd.empty()) options.cwd = work_;
    return options;
  }

  // Runs QARV with the command line "QARV <args>" (args expanded); standard
  // input is at its end.
  testkit::RunResult Run(const std::string& args, testkit::RunOptions options = {}) const {
    return testkit::Run(exe(), CommandLine(args), Options(options));
  }

  std::string CommandLine(const std::string& args) const {
    return args.empty() ? "QARV" : "QARV " + Expand(args);
  }

  // Every line the probe logged.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    if (!testkit::Exists(log_path())) return lines;
    std::string text = testkit::ReadFile(log_path());
    for (size_t pos = 0; pos < text.size();) {
      size_t end = std::min(text.find('\n', pos), text.size());
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  // The calls the probe logged, without the indented detail lines.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls = Log();
    std::erase_if(calls, [](const std::string& line) { return line.rfind("  ", 0) == 0; });
    return calls;
  }

  // The indented detail lines that follow the first logged call starting
  // with prefix.
  std::vector<std::string> DetailsOf(const std::string& prefix) const {
    std::vector<std::string> details;
    bool inside = false;
    for (const std::string& line : Log()) {
      bool detail = line.rfind("  ", 0) == 0;
      if (!detail && inside) break;
      if (inside) details.push_back(line);
      if (!detail && line.rfind(prefix, 0) == 0) inside = true;
    }
    return details;
  }

  // Every file and folder below the sandbox, each with what matters about it:
  // "dir" for a folder, else "ro " or "rw " and the bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    SnapshotInto(root_.path(), &entries);
    return entries;
  }

 private:
  std::string log_path() const { return aux_ / "probe.log"; }
  std::string control_path() const { return aux_ / "probe.control"; }

  static void SnapshotInto(const std::string& dir, std::map<std::string, std::string>* entries) {
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((dir + "*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      std::string name = fd.cFileName, path = dir + name;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        (*entries)[path] = "dir";
        SnapshotInto(path + "\\", entries);
      } else {
        (*entries)[path] = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? "ro " : "rw ") +
                           testkit::ReadFile(path);
      }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }

  testkit::TempDir root_;
  testkit::TempDir aux_;
  std::string prog_, data_, work_;
};

inline void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), testkit::Attributes(path) | FILE_ATTRIBUTE_READONLY))
      << path;
}

inline bool IsReadOnly(const std::string& path) {
  DWORD a = testkit::Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

}  // namespace e2e

#endif  // QARV_E2E_SANDBOX_H_
