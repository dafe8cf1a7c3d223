#pragma once

#include <set>
#include <string>

namespace ovt::test {

/** Whom the access list of a file or folder lets in, by security identifier ("S-1-5-..."); empty
 *  (with a test failure) when the list cannot be read. */
std::set<std::string> GranteesOf(const std::string& path);

} // namespace ovt::test
