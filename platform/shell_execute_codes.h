// ShellExecuteW's return codes by their Windows names. The launch on every system answers in
// them (32 and below a failure, above it started), so one table (launch_failure.cpp) turns any
// of them into text.
#pragma once

namespace kestrune::platform::shell_execute_code {

inline constexpr int kOutOfResources = 0;
inline constexpr int kFileNotFound = 2;           // SE_ERR_FNF
inline constexpr int kPathNotFound = 3;           // SE_ERR_PNF
inline constexpr int kAccessDenied = 5;           // SE_ERR_ACCESSDENIED
inline constexpr int kOutOfMemory = 8;            // SE_ERR_OOM
inline constexpr int kBadFormat = 11;             // ERROR_BAD_FORMAT
inline constexpr int kSharingViolation = 26;      // SE_ERR_SHARE
inline constexpr int kAssociationIncomplete = 27; // SE_ERR_ASSOCINCOMPLETE
inline constexpr int kDdeTimeout = 28;            // SE_ERR_DDETIMEOUT
inline constexpr int kDdeFailed = 29;             // SE_ERR_DDEFAIL
inline constexpr int kDdeBusy = 30;               // SE_ERR_DDEBUSY
inline constexpr int kNoAssociation = 31;         // SE_ERR_NOASSOC
inline constexpr int kDllNotFound = 32;           // SE_ERR_DLLNOTFOUND
inline constexpr int kHighestFailure = 32;
inline constexpr int kStarted = kHighestFailure + 1;  // what the launch reports for any value above

}  // namespace kestrune::platform::shell_execute_code
