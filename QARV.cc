// QARV: packs one file into a .qarv archive and unpacks the first entry of
// one, through the packer plug-in qarvtc.wcx.
//
// Standard output carries only the program's fixed lines. A pack or unpack
// that did not happen, and an unknown command letter, end with exit status 2
// and one line on standard error saying why; exit status 1 is left to the
// fault report.
#include <string>

#include "rtl/arguments.h"
#include "rtl/console.h"
#include "rtl/paths.h"
#include "rtl/process.h"
#include "wrqarvwcx.h"

namespace {

constexpr unsigned kExitFailed = 2;

// A plug-in result code in words, with the code: "cannot open existing file (15)".
std::string ResultInWords(int Code) {
  const char* Words;
  switch (Code) {
    case E_END_ARCHIVE: Words = "no more entries"; break;
    case E_NO_MEMORY: Words = "out of memory"; break;
    case E_BAD_DATA: Words = "damaged data"; break;
    case E_BAD_ARCHIVE: Words = "damaged archive"; break;
    case E_UNKNOWN_FORMAT: Words = "unknown archive format"; break;
    case E_EOPEN: Words = "cannot open existing file"; break;
    case E_ECREATE: Words = "cannot create file"; break;
    case E_ECLOSE: Words = "error closing file"; break;
    case E_EREAD: Words = "error reading file"; break;
    case E_EWRITE: Words = "error writing file"; break;
    case E_SMALL_BUF: Words = "buffer too small"; break;
    case E_EABORTED: Words = "aborted"; break;
    case E_NO_FILES: Words = "no files found"; break;
    case E_TOO_MANY_FILES: Words = "too many files"; break;
    case E_NOT_SUPPORTED: Words = "not supported"; break;
    default: Words = "unknown error"; break;
  }
  return std::string(Words) + " (" + std::to_string(Code) + ")";
}

// Writes "QARV: <what> "<Subject>": <Reason>" on standard error and ends the
// program with exit status 2.
[[noreturn]] void Fail(const char* What, const std::string& Subject, const std::string& Reason) {
  rtl::WriteErrorLine(std::string("QARV: ") + What + " \"" + Subject + "\": " + Reason);
  rtl::Exit(kExitFailed);
}

// Why a path typed as an existing file is not one.
std::string NotAFileReason(const std::string& Path) {
  return rtl::DirectoryExists(Path) ? "it is a directory" : "no such file";
}

// The folder that holds QARV.exe, for the command "What" on Subject. When the
// program's own path cannot be read whole, nothing is done at all: a cut path
// would name some other folder.
std::string ProgramDirectoryFor(const char* What, const std::string& Subject) {
  rtl::WholePath Dir = rtl::ProgramDirectory();
  if (Dir.error != 0) {
    Fail(What, Subject,
         "the program's own path could not be read (Windows error " + std::to_string(Dir.error) +
             ")");
  }
  return Dir.path;
}

void ShowUsage() {
  const std::string Separator(32, '_');
  rtl::WriteLine(Separator);
  rtl::WriteLine("");
  rtl::WriteLine("Usage: QARV <p/u> FileName [d]");
  rtl::WriteLine(Separator);
  rtl::WriteLine("");
  rtl::WriteLine("QARV packs one file into a .qarv archive and unpacks the first entry of one.");
  rtl::SkipInputLine();
}

// Removes the packed source for the option "d": the path as typed when it has
// a directory part, otherwise the file of that name in the program directory,
// which is where the plug-in read it. The archive just written is never
// removed, and a directory never is. The archive is on the disk first, so that
// a power cut after the removal cannot lose the file.
void RemovePackedSource(const std::string& Source, const std::string& SourceDir,
                        const std::string& ArchiveName) {
  std::string Packed = rtl::DirectoryPart(Source).empty() ? SourceDir + Source : Source;
  if (!rtl::FileExists(Packed) || rtl::SameFullPath(Packed, ArchiveName)) return;
  if (unsigned long Error = rtl::FlushToDisk(ArchiveName)) {
    Fail("cannot remove", Packed,
         "the archive could not be flushed to disk (Windows error " + std::to_string(Error) +
             "); the file is kept");
  }
  rtl::ClearReadOnly(Packed);
  rtl::RemoveFile(Packed);
}

void Pack() {
  rtl::WriteLine("Packing...");
  std::string Source = rtl::Argument(2);
  std::string SourceDir = rtl::DirectoryPart(Source);
  if (!SourceDir.empty()) {
    if (!rtl::FileExists(Source)) Fail("cannot pack", Source, NotAFileReason(Source));
  } else {
    SourceDir = ProgramDirectoryFor("cannot pack", Source);
  }
  std::string ArchiveName = rtl::ChangeExtension(Source, ".qarv");
  // One name followed by an empty name; c_str() adds the last NUL.
  std::string FileList = rtl::FileNamePart(Source) + std::string(2, '\0');

  int Result = PackFiles(ArchiveName.data(), nullptr, SourceDir.data(), FileList.data(), 0);
  if (Result != 0) Fail("cannot pack", Source, ResultInWords(Result));
  if (rtl::Argument(3) == "d") RemovePackedSource(Source, SourceDir, ArchiveName);
}

void Unpack() {
  rtl::WriteLine("Unpacking...");
  std::string ArchiveName = rtl::Argument(2);
  if (!rtl::FileExists(ArchiveName)) Fail("cannot unpack", ArchiveName, NotAFileReason(ArchiveName));

  std::string TargetDir = ProgramDirectoryFor("cannot unpack", ArchiveName);
  std::string ExtractedName;
  UnpackStatus Status = UnpackFirstEntry(ArchiveName, TargetDir, ExtractedName);
  switch (Status.Outcome) {
    case UnpackOutcome::Extracted:
      return;
    case UnpackOutcome::OpenFailed:
      Fail("cannot unpack", ArchiveName,
           Status.Code == 0 ? "the plug-in could not open it" : ResultInWords(Status.Code));
    case UnpackOutcome::HeaderFailed:
      Fail("cannot unpack", ArchiveName,
           Status.Code == E_END_ARCHIVE
               ? "the archive has no entries"
               : "cannot read the first entry: " + ResultInWords(Status.Code));
    case UnpackOutcome::UnsafeName:
      Fail("cannot unpack", ArchiveName, "unsafe entry name \"" + Status.Name + "\"");
    case UnpackOutcome::EmptyName:
      Fail("cannot unpack", ArchiveName, "the first entry has an empty name");
    case UnpackOutcome::ExtractFailed:
      // The plug-in refuses to write an entry under a name it could not
      // hand over whole: the name itself is what to look at.
      if (Status.Code == E_SMALL_BUF) {
        Fail("cannot unpack", ArchiveName,
             "the first entry's name, shown as \"" + Status.Name +
                 "\", is not its whole name: as stored it holds what the system's ANSI code "
                 "page cannot show (characters it lacks, bytes that are no text, or a \"..\" "
                 "component) or is longer than 259 bytes, and it is not written under another "
                 "name");
      }
      Fail("cannot unpack", ArchiveName,
           "extracting \"" + Status.Name + "\" failed: " + ResultInWords(Status.Code));
  }
}

void Main() {
  rtl::WriteLine("QARV");
  rtl::WriteLine("Plindrow Compressor");
  std::string Command = rtl::Argument(1);
  if (Command.empty()) {
    ShowUsage();
    return;
  }
  switch (Command[0]) {
    case 'p':
      Pack();
      return;
    case 'u':
      Unpack();
      return;
    default:
      rtl::WriteErrorLine("QARV: unknown command \"" + Command +
                          "\"; use p (pack) or u (unpack)");
      rtl::Exit(kExitFailed);
  }
}

}  // namespace

int main() {
  rtl::StartUp();
  StartUpWrapper();
  Main();
  rtl::Exit(0);
}
