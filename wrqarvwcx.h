// The wrapper of the packer plug-in qarvtc.wcx: the six operations QARV binds
// from it at load time, the progress callback, the start-up registration of
// that callback, and the routine that extracts an archive's first entry.
#ifndef QARV_WRQARVWCX_H_
#define QARV_WRQARVWCX_H_

#include <string>

#include "wcxhead.h"

// Bound by name from qarvtc.wcx when the program is loaded; the program does
// not start without them.
extern "C" {
HANDLE WINAPI OpenArchive(tOpenArchiveData* ArchiveData);
int WINAPI ReadHeader(HANDLE hArcData, tHeaderData* HeaderData);
int WINAPI ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName);
int WINAPI CloseArchive(HANDLE hArcData);
int WINAPI PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags);
void WINAPI SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc);
}

// The progress callback: ignores its arguments and always answers 1, so the
// plug-in is never asked to stop.
int WINAPI ContinueProcessing(char* FileName, int Size);

// The wrapper's start-up routine: registers ContinueProcessing with handle 0.
// Runs once, after the run-time layer's start-up and before the main routine.
void StartUpWrapper();

// How UnpackFirstEntry ended.
enum class UnpackOutcome {
  Extracted,      // the first entry was written to its target
  OpenFailed,     // OpenArchive returned 0; Code is the record's OpenResult
  HeaderFailed,   // ReadHeader returned Code (E_END_ARCHIVE: no entries)
  UnsafeName,     // the entry's name could lead outside the destination
  EmptyName,      // the entry has an empty name; Code is ProcessFile's result
  ExtractFailed,  // ProcessFile returned Code
};

struct UnpackStatus {
  UnpackOutcome Outcome;
  int Code;
  std::string Name;  // the entry's stored name, once its header was read
};

// Opens ArchiveName through the plug-in and extracts its first entry into
// DestDir, replacing a file of the same name there. ExtractedName receives the
// entry's name when the extraction succeeded and is empty otherwise. A file
// found at the target stays there while the plug-in writes, which replaces it
// in one step; a second name in the same folder keeps it meanwhile, and it
// comes back unchanged when the extraction fails.
UnpackStatus UnpackFirstEntry(const std::string& ArchiveName, const std::string& DestDir,
                              std::string& ExtractedName);

#endif  // QARV_WRQARVWCX_H_
