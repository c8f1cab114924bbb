// Path operations on byte strings in the ANSI code page. The delimiters are
// '\\' and ':'; '/' is an ordinary byte, and neither a NUL byte nor the second
// byte of a double-byte character is ever a delimiter. The string operations
// take the lead-byte table to use; by default the system's.
#ifndef QARV_RTL_PATHS_H_
#define QARV_RTL_PATHS_H_

#include <string>

#include "rtl/dbcs.h"

namespace rtl {

// Everything up to and including the last delimiter; empty when there is none.
std::string DirectoryPart(const std::string& path, const LeadBytes& lead = SystemLeadBytes());

// Everything after the last delimiter; the whole string when there is none.
std::string FileNamePart(const std::string& path, const LeadBytes& lead = SystemLeadBytes());

// Cuts the path before its last dot when that dot comes after the last
// delimiter, then appends extension (which carries its own dot).
std::string ChangeExtension(const std::string& path, const std::string& extension,
                            const LeadBytes& lead = SystemLeadBytes());

// The path with a '\\' appended unless it already ends with one (that is not
// the second byte of a double-byte character). A trailing ':' does not count,
// so "C:" becomes "C:\\"; an empty path becomes "\\".
std::string WithTrailingDelimiter(const std::string& path,
                                  const LeadBytes& lead = SystemLeadBytes());

// The ANSI path in UTF-16 as the W file functions take it. A path of fewer
// than MAX_PATH (260) UTF-16 characters is only converted. A longer one, which
// the ANSI file functions refuse, is made full against the current directory
// and given the prefix "\\?\" ("\\?\UNC\" in place of the leading "\\" of a
// network path), which lifts the length limit; one that already starts with
// "\\?\" or "\\.\" is only converted. Empty when the path cannot be made full.
std::wstring WidePath(const std::string& path);

// The file operations below take a path of any length: one of fewer than
// MAX_PATH UTF-16 characters goes to the ANSI file function as it is, a
// longer one to the W function in the form WidePath gives.

// The path exists and is not a directory.
bool FileExists(const std::string& path);

// The path exists and is a directory.
bool DirectoryExists(const std::string& path);

// Writes the path's attributes back without the read-only bit (directories
// included); does nothing when the path does not exist.
void ClearReadOnly(const std::string& path);

// Deletes a file; a directory is never deleted. True when the file is gone.
bool RemoveFile(const std::string& path);

// Makes sure the file's contents are on the disk (FlushFileBuffers), so that
// a copy of them may be removed. 0 when they are; otherwise the Windows
// error that stopped it.
unsigned long FlushToDisk(const std::string& path);

// The path's attributes (GetFileAttributes), or INVALID_FILE_ATTRIBUTES with
// the thread's last error set.
unsigned long ReadAttributes(const std::string& path);

// Sets the path's attributes (SetFileAttributes). False, with the thread's
// last error set, when they cannot be set.
bool WriteAttributes(const std::string& path, unsigned long attributes);

// Gives the file at `existing` a second name, `link`, in the same volume
// (CreateHardLink): both names are then the same file, and replacing the file
// under one name leaves it under the other. An existing `link` is never
// replaced. False, with the thread's last error set, when the link cannot be
// made (a file system without hard links among the reasons).
bool LinkFile(const std::string& existing, const std::string& link);

// Moves a file to `to` in one step, replacing a file there (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING): `to` names the old file or the moved one at
// every moment. False, with the thread's last error set, when it cannot be
// moved.
bool MoveOverFile(const std::string& from, const std::string& to);

// Both paths made full against the current directory name the same file, with
// names compared case-insensitively the way the file system compares them.
bool SameFullPath(const std::string& a, const std::string& b);

}  // namespace rtl

#endif  // QARV_RTL_PATHS_H_
