#pragma once

#include <string>

namespace ovt {

/**
 * Joins a folder and a file name: the folder, a separator unless the folder ends in one already,
 * then the name unchanged. The separator is '/' on Linux and '\' on Windows, where a folder ending
 * in '/' or '\' has one already. An empty folder gives the name alone (a path relative to the
 * current folder); an empty name leaves the separator at the end.
 */
std::string JoinPath(const std::string& dir, const std::string& name);

/** The folder part of a path, ending in its last separator ('/'; on Windows '\' or '/'); empty when
 *  the path has none. */
std::string FolderOf(const std::string& path);

/** Whether path names the same place from every current folder: it starts with '/'; on Windows
 *  with a drive letter, a colon and a separator, or with two separators (a network share). */
bool IsAbsolutePath(const std::string& path);

} // namespace ovt
