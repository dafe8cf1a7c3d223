// The agent's log file on Windows: where it lies, and what stands in its place is never written.
#include "agent/app/LogFile.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace fs = std::filesystem;

namespace ovt {
namespace {

/** The accounts the access list of a file or folder lets in, as "S-1-..." texts. */
std::set<std::string> Grantees(const std::string& path)
{
    std::set<std::string> grantees;
    PACL pAccess = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    // pAccess points into the descriptor and is not freed by itself; the descriptor has to live
    // until the loop is done.
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pAccess,
                              nullptr, &pDescriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no access list for " << path;
        return grantees;
    }
    for (DWORD i = 0; pAccess && i < pAccess->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* pAce = nullptr;
        char* pSid = nullptr;
        // Only entries that allow access count. The SID is stored inside the entry, starting at
        // SidStart, so the address of that field serves as the SID pointer.
        if (GetAce(pAccess, i, reinterpret_cast<void**>(&pAce)) && pAce->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidA(&pAce->SidStart, &pSid)) {
            grantees.insert(pSid);
            LocalFree(pSid);
        }
    }
    LocalFree(pDescriptor);
    return grantees;
}

std::string CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // Takes the TOKEN_USER and, behind it, the SID its pointer refers to, so it must still exist
    // when the SID is turned into text.
    char buffer[256] = {};
    DWORD size = sizeof buffer;
    char* pSid = nullptr;
    std::string sid;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &pSid)) {
        sid = pSid;
        LocalFree(pSid);
    }
    CloseHandle(token);
    return sid;
}

class LogFileTest : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so no test finds the files of another.
    test::CSandbox m_sandbox;
};

TEST_F(LogFileTest, DefaultPathIsInTheUsersLocalApplicationData)
{
    const char* localAppData = std::getenv("LOCALAPPDATA");
    ASSERT_TRUE(localAppData && *localAppData);
    EXPECT_EQ(CLogFile::DefaultPath(), std::string(localAppData) + "\\Orvanta\\OVTHotlist.log");
}

TEST_F(LogFileTest, MissingFoldersAreMadeAndOnlyTheUserMayOpenTheFile)
{
    const std::string path = m_sandbox.Path("state") + "\\Orvanta\\OVTHotlist.log";
    {
        // The inner block destroys the log before the file is read back.
        CLogFile log(path);
        log.Write("line");
    }
    EXPECT_EQ(test::CSandbox::ReadFile(path), "line\n");
    // The system's own account may open every file anyway.
    const std::set<std::string> allowed{CurrentUserSid(), "S-1-5-18"};
    // Anyone else on the list, such as a group inherited from a parent folder, is reported by SID.
    // The folder gets the same check below, since it was made along with the file.
    for (const std::string& grantee : Grantees(path))
        EXPECT_TRUE(allowed.contains(grantee)) << grantee << " may open the log file";
    for (const std::string& grantee : Grantees(m_sandbox.Path("state") + "\\Orvanta"))
        EXPECT_TRUE(allowed.contains(grantee)) << grantee << " may open the log folder";
}

TEST_F(LogFileTest, ALinkOrFolderInThePlaceOfTheFileIsNotWritten)
{
    m_sandbox.MakeFolder("folder.log");
    CLogFile folder(m_sandbox.Path("folder.log"));
    folder.Write("line");
    EXPECT_TRUE(fs::is_directory(m_sandbox.Path("folder.log")));

    // Never created, so the link leads nowhere: a write that followed it would make this file, and
    // its absence at the end shows that none did.
    const std::string target = m_sandbox.Path("elsewhere.txt");
    const std::string link = m_sandbox.Path("linked.log");
    // Windows may refuse links to an ordinary user even with this flag. The test then counts as
    // skipped, after the folder half has already run.
    if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here: " << GetLastError();
    CLogFile linked(link);
    linked.Write("line");
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
} // namespace ovt
