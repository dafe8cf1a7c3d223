/*
 * Makes a download folder in the sandbox and gives it to a foreign user and group; an empty result
 * means that the change of owner failed, with the system's reason in whyNot.
 */
#include "tests/support/AnotherUser.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ovt::test {

namespace {

/** A user and group that no test runs as. */
constexpr uid_t kAnotherUser = 4321;
constexpr gid_t kAnotherGroup = 4321;

} // namespace

std::string AnotherUsersDownloadFolder(const CSandbox& sandbox, std::string& whyNot)
{
    sandbox.MakeFolder("theirs/OVTHotlist");
    const std::string folder = sandbox.Path("theirs/OVTHotlist");
    if (chown(folder.c_str(), kAnotherUser, kAnotherGroup) != 0) {
        whyNot = "cannot give a folder to another user (needs root): " + std::string(std::strerror(errno));
        return {};
    }
    return folder;
}

} // namespace ovt::test
