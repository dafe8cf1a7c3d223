// The launcher's resources, read back from the built program as Explorer and the loader read them:
// its icon at the sizes a desktop shows, its version information and its application manifest.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt {
namespace {

using testing::HasSubstr;

const std::wstring kLauncher = platform::Widen(OVT_LAUNCHER_EXE);

/** The launcher loaded as a data file: its resources can be read, none of its code runs. */
class LauncherResourcesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_hModule = LoadLibraryExW(kLauncher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_hModule, nullptr) << "error " << GetLastError();
    }
    void TearDown() override
    {
        if (m_hModule)
            FreeLibrary(m_hModule);
    }

    /** The bytes of resource 1 of a type such as RT_MANIFEST; empty when there is none. The system's
     *  types are numbers, whether the headers give them to the narrow or the wide functions. */
    std::string Resource(const void* type) const
    {
        const HRSRC found =
            FindResourceW(m_hModule, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(reinterpret_cast<ULONG_PTR>(type)));
        const HGLOBAL loaded = found ? LoadResource(m_hModule, found) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        return data ? std::string(static_cast<const char*>(data), SizeofResource(m_hModule, found)) : std::string();
    }

    HMODULE m_hModule = nullptr;
};

/** The image sizes an icon group lists: entries of 14 bytes after a header of 6, a width of 0
 *  standing for 256. */
std::set<int> IconGroupSizes(const std::string& group)
{
    std::set<int> sizes;
    constexpr std::size_t kHeader = 6, kEntry = 14;
    for (std::size_t at = kHeader; at + kEntry <= group.size(); at += kEntry) {
        const int width = static_cast<unsigned char>(group[at]);
        sizes.insert(width == 0 ? 256 : width);
    }
    return sizes;
}

TEST_F(LauncherResourcesTest, TheIconHasAnImageForEverySizeADesktopShows)
{
    const std::set<int> sizes{16, 24, 32, 48, 256};
    EXPECT_EQ(IconGroupSizes(Resource(RT_GROUP_ICON)), sizes);
    for (const int size : sizes) {
        SCOPED_TRACE(size);
        const auto icon = static_cast<HICON>(LoadImageW(m_hModule, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << "error " << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        EXPECT_NE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

/** The launcher's version information, as Explorer reads it from the file. */
class CVersionInfo
{
public:
    CVersionInfo()
    {
        const DWORD size = GetFileVersionInfoSizeW(kLauncher.c_str(), nullptr);
        m_data.resize(size);
        m_bRead = size && GetFileVersionInfoW(kLauncher.c_str(), 0, size, m_data.data());
    }

    bool IsRead() const { return m_bRead; }

    /** A text of the first language the file lists; "<missing>" when there is none. */
    std::string Text(const std::string& name)
    {
        struct SLanguage
        {
            WORD wLanguage;
            WORD wCodePage;
        }* pLanguage = nullptr;
        UINT size = 0;
        if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pLanguage),
                            &size) ||
            size < sizeof *pLanguage)
            return "<missing>";
        char block[32];
        std::snprintf(block, sizeof block, "%04X%04X", pLanguage->wLanguage, pLanguage->wCodePage);
        const std::wstring path = platform::Widen("\\StringFileInfo\\" + std::string(block) + "\\" + name);
        wchar_t* pText = nullptr;
        if (!VerQueryValueW(m_data.data(), path.c_str(), reinterpret_cast<void**>(&pText), &size) || !size)
            return "<missing>";
        return platform::Narrow(pText);
    }

    /** The fixed file version, as "major.minor.patch.build". */
    std::string FileVersion()
    {
        VS_FIXEDFILEINFO* pInfo = nullptr;
        UINT size = 0;
        if (!VerQueryValueW(m_data.data(), L"\\", reinterpret_cast<void**>(&pInfo), &size) || size < sizeof *pInfo)
            return "<missing>";
        return std::to_string(HIWORD(pInfo->dwFileVersionMS)) + "." + std::to_string(LOWORD(pInfo->dwFileVersionMS)) +
               "." + std::to_string(HIWORD(pInfo->dwFileVersionLS)) + "." +
               std::to_string(LOWORD(pInfo->dwFileVersionLS));
    }

private:
    std::vector<char> m_data;
    bool m_bRead = false;
};

TEST_F(LauncherResourcesTest, VersionInformationNamesTheBrowserAndTheProjectVersion)
{
    CVersionInfo info;
    ASSERT_TRUE(info.IsRead()) << "error " << GetLastError();
    EXPECT_EQ(info.Text("FileDescription"), "Orvanta");
    EXPECT_EQ(info.Text("ProductName"), "Orvanta");
    EXPECT_EQ(info.Text("FileVersion"), OVT_PROJECT_VERSION);
    EXPECT_EQ(info.Text("ProductVersion"), OVT_PROJECT_VERSION);
    EXPECT_EQ(info.Text("OriginalFilename"), "ovtx.exe");
    EXPECT_EQ(info.FileVersion(), OVT_PROJECT_VERSION ".0");
}

TEST_F(LauncherResourcesTest, TheManifestAsksForUtf8TheUsersRightsAndTheCurrentControls)
{
    const std::string manifest = Resource(RT_MANIFEST);
    for (const char* part : {
             R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
             R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             R"(>PerMonitorV2, PerMonitor</dpiAwareness>)",
             R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
         })
        EXPECT_THAT(manifest, HasSubstr(part));
}

} // namespace
} // namespace ovt
