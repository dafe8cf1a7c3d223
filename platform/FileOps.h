#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovt::platform {

/** True when a file or folder exists at path. */
bool PathExists(const std::string& path);

/**
 * Copies source to target, failing when target exists already; the target is created exclusively
 * and keeps the source's mode bits. A failed copy leaves no partial target behind.
 */
bool CopyFileExclusive(const std::string& source, const std::string& target);

/**
 * Copies source over target: the data goes to a temporary file in the target's folder, which takes
 * the source's mode bits and is then renamed over the target. The replacement is atomic and works
 * while the old target program is running (not on Windows, which keeps a running program's file:
 * there the copy fails). A failed copy leaves the target untouched.
 */
bool CopyFileReplace(const std::string& source, const std::string& target);

/**
 * Whether the regular file at path holds text anywhere in its bytes. A file larger than nMaxSize is
 * not read and counts as not holding it. Empty when the file cannot be read.
 */
std::optional<bool> FileContains(const std::string& path, std::string_view text, std::uint64_t nMaxSize);

/**
 * The content of the regular file at path; "" when nothing is there. Empty when it cannot be read:
 * not a regular file, no access, or larger than nMaxSize bytes.
 */
std::optional<std::string> ReadFileContent(const std::string& path, std::uint64_t nMaxSize);

/**
 * Replaces the content of the file at path in one step, so that a reader finds the old content or
 * the new, never a part: the content goes to a new file in the same folder, readable by the user
 * alone and synced to the disk, which is then renamed over the file (over the file a symbolic link
 * at path points to). An existing file keeps its permission bits and must be writable; a new one
 * gets those of any new file (0666 less the umask) once it is complete. A failed replacement leaves
 * the file untouched.
 */
bool ReplaceFileContent(const std::string& path, std::string_view content);

/**
 * Removes the temporary files that CopyFileReplace and ReplaceFileContent make beside target and
 * that a copy or write ended by a kill left there; only files of their names go. Call it only while
 * no other copy to target or write of it can be under way. @return how many were removed.
 */
int RemoveTemporaryCopies(const std::string& target);

/** Makes a file executable by its owner only (mode 0700); false when it cannot be changed. Windows
 *  has no such mode: there it is true for an existing file. */
bool MakeExecutable(const std::string& path);

/** Deletes a file; false when it could not be deleted. */
bool DeleteFile(const std::string& path);

/** Creates one folder (mode 0777 before the umask); false when it could not be created or exists. */
bool CreateFolder(const std::string& path);

/** Removes a folder only when it is empty; false otherwise. */
bool RemoveEmptyFolder(const std::string& path);

/** The system's words for why the last of these operations on this thread failed. */
std::string DescribeLastFileError();

} // namespace ovt::platform
