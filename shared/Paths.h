#pragma once

#include <string>

namespace ovt {

/**
 * Joins a folder and a file name: the folder, a '/' unless the folder ends in one already, then the
 * name unchanged. An empty folder gives the name alone (a path relative to the current folder); an
 * empty name leaves the separator at the end.
 */
std::string JoinPath(const std::string& dir, const std::string& name);

/** The folder part of a path, ending in '/'; empty when the path has no '/'. */
std::string FolderOf(const std::string& path);

} // namespace ovt
