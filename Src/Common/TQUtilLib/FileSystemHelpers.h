// Whole-tree and volume operations on the file system. Paths are wide texts of at most 259
// characters; a path that would grow longer is refused, never cut.
#pragma once
#include <windows.h>
#include <string>

// Removes the folder with everything in it, read-only files included. Junctions and other
// reparse points are removed as links; what they point at is never entered. 1 when everything
// went, 0 when anything stayed.
int DeleteFolderTree(const wchar_t* folder);

// Copies a file, or a folder with its whole tree, into the target folder (replacing files of
// the same names). 0, or the Win32 code of the first failure. A missing source answers 0 and
// copies nothing. A folder is never copied into itself or its own subtree
// (ERROR_INVALID_PARAMETER), and reparse-point subfolders are not entered.
DWORD CopyTree(const wchar_t* source, const wchar_t* targetFolder);

// 1 when the path exists, or when it cannot be read for a reason other than not being there
// (access denied, sharing violation); 0 for missing files, folders, drives, shares, bad names.
int PathExists(const wchar_t* path);

// 1 when the location cannot be written, 0 when it can or does not exist.
int IsReadOnlyLocation(const wchar_t* path);

// Drive type of the path's volume; DRIVE_REMOTE for a UNC path without asking the system.
UINT GetPathDriveType(const wchar_t* path);

// True for a UNC path or a path on a remote drive.
bool IsRemotePath(const wchar_t* path);

#ifndef QIV_COMPAT
// Free bytes available to the caller on the folder's volume; false when the system cannot tell.
bool GetFreeDiskSpace(const wchar_t* folder, ULONGLONG* freeBytes);
#else
// The compatibility build's form: free bytes available to the caller as a 32-bit count (4 GB and
// more answer 0xFFFFFFFF), kFreeSpaceUnknown when the system cannot tell.
constexpr DWORD kFreeSpaceUnknown = 100000000;
DWORD GetFreeDiskSpace(const wchar_t* folder);
#endif

// True when the volume of the path names the file system "iFS" (case ignored).
bool IsIfsVolume(std::wstring path);
