#pragma once

#include <string>

#include "tests/support/Sandbox.h"

namespace ovt::test {

/**
 * A download folder ("OVTHotlist" in a browser user folder) that belongs to another user, for the
 * tests of its refusal: nothing may be written into it. Empty, with the reason in whyNot, where the
 * tests cannot give a folder away (they do not run as root).
 *
 * On Linux the folder is made in the sandbox and given to another uid. On Windows, where a program
 * cannot give a folder away, it was made before the tests on the Linux side (tests/win32/
 * CMakeLists.txt), where Wine shows a folder of another Linux user as another user's; all tests
 * share it.
 */
std::string AnotherUsersDownloadFolder(const CSandbox& sandbox, std::string& whyNot);

} // namespace ovt::test
