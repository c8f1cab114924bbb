// The functions qarvtc.wcx exports to hosts, under their plain names on every
// target (the 32-bit DLL is linked with --kill-at so stdcall names carry no
// @N; the Linux shared object exports them as plain C functions). Tests that load the DLL take their function types from here.
#ifndef QARV_PLUGIN_WCX_EXPORTS_H_
#define QARV_PLUGIN_WCX_EXPORTS_H_

#include "wcxhead.h"

#ifdef _WIN32
#define QARVTC_API extern "C" __declspec(dllexport)
#else
#define QARVTC_API extern "C" __attribute__((visibility("default")))
#endif

// Reading: plugin/api_read.cc
QARVTC_API HANDLE WINAPI OpenArchive(tOpenArchiveData* ArchiveData);
QARVTC_API HANDLE WINAPI OpenArchiveW(tOpenArchiveDataW* ArchiveData);
QARVTC_API int WINAPI ReadHeader(HANDLE hArcData, tHeaderData* HeaderData);
QARVTC_API int WINAPI ReadHeaderEx(HANDLE hArcData, tHeaderDataEx* HeaderData);
QARVTC_API int WINAPI ReadHeaderExW(HANDLE hArcData, tHeaderDataExW* HeaderData);
QARVTC_API int WINAPI ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName);
QARVTC_API int WINAPI ProcessFileW(HANDLE hArcData, int Operation, WCHAR* DestPath,
                                   WCHAR* DestName);
QARVTC_API int WINAPI CloseArchive(HANDLE hArcData);
QARVTC_API void WINAPI SetChangeVolProc(HANDLE hArcData, tChangeVolProc pChangeVolProc);
QARVTC_API void WINAPI SetChangeVolProcW(HANDLE hArcData, tChangeVolProcW pChangeVolProc);
QARVTC_API void WINAPI SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc);
QARVTC_API void WINAPI SetProcessDataProcW(HANDLE hArcData, tProcessDataProcW pProcessDataProc);
QARVTC_API BOOL WINAPI CanYouHandleThisFile(char* FileName);
QARVTC_API BOOL WINAPI CanYouHandleThisFileW(WCHAR* FileName);
QARVTC_API int WINAPI GetPackerCaps(void);
QARVTC_API int WINAPI GetBackgroundFlags(void);

// Writing: plugin/api_pack.cc
QARVTC_API int WINAPI PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList,
                                int Flags);
QARVTC_API int WINAPI PackFilesW(WCHAR* PackedFile, WCHAR* SubPath, WCHAR* SrcPath,
                                 WCHAR* AddList, int Flags);
QARVTC_API int WINAPI DeleteFiles(char* PackedFile, char* DeleteList);
QARVTC_API int WINAPI DeleteFilesW(WCHAR* PackedFile, WCHAR* DeleteList);
QARVTC_API void WINAPI PackSetDefaultParams(PackDefaultParamStruct* dps);

// The options dialog: plugin/wcx/api_options.cc
QARVTC_API void WINAPI ConfigurePacker(HWND Parent, HINSTANCE DllInstance);
#ifndef _WIN32
// Called by hosts that offer their dialog service, once after loading; the
// record's layout is in plugin/platform/options_dialog-posix.cc.
QARVTC_API void ExtensionInitialize(void* StartupInfo);
#endif

#endif  // QARV_PLUGIN_WCX_EXPORTS_H_
