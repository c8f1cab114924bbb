// The WCX packer plug-in interface: result codes, constants, records and
// callback types shared by a host (QARV) and a packer plug-in (qarvtc.wcx).
// Every function and callback uses the stdcall convention on 32-bit x86; on
// x86-64 there is only one convention and WINAPI expands to nothing.
//
// Outside Windows the same records and functions are plain C: HANDLE is a
// pointer, BOOL an int, DWORD 32 bits, and WCHAR a 16-bit UTF-16 unit (the
// form Linux file managers hand to the W functions, whatever the size of the
// compiler's wchar_t); char strings are UTF-8 there.
#ifndef QARV_WCXHEAD_H_
#define QARV_WCXHEAD_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>
typedef void* HANDLE;
typedef int BOOL;
typedef uint32_t DWORD;
// What ConfigurePacker gets: the host's window and the plug-in's module.
typedef void* HWND;
typedef void* HINSTANCE;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
#define WINAPI
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

#include "wcx_results.h"

// OpenMode of tOpenArchiveData.
enum {
  PK_OM_LIST = 0,
  PK_OM_EXTRACT = 1,
};

// Operation of ProcessFile.
enum {
  PK_SKIP = 0,
  PK_TEST = 1,
  PK_EXTRACT = 2,
};

// Mode of the change-volume callback.
enum {
  PK_VOL_ASK = 0,
  PK_VOL_NOTIFY = 1,
};

// Flags of PackFiles.
enum {
  PK_PACK_MOVE_FILES = 1,
  PK_PACK_SAVE_PATHS = 2,
  PK_PACK_ENCRYPT = 4,
};

// Bits of GetPackerCaps.
enum {
  PK_CAPS_NEW = 1,
  PK_CAPS_MODIFY = 2,
  PK_CAPS_MULTIPLE = 4,
  PK_CAPS_DELETE = 8,
  PK_CAPS_OPTIONS = 16,
  PK_CAPS_MEMPACK = 32,
  PK_CAPS_BY_CONTENT = 64,
  PK_CAPS_SEARCHTEXT = 128,
  PK_CAPS_HIDE = 256,
  PK_CAPS_ENCRYPT = 512,
};

// Bits of GetBackgroundFlags.
enum {
  BACKGROUND_UNPACK = 1,
  BACKGROUND_PACK = 2,
  BACKGROUND_MEMPACK = 4,
};

// FileAttr bits and the Flags bit of an encrypted entry.
enum {
  WCX_ATTR_READONLY = 0x01,
  WCX_ATTR_HIDDEN = 0x02,
  WCX_ATTR_SYSTEM = 0x04,
  WCX_ATTR_DIRECTORY = 0x10,
  WCX_ATTR_ARCHIVE = 0x20,
  WCX_FLAG_ENCRYPTED = 0x04,
};

typedef int(WINAPI* tProcessDataProc)(char* FileName, int Size);
typedef int(WINAPI* tProcessDataProcW)(WCHAR* FileName, int Size);
typedef int(WINAPI* tChangeVolProc)(char* ArcName, int Mode);
typedef int(WINAPI* tChangeVolProcW)(WCHAR* ArcName, int Mode);

typedef struct {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
} tOpenArchiveData;

typedef struct {
  WCHAR* ArcName;
  int OpenMode;
  int OpenResult;
  WCHAR* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
} tOpenArchiveDataW;

typedef struct {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
} tHeaderData;

typedef struct {
  char ArcName[1024];
  char FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
} tHeaderDataEx;

typedef struct {
  WCHAR ArcName[1024];
  WCHAR FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
} tHeaderDataExW;

typedef struct {
  int size;
  DWORD PluginInterfaceVersionLow;
  DWORD PluginInterfaceVersionHi;
  char DefaultIniName[260];
} PackDefaultParamStruct;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(tOpenArchiveData) == 28, "tOpenArchiveData is 28 bytes");
static_assert(sizeof(tHeaderData) == 572, "tHeaderData is 572 bytes");
#endif

#endif  // QARV_WCXHEAD_H_
