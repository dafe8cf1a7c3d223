// The settings both programs share, through the agent's record, the launcher's view and the store
// beneath them. The store is a file on Linux ($XDG_CONFIG_HOME/<key name>/OVTHotlist.conf) and the
// registry on Windows (HKEY_CURRENT_USER\Software\<key name>\OVTHotlist\Params); the tests that look
// past the store's interface see each one as it is.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <atomic>
#include <cstring>
#else
#include <sys/stat.h>

#include <QSettings>
#endif

#include <gtest/gtest.h>

#include "platform/DataProtection.h"
#include "platform/FileOps.h"
#include "platform/Log.h"
#include "shared/AgentSettings.h"
#include "shared/LauncherSettings.h"
#include "shared/OvtIni.h"
#include "shared/Paths.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "tests/support/Sandbox.h"
#ifdef _WIN32
#include "platform/win32/WinApi.h"
#include "tests/support/win32/ReadOnlyKey.h"
#endif

namespace ovt {
namespace {

/** The lines logged while it lives, as "category: text". */
class CLogLines
{
public:
    // The log sink is a plain function without an object, so the lines and the replaced sink are
    // static. Two of these alive at once would share the lines, and the second would overwrite the
    // sink that the first has to put back.
    CLogLines() { s_previous = SetLogSink(&Keep); }
    ~CLogLines()
    {
        // The old sink returns before the lines are cleared. In the other order a line logged in
        // between would stay behind for the next instance.
        SetLogSink(s_previous);
        const std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    std::vector<std::string> Take()
    {
        const std::lock_guard lock(s_mutex);
        // Hands the lines over and leaves the list empty, so each call gives what was logged since
        // the one before.
        return std::exchange(s_lines, {});
    }

private:
    static void Keep(ELogLevel, const char* category, std::string_view text)
    {
        // Lines may be logged from several threads, and the text is a view, so it is copied under
        // the lock.
        const std::lock_guard lock(s_mutex);
        s_lines.push_back(std::string(category) + ": " + std::string(text));
    }

    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
    static inline LogSink s_previous = nullptr;
};

#ifdef _WIN32
/**
 * The registry: every test works under a key name of its own, so tests of the same Wine session
 * never meet, and removes it after.
 */
class SystemStoreTest : public testing::Test
{
protected:
    // The process id separates test programs that run side by side, the counter the tests within
    // one program: process 1234 gets "OrvantaTest-1234-0", then "OrvantaTest-1234-1".
    SystemStoreTest()
        : m_strKeyName("OrvantaTest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_nextTest++))
    {}
    ~SystemStoreTest() override
    {
        // The result is ignored, because a test may have removed the key itself or made none.
        RegDeleteTreeA(HKEY_CURRENT_USER, SoftwareKey().c_str());
        if (!m_ovtIni.empty())
            std::filesystem::remove(m_ovtIni);
    }

    // The three keys are nested: the key name holds the profile and the profile holds Params,
    // where the values are. The delete test checks each level.
    std::string SoftwareKey() const { return "Software\\" + m_strKeyName; }
    std::string ProfileKey() const { return SoftwareKey() + "\\" + kProfileName; }
    std::string ParamsKey() const { return ProfileKey() + "\\Params"; }

    static bool KeyExists(const std::string& path)
    {
        HKEY key = nullptr;
        // Any failure to open the key counts as absent, not just a missing key.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    static void MakeKey(const std::string& path)
    {
        HKEY made = nullptr;
        // A failed ASSERT returns from this helper and not from the test that called it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &made, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(made);
    }

    /** Sets a value of Params behind the store's back. */
    void PutRaw(const char* name, DWORD type, const std::string& bytes) const
    {
        // The bytes go in as given, so a caller that wants a proper REG_SZ brings the closing zero
        // along, as std::string("5", 2) does. A wrong size or type is accepted too, which the
        // tests of unreadable values use.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, type, bytes.data(),
                                  static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    /** The registry type and bytes of a value of Params; REG_NONE when it is missing. */
    std::pair<DWORD, std::string> GetRaw(const char* name) const
    {
        DWORD type = REG_NONE;
        DWORD size = 0;
        // The first call asks for the type and size, the second fetches the bytes. RRF_NOEXPAND
        // keeps a REG_EXPAND_SZ value as stored instead of replacing its variables.
        if (RegGetValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                         &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::string bytes(size, '\0');
        RegGetValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(),
                     &size);
        // The first call may report more room than the second one fills, so the text is cut to
        // what was written.
        bytes.resize(size);
        return {type, bytes};
    }

    // The bytes as they lie in memory, lowest first on Windows: Dword(5) is 05 00 00 00, and
    // Dword(5) + Dword(0) makes the eight bytes of a REG_QWORD.
    static std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

    // The store as the system keeps it, for the tests both systems share.

    std::string StorePath() const { return "HKEY_CURRENT_USER\\" + ParamsKey(); }
    // Looks at the outermost key, so even an empty key left by a reader would be noticed.
    bool StoreExists() const { return KeyExists(SoftwareKey()); }
    /** Every byte of every value the store holds. */
    std::string StoredBytes() const
    {
        HKEY params = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, ParamsKey().c_str(), 0, KEY_READ, &params) != ERROR_SUCCESS)
            return {};
        std::string bytes;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // The call replaces this with the length of the name it found, so it is set to the
            // full buffer again for each value.
            DWORD nameLength = sizeof name;
            if (RegEnumValueA(params, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            bytes += GetRaw(name).second;
        }
        RegCloseKey(params);
        return bytes;
    }
    // Goes by the registry type alone; whether the bytes can be opened is checked where a test
    // reads the value back.
    bool IsStoredSealed(const char* name) const { return GetRaw(name).first == REG_BINARY; }
    /** A text value set by hand. */
    void PutText(const char* name, const std::string& text) const { PutRaw(name, REG_SZ, text + '\0'); }
    /** Something of the user's own beside the values: another key below the profile. */
    void PutBesideTheValues() const { MakeKey(ProfileKey() + "\\Other"); }
    bool IsBesideTheValuesKept() const { return KeyExists(ProfileKey() + "\\Other"); }
    /** Something of the user's own beside the profile: another profile below the key name. */
    void PutBesideTheProfile() const { MakeKey(SoftwareKey() + "\\OtherProfile"); }
    bool IsBesideTheProfileKept() const { return KeyExists(SoftwareKey() + "\\OtherProfile"); }
    bool ProfileExists() const { return KeyExists(ProfileKey()); }
    bool KeyNameExists() const { return KeyExists(SoftwareKey()); }
    void ClearAll() const { RegDeleteTreeA(HKEY_CURRENT_USER, SoftwareKey().c_str()); }

    /** Writes the browser's ovt.ini where the programs look for it, the Windows folder (shared by
     *  the tests of the Wine session, which take turns with it); removed after the test. */
    void WriteOvtIni(const std::string& bytes)
    {
        wchar_t folder[MAX_PATH] = {};
        GetWindowsDirectoryW(folder, MAX_PATH);
        // Stored in the member so that the destructor can remove the file.
        m_ovtIni = std::filesystem::path(folder) / kOvtIniName;
        std::ofstream(m_ovtIni, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string m_strKeyName;
    // Atomic and shared by all tests of the program, so no two of them get the same number.
    static inline std::atomic<int> s_nextTest{0};
    test::CSandbox m_sandbox;
    std::filesystem::path m_ovtIni;
};
#else
/** The settings file in the test's own sandbox, under the key name the programs use. */
class SystemStoreTest : public testing::Test
{
protected:
    // The store file is <config home>/Orvanta/OVTHotlist.conf; deleting the settings may remove
    // the file and then this folder.
    std::string KeyFolder() const { return m_sandbox.ConfigHome() + "/" + m_strKeyName; }
    std::string StoreFile() const { return KeyFolder() + "/" + kProfileName + ".conf"; }
    // A missing file reads as empty text, so a search in it finds nothing. Checks that something
    // is absent therefore mean little unless the file is known to exist.
    std::string StoreText() const { return test::CSandbox::ReadFile(StoreFile()).value_or(""); }
    // Reads through Qt and not through the store's own parser, so an error shared by the store's
    // reading and writing would still show.
    QVariant Stored(const char* name) const
    {
        return QSettings(QString::fromStdString(StoreFile()), QSettings::IniFormat).value(QString("Params/") + name);
    }
    void WriteStore(const std::string& params) const { WriteFile(StoreFile(), "[Params]\n" + params); }
    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the content is in the
        // file when the helper returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // The store as the system keeps it, for the tests both systems share.

    std::string StorePath() const { return StoreFile(); }
    bool StoreExists() const { return std::filesystem::exists(StoreFile()); }
    std::string StoredBytes() const { return StoreText(); }
    // Qt turns the @ByteArray(...) form into a QByteArray and a plain line into a string, and the
    // sealed password is stored in the former.
    bool IsStoredSealed(const char* name) const { return Stored(name).typeId() == QMetaType::QByteArray; }
    /** A text value written by hand. */
    void PutText(const char* name, const std::string& text) const { WriteStore(std::string(name) + "=" + text + "\n"); }
    /** Something of the user's own beside the values: another group in the file. */
    void PutBesideTheValues() const { WriteFile(StoreFile(), "[Other]\nKeep=1\n" + StoreText()); }
    bool IsBesideTheValuesKept() const
    {
        // An absent group gives 0 here, so the check fails when the save or the delete dropped it.
        return QSettings(QString::fromStdString(StoreFile()), QSettings::IniFormat).value("Other/Keep").toInt() == 1;
    }
    /** Something of the user's own beside the profile: another file in the key name's folder. */
    void PutBesideTheProfile() const { WriteFile(KeyFolder() + "/Other.conf", "x"); }
    bool IsBesideTheProfileKept() const { return std::filesystem::exists(KeyFolder() + "/Other.conf"); }
    bool ProfileExists() const { return std::filesystem::exists(StoreFile()); }
    bool KeyNameExists() const { return std::filesystem::exists(KeyFolder()); }
    void ClearAll() const { std::filesystem::remove_all(KeyFolder()); }
    /** Writes the browser's ovt.ini where the programs look for it first. */
    void WriteOvtIni(const std::string& bytes) const { m_sandbox.WriteFile("home/.config/ovt.ini", bytes); }

    test::CSandbox m_sandbox;
    // The sandbox keeps every test's store apart: the programs' own key name serves.
    const std::string m_strKeyName = "Orvanta";
};

/** The names in a folder; shows leftover temporary and lock files. */
std::vector<std::string> NamesIn(const std::string& folder)
{
    // A folder is listed in no fixed order. The callers expect one name at most; a longer
    // expectation would need sorting first.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}
#endif

/** The fixture's store and records, under the test's key name. */
class SettingsTest : public SystemStoreTest
{
protected:
    // Each call makes a new store, so a check made through it sees what was really stored and not
    // what an earlier object still holds.
    CSettingsStore Store(CSettingsStore::EUnreadable unreadable = CSettingsStore::EUnreadable::Logged) const
    {
        return CSettingsStore(m_strKeyName, kProfileName, unreadable);
    }
    // The record is tied to the test's key name but not loaded: until LoadSettings it holds the
    // built-in defaults.
    CAgentSettings Agent() const
    {
        CAgentSettings agent;
        agent.SetRegistryKey(m_strKeyName);
        return agent;
    }
    CLauncherSettings Launcher() const
    {
        // As with the agent's record, nothing is read until ReadSettings.
        CLauncherSettings launcher;
        launcher.SetRegistryProfile(m_strKeyName, kProfileName);
        return launcher;
    }
    /** A value as the store gives it to a reader, "<missing>" when it has none of that type. */
    std::string StoredText(const char* name) const { return Store().ReadString(name, "<missing>"); }
    std::int32_t StoredNumber(const char* name) const { return Store().ReadNumber(name, INT32_MIN + 1); }
};

TEST_F(SettingsTest, FirstStartStoresEveryDefaultButLastDownloadFile)
{
    CAgentSettings settings = Agent();
    // The store is empty, so loading leaves the defaults in place and the save has all of them to
    // write.
    settings.LoadSettings();
    settings.SaveSettings();

    EXPECT_EQ(StoredText("Server"), kDefaultUpdateServer);
    EXPECT_EQ(StoredText("User"), "");
    EXPECT_EQ(StoredText("PathToFile"), "/update/");
    struct
    {
        const char* name;
        std::int32_t value;
    } const numbers[] = {
        {"PassiveFTP", 0},         {"UpdateChoice", 0}, {"UpdateInterval", 7}, {"EnableAutoUpdate", 1},
        {"AskForConfirmation", 1}, {"PollTimer", 1000}, {"LastUpdateTime", 0},
    };
    for (const auto& number : numbers)
        EXPECT_EQ(StoredNumber(number.name), number.value) << number.name;

    // The installation folder is not a fixed default but the running program's own folder, with
    // its closing separator.
    EXPECT_EQ(StoredText("InstallDir"), settings.GetAgentDirPath(""));
    EXPECT_EQ(StoredText("LastDownloadFile"), "<missing>");
    // Even an empty password is sealed. The second check tells that stored empty text from a
    // missing value, which would read as "<missing>".
    EXPECT_TRUE(IsStoredSealed("Pass"));
    EXPECT_EQ(Store().ReadProtected("Pass", "<missing>"), "");
}

TEST_F(SettingsTest, StoredValuesComeBack)
{
    CAgentSettings saved = Agent();
    saved.m_strServer = "ftp.example.net:2121";
    saved.m_strUser = "reader";
    // Holds an equals sign, a semicolon and quotes, which a settings file could mistake for its
    // own syntax. The path below does the same with a comma and a blank.
    saved.m_strPassword = "s3cr=t;\"x\"";
    saved.m_bPassiveFTP = 1;
    saved.m_strPathToFile = "/pub/up, date/";
    // Values outside what a user would choose, such as -1, -5 and INT32_MIN, have to return
    // unchanged: loading does not clamp them.
    saved.m_nUpdateChoice = -1;
    saved.m_nUpdateInterval = 120;
    saved.m_bEnableAutoUpdate = 0;
    saved.m_bAskForConfirmation = 0;
    saved.m_nPollTimer = -5;
    saved.m_nLastUpdateTime = INT32_MIN;
    saved.SaveSettings();

    // A new record starts from the defaults, so the values compared below can have come from the
    // store alone.
    CAgentSettings loaded = Agent();
    loaded.LoadSettings();
    EXPECT_EQ(loaded.m_strServer, saved.m_strServer);
    EXPECT_EQ(loaded.m_strUser, saved.m_strUser);
    EXPECT_EQ(loaded.m_strPassword, saved.m_strPassword);
    EXPECT_EQ(loaded.m_bPassiveFTP, 1);
    EXPECT_EQ(loaded.m_strPathToFile, saved.m_strPathToFile);
    EXPECT_EQ(loaded.m_nUpdateChoice, -1);
    EXPECT_EQ(loaded.m_nUpdateInterval, 120);
    EXPECT_EQ(loaded.m_bEnableAutoUpdate, 0);
    EXPECT_EQ(loaded.m_bAskForConfirmation, 0);
    EXPECT_EQ(loaded.m_nPollTimer, -5);
    EXPECT_EQ(loaded.m_nLastUpdateTime, INT32_MIN);
    // The search uses the part of the password before its first special character, which would
    // show up even if the rest were written as escapes.
    EXPECT_EQ(StoredBytes().find("s3cr"), std::string::npos) << "password stored in clear";
}

TEST_F(SettingsTest, StoreValuesOfEveryKindComeBack)
{
    const std::string longText(1000, 'x');
    {
        // The block ends the writing store before a second one reads, so nothing is answered from
        // the writer's memory.
        CSettingsStore store = Store();
        EXPECT_EQ(store.FilePath(), StorePath());
        store.WriteNumber("Min", INT32_MIN);
        store.WriteNumber("Max", INT32_MAX);
        store.WriteNumber("Minus", -1);
        store.WriteNumber("Zero", 0);
        store.WriteString("Server", "ftp.example.net:2121");
        store.WriteString("Path", "/pub/up, date/;\"x\"=\\");
        store.WriteString("Empty", "");
        store.WriteString("Long", longText);
        store.WriteProtected("Pass", "s3cr=t;\"x\"");
        store.WriteProtected("EmptyPass", "");
        EXPECT_TRUE(store.Flush());
    }

    const CSettingsStore store = Store();
    // The fallback 7 is none of the numbers stored above, so a value that silently fell back would
    // be noticed. The same goes for the text "default".
    EXPECT_EQ(store.ReadNumber("Min", 7), INT32_MIN);
    EXPECT_EQ(store.ReadNumber("Max", 7), INT32_MAX);
    EXPECT_EQ(store.ReadNumber("Minus", 7), -1);
    EXPECT_EQ(store.ReadNumber("Zero", 7), 0);
    EXPECT_EQ(store.ReadString("Server", "default"), "ftp.example.net:2121");
    EXPECT_EQ(store.ReadString("Path", "default"), "/pub/up, date/;\"x\"=\\");
    // An empty text is a value of its own and does not call up the fallback.
    EXPECT_EQ(store.ReadString("Empty", "default"), "");
    EXPECT_EQ(store.ReadString("Long", "default"), longText);
    EXPECT_EQ(store.ReadProtected("Pass", "default"), "s3cr=t;\"x\"");
    EXPECT_EQ(store.ReadProtected("EmptyPass", "default"), "");
    EXPECT_EQ(store.ReadNumber("Missing", 7), 7);
    EXPECT_EQ(store.ReadString("Missing", "default"), "default");
    EXPECT_EQ(store.ReadProtected("Missing", "default"), "default");
    EXPECT_TRUE(IsStoredSealed("Pass"));
    EXPECT_EQ(StoredBytes().find("s3cr"), std::string::npos) << "password stored in clear";
}

TEST_F(SettingsTest, ReadingCreatesNothing)
{
    const CSettingsStore store = Store();
    EXPECT_EQ(store.ReadNumber("Interval", 7), 7);
    EXPECT_EQ(store.ReadString("Server", "default"), "default");
    // Asked after both reads, since a store that made its file or key when opened or read would
    // show here.
    EXPECT_FALSE(StoreExists());
}

TEST_F(SettingsTest, RecordDownloadWritesPathAndTime)
{
    CAgentSettings settings = Agent();
    // Taken before the call, so the recorded time cannot lie below it unless the clock is set
    // back. The exact second is left open.
    const std::int64_t before = std::time(nullptr);
    EXPECT_TRUE(settings.RecordDownload("/home/u/orvanta/OVTHotlist/021001-update.exe"));
    EXPECT_EQ(settings.m_strLastDownloadFile, "/home/u/orvanta/OVTHotlist/021001-update.exe");
    EXPECT_GE(settings.m_nLastUpdateTime, before);
    // No SaveSettings was called: RecordDownload has to store both values by itself.
    EXPECT_EQ(StoredText("LastDownloadFile"), settings.m_strLastDownloadFile);
    EXPECT_EQ(Store().ReadNumber64("LastUpdateTime", 0), settings.m_nLastUpdateTime);

    // The launcher reads the same two values through a class of its own, so their names and forms
    // have to agree in both programs.
    CLauncherSettings launcher = Launcher();
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_strLastDownloadFile, settings.m_strLastDownloadFile);
    EXPECT_EQ(launcher.m_nLastUpdateTime, settings.m_nLastUpdateTime);
}

TEST_F(SettingsTest, LastUpdateTimeKeepsAll64BitsAndThe32BitFormWhereItFits)
{
    const std::int64_t now = std::time(nullptr);
    // The cases lie on both sides of each limit. Cut to 32 bits, the time 4294967297 would become
    // 1, which the read-back would show.
    struct
    {
        const char* description;
        std::int64_t nTime;
    } const cases[] = {
        {"never", 0},
        {"now", now},
        {"beyond 32 bits", (std::int64_t{1} << 32) + 1},
        {"in 2100", 4'102'444'800},
        {"the last second of 32 bits", INT32_MAX},
        {"the first second past 32 bits", std::int64_t{INT32_MAX} + 1},
        {"a second before 1970", -1},
        {"the first second of 32 bits", INT32_MIN},
        {"before 32 bits", std::int64_t{INT32_MIN} - 1},
        {"the far past", INT64_MIN},
        {"the far future", INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The store is not cleared between cases, so a long value also replaces a short one and
        // the other way round, as when INT32_MAX follows the time in 2100.
        CAgentSettings saved = Agent();
        saved.m_nLastUpdateTime = c.nTime;
        saved.SaveSettings();

        CAgentSettings loaded = Agent();
        loaded.LoadSettings();
        EXPECT_EQ(loaded.m_nLastUpdateTime, c.nTime);
        CLauncherSettings launcher = Launcher();
        launcher.ReadSettings();
        EXPECT_EQ(launcher.m_nLastUpdateTime, c.nTime);

        // A time within 32 bits stays in the form every reader of 32-bit numbers reads.
        const bool bFits = c.nTime >= INT32_MIN && c.nTime <= INT32_MAX;
        // A time beyond 32 bits must not reach a 32-bit reader in cut form: ReadNumber refuses it
        // and the fallback INT32_MIN + 1 comes back.
        EXPECT_EQ(StoredNumber(kLastUpdateTimeValue), bFits ? c.nTime : INT32_MIN + 1);
#ifdef _WIN32
        // The registry type follows the size of the number, so the value changes its type when a
        // time crosses the limit.
        const auto [type, bytes] = GetRaw(kLastUpdateTimeValue);
        EXPECT_EQ(type, DWORD{bFits ? REG_DWORD : REG_QWORD});
        EXPECT_EQ(bytes.size(), bFits ? 4u : 8u);
#else
        // The line breaks on both sides make this match a whole line, so -1 is not found at the
        // start of a longer number.
        EXPECT_NE(StoreText().find("\nLastUpdateTime=" + std::to_string(c.nTime) + "\n"), std::string::npos)
            << StoreText();
#endif
    }
}

TEST_F(SettingsTest, LauncherSeesItsOwnDefaultsInAnEmptyStore)
{
    // The launcher's defaults differ from the agent's: an interval of 1 and not 7, and automatic
    // update and confirmation off and not on. Until the agent has saved once, the two programs see
    // different settings.
    CLauncherSettings launcher = Launcher();
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_nUpdateChoice, 0);
    EXPECT_EQ(launcher.m_nUpdateInterval, 1);
    EXPECT_EQ(launcher.m_bEnableAutoUpdate, 0);
    EXPECT_EQ(launcher.m_bAskForConfirmation, 0);
    EXPECT_EQ(launcher.m_strLastDownloadFile, "");
    EXPECT_EQ(launcher.m_nLastUpdateTime, 0);
    EXPECT_EQ(launcher.m_strInstallDir, "");
    EXPECT_FALSE(StoreExists()) << "the launcher never writes the store";
}

TEST_F(SettingsTest, LauncherReadsWhatTheAgentSaved)
{
    CAgentSettings agent = Agent();
    // Loading an empty store gives the agent's defaults, and the save writes them along with the
    // two changes. That is why the launcher later reads 1 for automatic update and confirmation,
    // where its own default is 0.
    agent.LoadSettings();
    agent.m_nUpdateChoice = 1;
    agent.m_nUpdateInterval = 14;
    agent.SaveSettings();

    CLauncherSettings launcher = Launcher();
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_nUpdateChoice, 1);
    EXPECT_EQ(launcher.m_nUpdateInterval, 14);
    EXPECT_EQ(launcher.m_bEnableAutoUpdate, 1);
    EXPECT_EQ(launcher.m_bAskForConfirmation, 1);
    EXPECT_EQ(launcher.m_strInstallDir, agent.GetAgentDirPath(""));
}

TEST_F(SettingsTest, TwoStoresKeepEachOthersChanges)
{
    // Comes before the stores are made, because on Linux this helper rewrites the whole file.
    PutText("Server", "by-hand");
    // Both stores exist before either writes. The second must therefore add its change to what is
    // stored at its flush; writing back the state it was opened with would lose the first one's
    // "User".
    CSettingsStore first = Store();
    CSettingsStore second = Store();
    first.WriteString("User", "first");
    second.WriteNumber("PollTimer", 2);
    EXPECT_TRUE(first.Flush());
    EXPECT_TRUE(second.Flush());

    EXPECT_EQ(StoredText("Server"), "by-hand");
    EXPECT_EQ(StoredText("User"), "first");
    // The hand-set server, the first store's text and the second one's number must all be there
    // after both flushes.
    EXPECT_EQ(StoredNumber("PollTimer"), 2);
}

// Writers at the same time change the store in turn: each one's values survive the others' writes.
TEST_F(SettingsTest, WritersAtTheSameTimeLoseNoValue)
{
    // Four threads with 25 writes each make 100 separate changes to one store, each through a
    // store object of its own.
    constexpr int kWriters = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> writers;
    // The thread number is captured by value, since the loop variable changes while the threads
    // run. No Flush is called: a temporary store must have written its value by the time it is
    // destroyed.
    for (int writer = 0; writer < kWriters; ++writer)
        writers.emplace_back([this, writer] {
            const std::string name = "Writer" + std::to_string(writer);
            for (int write = 1; write <= kWrites; ++write)
                Store().WriteNumber(name.c_str(), write);
        });
    // All threads are joined before the first read, so the values compared are the final ones.
    for (std::thread& writer : writers)
        writer.join();

    // Each writer has a name of its own and writes it in rising order, so the last value must be
    // 25. A smaller or missing one means that another writer put back an older state.
    for (int writer = 0; writer < kWriters; ++writer)
        EXPECT_EQ(StoredNumber(("Writer" + std::to_string(writer)).c_str()), kWrites) << writer;
#ifndef _WIN32
    // Neither a lock file nor a temporary file may remain once the last writer is done.
    EXPECT_EQ(NamesIn(KeyFolder()), std::vector<std::string>{"OVTHotlist.conf"});
#endif
}

TEST_F(SettingsTest, DeleteRemovesTheValuesThenEveryPlaceLeftEmpty)
{
    struct SCase
    {
        const char* what;
        std::function<void()> put; ///< puts something of the user's own there; empty: nothing
        std::function<bool()> isKept;
        bool bProfileStays;
        bool bKeyNameStays;
    };
    // Deletion works from the inside out and stops at the first place that still holds something.
    // Another entry beside the values keeps the profile and so the key name above it; another
    // profile keeps the key name while this profile goes.
    const SCase cases[] = {
        {"nothing else there", {}, {}, false, false},
        {"something beside the values", [this] { PutBesideTheValues(); }, [this] { return IsBesideTheValuesKept(); },
         true, true},
        {"something beside the profile", [this] { PutBesideTheProfile(); }, [this] { return IsBesideTheProfileKept(); },
         false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CAgentSettings agent = Agent();
        // Saved without loading first, which stores the defaults and so gives every case something
        // to delete.
        agent.SaveSettings();
        // An empty std::function throws when called, so the case with nothing to add is skipped
        // here and again at isKept.
        if (c.put)
            c.put();

        agent.DeleteSettings();

        EXPECT_EQ(StoredText("Server"), "<missing>");
        // On Linux the profile is the settings file and the key name its folder, on Windows both
        // are registry keys; the same expectations hold for either.
        EXPECT_EQ(ProfileExists(), c.bProfileStays);
        EXPECT_EQ(KeyNameExists(), c.bKeyNameStays);
        if (c.isKept) {
            EXPECT_TRUE(c.isKept());
        }
        // What the user's own entries kept alive is removed now, as the next case must begin with
        // nothing there.
        ClearAll();
    }
    Agent().DeleteSettings(); // nothing there: harmless
    EXPECT_FALSE(KeyNameExists());
}

// Texts beyond any one code page, as the browser's folders and the agent's settings may hold them.
struct SUnicodeText
{
    const char* description;
    std::string utf8;
    std::u16string utf16;
    std::optional<std::string> cp1252; ///< where code page 1252 holds the text
};

// The Cyrillic text has no form in code page 1252 and so is not tried in that encoding. The empty
// text checks that a folder name may end right after the dash.
const SUnicodeText kUnicodeTexts[] = {
    {"Cyrillic", "Документ", u"Документ", std::nullopt},
    {"e with diaeresis and a dash", "Zoë – x", u"Zoë – x", "Zo\xEB \x96 x"},
    {"spaces and an apostrophe", "My Orvanta's Files", u"My Orvanta's Files", "My Orvanta's Files"},
    {"empty", "", u"", ""},
};

/** How the browser's installer may have written ovt.ini. */
enum class EIniEncoding
{
    Utf8,
    Utf8WithMark,
    Utf16WithMark, ///< little-endian
    CodePage1252,
};

/** ovt.ini with MAINDIR "<base>browser-<text>" and ORVANTA DIRECTORY "<base>user-<text>" in the
 *  encoding; base is ASCII. */
std::string OvtIniBytes(const std::string& base, const SUnicodeText& text, EIniEncoding encoding)
{
    // Both texts are ASCII as long as base is, so the same characters serve in every encoding and
    // just the text from the table differs.
    const std::string main = "[INSTALL]\r\nMAINDIR=" + base + "browser-";
    const std::string user = "\r\n[USER PREFS]\r\nORVANTA DIRECTORY=" + base + "user-";
    switch (encoding) {
    case EIniEncoding::Utf8:
        return main + text.utf8 + user + text.utf8 + "\r\n";
    case EIniEncoding::Utf8WithMark:
        return "\xEF\xBB\xBF" + main + text.utf8 + user + text.utf8 + "\r\n";
    case EIniEncoding::CodePage1252:
        // value() throws when the text has no form in this code page, so a caller has to skip such
        // a text, as the test below does.
        return main + text.cp1252.value() + user + text.cp1252.value() + "\r\n";
    case EIniEncoding::Utf16WithMark:
        break;
    }
    // Copying char by char into 16-bit units is right for ASCII alone; other bytes would have to
    // be decoded first.
    const std::u16string wide = std::u16string(main.begin(), main.end()) + text.utf16 +
                                std::u16string(user.begin(), user.end()) + text.utf16 + u"\r\n";
    // The byte order mark, followed by every unit with its low byte first: 'M', 0x004D, becomes 4D
    // 00.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::filesystem::path Utf8Path(const std::string& path)
{
    // A path made from a plain std::string is read in the system's code page on Windows. Going
    // through u8string names the bytes as UTF-8; on Linux they pass through unchanged, even when
    // they are no valid UTF-8.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

TEST_F(SettingsTest, TextsBeyondOneCodePageComeBackFromTheStoreAndOvtIni)
{
    // Joining with an empty name adds the closing separator, so the folder names can be appended
    // to base directly.
    const std::string base = JoinPath(m_sandbox.Path("ini"), "");
    // OvtIniBytes relies on this, so a sandbox below a folder with other characters ends the test
    // here instead of giving a misleading failure later.
    ASSERT_TRUE(std::ranges::all_of(base, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << base;
    m_sandbox.WriteFile("source", "an installer");
    for (const SUnicodeText& text : kUnicodeTexts) {
        SCOPED_TRACE(text.description);
        CSettingsStore store = Store();
        store.WriteString(kInstallDirValue, text.utf8);
        ASSERT_TRUE(store.Flush());
        // The store is checked once for each text, apart from the encodings, which concern the ini
        // file alone.
        EXPECT_EQ(StoredText(kInstallDirValue), text.utf8);

        for (const EIniEncoding encoding : {EIniEncoding::Utf8, EIniEncoding::Utf8WithMark, EIniEncoding::Utf16WithMark,
                                            EIniEncoding::CodePage1252}) {
            if (encoding == EIniEncoding::CodePage1252 && !text.cp1252)
                continue;
            SCOPED_TRACE(static_cast<int>(encoding));
            WriteOvtIni(OvtIniBytes(base, text, encoding));
#ifdef _WIN32
            const std::string decoded = text.utf8;
#else
            // Linux has no system code page: bytes that are no UTF-8 stay as they are.
            const std::string decoded = encoding == EIniEncoding::CodePage1252 ? *text.cp1252 : text.utf8;
#endif
            // Made anew in each round, after the file is written, because the folders are read
            // when the settings are loaded.
            CAgentSettings agent = Agent();
            agent.LoadSettings();
            EXPECT_EQ(agent.m_strMainDir, base + "browser-" + decoded);
            EXPECT_EQ(agent.m_strOrvantaDirectory, base + "user-" + decoded);
            // The launcher is compared in the main folder alone, the one of the two that it is
            // shown to read here.
            CLauncherSettings launcher = Launcher();
            launcher.ReadSettings();
            EXPECT_EQ(launcher.m_strMainDir, base + "browser-" + decoded);

            // The download lands in the user's folder of that name.
            const std::string downloads = JoinPath(base + "user-" + decoded, "OVTHotlist");
            // Nothing else in the test makes the folder, and the copy below needs it to exist.
            std::filesystem::create_directories(Utf8Path(downloads));
            const std::string download = agent.GetDownloadPath("020813-update.exe");
            EXPECT_EQ(download, JoinPath(downloads, "020813-update.exe"));
            EXPECT_TRUE(platform::CopyFileExclusive(m_sandbox.Path("source"), download));
            // Asks the file system by a path built apart from the download's, so a file that
            // landed under a wrongly decoded name would not count.
            EXPECT_TRUE(std::filesystem::exists(Utf8Path(downloads) / "020813-update.exe"));
            // Several encodings decode to the same folder names, so without this the next round
            // would find this round's download already in place.
            std::filesystem::remove_all(Utf8Path(base));
        }
    }
}

#ifdef _WIN32
TEST_F(SettingsTest, ValuesHaveTheirRegistryTypes)
{
    CSettingsStore store = Store();
    store.WriteNumber("Minus", -1);
    store.WriteString("Server", "ftp.example.net:2121");
    store.WriteProtected("Pass", "s3cr=t;\"x\"");
    EXPECT_TRUE(store.Flush());

    EXPECT_EQ(GetRaw("Minus"), std::make_pair(DWORD{REG_DWORD}, Dword(0xFFFFFFFF)));
    // The length 21 counts the 20 characters and the closing zero, which belongs to a stored
    // REG_SZ value.
    EXPECT_EQ(GetRaw("Server"), std::make_pair(DWORD{REG_SZ}, std::string("ftp.example.net:2121", 21)));
    const auto [passType, passBytes] = GetRaw("Pass");
    EXPECT_EQ(passType, DWORD{REG_BINARY});
    // The sealed bytes are judged by opening them; no fixed bytes are expected.
    EXPECT_EQ(platform::CDataProtection::Unprotect(passBytes), "s3cr=t;\"x\"");
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeReadAsMissingAndAreLoggedByName)
{
    // Sealed directly, without the store, to give the store one value that it can open among those
    // that it cannot.
    const std::string sealed = *platform::CDataProtection::Protect("sealed");
    PutRaw("NumberAsText", REG_SZ, std::string("5", 2));
    PutRaw("NumberAsQword", REG_QWORD, Dword(5) + Dword(0));
    PutRaw("NumberTooShort", REG_DWORD, "\x05");
    // Each warning is logged once per process: the 64-bit reads get values of their own.
    PutRaw("Number64AsText", REG_SZ, std::string("5", 2));
    PutRaw("Number64TooShort", REG_DWORD, "\x05");
    // Four bytes under a type that needs eight: the type alone is right, so the size has to be
    // checked as well.
    PutRaw("QwordTooShort", REG_QWORD, Dword(5));
    PutRaw("TextAsNumber", REG_DWORD, Dword(5));
    PutRaw("TextAsBinary", REG_BINARY, "text");
    PutRaw("TextToExpand", REG_EXPAND_SZ, std::string("%PATH%", 7));
    PutRaw("PassAsNumber", REG_DWORD, Dword(5));
    PutRaw("PassGarbage", REG_BINARY, "garbage that does not open");
    PutRaw("PassInClear", REG_SZ, std::string("hunter2", 8));
    PutRaw("PassSealed", REG_BINARY, sealed);
    struct SCase
    {
        const char* name;
        // A plain function pointer, which the lambdas in the table convert to because they capture
        // nothing. Numbers are returned as text so that one field fits every kind of read.
        std::string (*read)(const CSettingsStore& store, const char* name);
        std::string expected;
        const char* what; ///< as the log line names the type; null: nothing logged
    };
    // Because a warning appears once per process, each name fails in one case at most; its other
    // reads succeed. A password in clear text is accepted and reads as it stands, while bytes that
    // do not open give the default.
    const SCase cases[] = {
        {"NumberAsText", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); }, "7",
         "a number"},
        {"NumberAsQword", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); },
         "7", "a number"},
        {"NumberTooShort", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); },
         "7", "a number"},
        // A number that may need 64 bits reads either size of number, and nothing else.
        {"NumberAsQword", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber64(n, 7)); },
         "5", nullptr},
        {"TextAsNumber", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber64(n, 7)); },
         "5", nullptr},
        {"Number64AsText", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber64(n, 7)); },
         "7", "a number"},
        {"Number64TooShort",
         [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber64(n, 7)); }, "7", "a number"},
        {"QwordTooShort", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber64(n, 7)); },
         "7", "a number"},
        {"TextAsNumber", [](const CSettingsStore& s, const char* n) { return s.ReadString(n, "default"); }, "default",
         "a text"},
        {"TextAsBinary", [](const CSettingsStore& s, const char* n) { return s.ReadString(n, "default"); }, "default",
         "a text"},
        {"TextToExpand", [](const CSettingsStore& s, const char* n) { return s.ReadString(n, "default"); }, "default",
         "a text"},
        {"PassAsNumber", [](const CSettingsStore& s, const char* n) { return s.ReadProtected(n, "default"); },
         "default", "a protected value of this user"},
        {"PassGarbage", [](const CSettingsStore& s, const char* n) { return s.ReadProtected(n, "default"); }, "default",
         "a protected value of this user"},
        {"PassInClear", [](const CSettingsStore& s, const char* n) { return s.ReadProtected(n, "default"); }, "hunter2",
         nullptr},
        {"PassSealed", [](const CSettingsStore& s, const char* n) { return s.ReadProtected(n, "default"); }, "sealed",
         nullptr},
    };
    // Made after the values are put in place, so the lines it holds come from the reads below.
    CLogLines log;
    // The values returned must be the same in both modes; just the log lines differ.
    for (const auto unreadable : {CSettingsStore::EUnreadable::Logged, CSettingsStore::EUnreadable::Quiet}) {
        const CSettingsStore store = Store(unreadable);
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.read(store, c.name), c.expected);
            std::vector<std::string> expectedLines;
            if (c.what && unreadable == CSettingsStore::EUnreadable::Logged)
                expectedLines.push_back("ovt.settings: settings value " + std::string(c.name) + " cannot be read as " +
                                        c.what + "; the default is used");
            // Take empties the list, so a line is charged to the case that caused it.
            EXPECT_EQ(log.Take(), expectedLines);
        }
    }
}

TEST_F(SettingsTest, UnchangedValuesAreNotWrittenAgain)
{
    // Uses a new store each time, so it has to compare with what is stored and cannot rely on
    // remembering its own writes.
    const auto writeAll = [this](const std::string& server) {
        CSettingsStore store = Store();
        store.WriteNumber("Interval", 7);
        store.WriteString("Server", server);
        store.WriteProtected("Pass", "secret");
        return store.Flush();
    };
    ASSERT_TRUE(writeAll("ftp.example.net"));
    const std::string sealed = GetRaw("Pass").second;
    {
        // With the key read-only a write fails, so a successful flush shows that nothing was
        // written. The changed server then proves that a real write is still tried and its failure
        // reported.
        const test::CReadOnlyKey readOnly(ParamsKey());
        // Without this check the next expectation would also hold where the key could still be
        // written, and would prove nothing.
        ASSERT_TRUE(readOnly.IsReadOnly());
        EXPECT_TRUE(writeAll("ftp.example.net")) << "the same values were written again";
        EXPECT_FALSE(writeAll("ftp.example.org")) << "a write that failed was not reported";
    }
    // The password is compared by its clear text: the stored bytes stay while the password does.
    EXPECT_EQ(GetRaw("Pass").second, sealed) << "an unchanged password was sealed again";
    EXPECT_TRUE(writeAll("ftp.example.org"));
    EXPECT_EQ(Store().ReadString("Server", ""), "ftp.example.org");

    // A value of another type under the same name is replaced.
    PutRaw("Interval", REG_SZ, std::string("7", 2));
    // The text "7" and the number 7 look alike, so the comparison before a write has to include
    // the type. The temporary store writes without an explicit flush.
    Store().WriteNumber("Interval", 7);
    EXPECT_EQ(GetRaw("Interval"), std::make_pair(DWORD{REG_DWORD}, Dword(7)));
}
#else
TEST_F(SettingsTest, ClearPasswordIsStoredProtectedByTheNextSave)
{
    // A user may type the password into the file by hand; it loads as it stands and stays in clear
    // until the agent saves.
    WriteStore("Pass=hunter2\n");
    CAgentSettings settings = Agent();
    settings.LoadSettings();
    EXPECT_EQ(settings.m_strPassword, "hunter2");

    settings.SaveSettings();
    EXPECT_EQ(StoreText().find("hunter2"), std::string::npos);
    EXPECT_EQ(Stored("Pass").typeId(), QMetaType::QByteArray);
    // Loaded again to show that the sealed form opens to the same password, not just that the
    // clear text is gone.
    CAgentSettings reloaded = Agent();
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_strPassword, "hunter2");
}

TEST_F(SettingsTest, UnreadableValuesLoadAsDefaultsAndReadableOnesSurvive)
{
    // The numbers fail for different reasons: 99999999999 is far too large, -2147483649 is one
    // below the smallest 32-bit number, and "1.5" and "0x10" are no plain decimal integers.
    // 2147483647 is the largest allowed and must still load. One bad line must not spoil its
    // neighbours.
    WriteStore("Server=@ByteArray(not a string)\n"
               "User=kept\n"
               "Pass=@ByteArray(garbage that does not open)\n"
               "PassiveFTP=yes\n"
               "PathToFile=/a,/b\n"
               "UpdateChoice=99999999999\n"
               "UpdateInterval=-2147483649\n"
               "EnableAutoUpdate=1.5\n"
               "AskForConfirmation=0x10\n"
               "PollTimer=2147483647\n"
               "LastDownloadFile=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x18QTime)\n"
               "LastUpdateTime=\n");
    CAgentSettings settings = Agent();
    settings.LoadSettings();
    // A record that was not loaded supplies the expected defaults, so this test need not change
    // when a default does.
    const CAgentSettings defaults;
    EXPECT_EQ(settings.m_strServer, defaults.m_strServer);
    EXPECT_EQ(settings.m_strUser, "kept");
    // A seal that cannot be opened gives an empty password, not the stored bytes.
    EXPECT_EQ(settings.m_strPassword, "");
    EXPECT_EQ(settings.m_bPassiveFTP, defaults.m_bPassiveFTP);
    EXPECT_EQ(settings.m_strPathToFile, "/a,/b") << "a comma is part of the value";
    EXPECT_EQ(settings.m_nUpdateChoice, defaults.m_nUpdateChoice);
    EXPECT_EQ(settings.m_nUpdateInterval, defaults.m_nUpdateInterval);
    EXPECT_EQ(settings.m_bEnableAutoUpdate, defaults.m_bEnableAutoUpdate);
    EXPECT_EQ(settings.m_bAskForConfirmation, defaults.m_bAskForConfirmation);
    EXPECT_EQ(settings.m_nPollTimer, 2147483647);
    EXPECT_EQ(settings.m_strLastDownloadFile, "");
    EXPECT_EQ(settings.m_nLastUpdateTime, defaults.m_nLastUpdateTime);
}

TEST_F(SettingsTest, HandWrittenValuesAreReadAsWrittenAndKeptByTheSave)
{
    // One slash, 998 letters and another slash make 1000 characters.
    const std::string longPath = "/" + std::string(998, 'u') + "/";
    // The lines expected after the save. The blanks around "Server" and its value are gone, as
    // they are no part of either; the password is not listed because it must not stay readable.
    const std::string lines[] = {
        "Server=ftp.example.net:21",
        "User=o'brien,\\\"admin\"=1;x",
        "PathToFile=" + longPath,
    };
    WriteStore("; the update server, set by hand\n"
               "Server  =   ftp.example.net:21   \n"
               "User=o'brien,\\\"admin\"=1;x\n"
               "Pass= ab,cd;e\\f\"g\"=h \n"
               "PathToFile=" +
               longPath + "\n");
    CAgentSettings settings = Agent();
    settings.LoadSettings();
    EXPECT_EQ(settings.m_strServer, "ftp.example.net:21");
    EXPECT_EQ(settings.m_strUser, "o'brien,\\\"admin\"=1;x");
    // The outer blanks are trimmed, while the comma, semicolon, backslash, quotes and equals sign
    // inside are kept as typed.
    EXPECT_EQ(settings.m_strPassword, "ab,cd;e\\f\"g\"=h");
    EXPECT_EQ(settings.m_strPathToFile, longPath);

    settings.SaveSettings();
    const std::string text = StoreText();
    // Each line is searched with a line break on both sides, so a value that was extended, quoted
    // or escaped does not match.
    for (const std::string& line : lines)
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " not kept as written in:\n" << text;
    EXPECT_EQ(text.find("ab,cd"), std::string::npos) << "password stored in clear";
    CAgentSettings reloaded = Agent();
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_strUser, settings.m_strUser);
    EXPECT_EQ(reloaded.m_strPassword, settings.m_strPassword);
    EXPECT_EQ(reloaded.m_strPathToFile, longPath);
}

TEST_F(SettingsTest, ValuesTheSaveCannotWritePlainlyComeBackExactly)
{
    CAgentSettings saved = Agent();
    // Each value would change if written as a plain line: the blanks would be trimmed, the line
    // break would end the value, and the last one would be read as typed text and lose its
    // wrapping.
    saved.m_strServer = " host ";
    saved.m_strUser = "two\nlines";
    saved.m_strPathToFile = "@String(/x/)";
    saved.SaveSettings();
    // Adds bytes that are no UTF-8 together with a tab, so the escaping must leave the former
    // intact. This call stores the path itself, after the save.
    saved.RecordDownload("/home/u/\xE9t\xE9\t/021001-update.exe");

    CAgentSettings loaded = Agent();
    loaded.LoadSettings();
    EXPECT_EQ(loaded.m_strServer, saved.m_strServer);
    EXPECT_EQ(loaded.m_strUser, saved.m_strUser);
    EXPECT_EQ(loaded.m_strPathToFile, saved.m_strPathToFile);
    EXPECT_EQ(loaded.m_strLastDownloadFile, saved.m_strLastDownloadFile);
}

TEST_F(SettingsTest, UnchangedSettingsAreNotWrittenAgain)
{
    WriteStore("Pass=clear\n");
    CAgentSettings first = Agent();
    first.LoadSettings();
    first.SaveSettings(); // seals the password and adds the missing values
    struct stat before
    {
    };
    // Taken after the first save, since that one is allowed to write: it has a clear password to
    // seal.
    ASSERT_EQ(stat(StoreFile().c_str(), &before), 0);
    const std::string textBefore = StoreText();

    CAgentSettings second = Agent();
    second.LoadSettings();
    second.SaveSettings();
    struct stat after
    {
    };
    ASSERT_EQ(stat(StoreFile().c_str(), &after), 0);
    // A save puts a new file in the old one's place, which gives it another inode. The same inode
    // and time therefore show that no write took place, even one with equal content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(StoreText(), textBefore) << "the sealed password was sealed again";

    // A changed value is written.
    second.m_nUpdateInterval = 3;
    // Guards against passing the checks above by not saving at all.
    second.SaveSettings();
    CAgentSettings third = Agent();
    third.LoadSettings();
    EXPECT_EQ(third.m_nUpdateInterval, 3);
    // The password must also have survived the write that was caused by another value.
    EXPECT_EQ(third.m_strPassword, "clear");
}

TEST_F(SettingsTest, UnreadableValueIsLoggedByItsNameNeverByItsValue)
{
    WriteStore("Pass=@ByteArray(secret-that-is-no-seal)\n"
               "PollTimer=@Variant(secret-number)\n"
               "Server=@String(secret\\q)\n"
               "secret line without an equals sign\n"
               "LastDownloadFile=@Point(1 2)\n");
    CLogLines log;
    CAgentSettings settings = Agent();
    settings.LoadSettings();
    std::string agentLog;
    // Taking the lines empties the list, so what is taken after the launcher's read belongs to the
    // launcher alone.
    for (const std::string& line : log.Take())
        agentLog += line + "\n";
    CLauncherSettings launcher = Launcher(); // reads quietly: reporting is the agent's part
    launcher.ReadSettings();

    EXPECT_EQ(log.Take(), std::vector<std::string>{}) << "the launcher logged";
    EXPECT_EQ(launcher.m_strLastDownloadFile, "");
    // The unreadable values still have to load as their defaults; the log is in addition to that.
    EXPECT_EQ(settings.m_strPassword, "");
    EXPECT_EQ(settings.m_strServer, kDefaultUpdateServer);
    for (const char* expected :
         {"ovt.settings: settings value Pass cannot be read", "ovt.settings: settings value PollTimer cannot be read",
          "ovt.settings: settings value Server cannot be read",
          "ovt.settings: settings value LastDownloadFile cannot be read",
          "ovt.settings: settings line 5 is not 'Key=value'"})
        EXPECT_NE(agentLog.find(expected), std::string::npos) << expected << " not in:\n" << agentLog;
    // Covers the whole log of the load, so a value that leaks through any other message is found
    // too.
    EXPECT_EQ(agentLog.find("secret"), std::string::npos) << agentLog;
}

TEST_F(SettingsTest, StoreFileIsReplacedWholeAndKeepsItsMode)
{
    // The umask belongs to the whole process, so the old one is kept and put back after the second
    // save. With 022 a new file asked for with 0666 gets 0644.
    const mode_t oldUmask = umask(022);
    CAgentSettings settings = Agent();
    settings.SaveSettings();
    struct stat created = {};
    ASSERT_EQ(stat(StoreFile().c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 07777, 0644u) << "a new file has the umask's mode";
    // A mode that the umask would not produce, so the check after the second save can tell a kept
    // mode from a newly made one.
    chmod(StoreFile().c_str(), 0600);

    settings.m_nPollTimer = 5;
    settings.SaveSettings();
    umask(oldUmask);
    struct stat changed = {};
    ASSERT_EQ(stat(StoreFile().c_str(), &changed), 0);
    EXPECT_EQ(changed.st_mode & 07777, 0600u) << "the file's own mode is kept";
    // Replacing the file by a rename means that a reader finds either the old content or the new,
    // not a half-written file. The mode has to be carried over for that, as the new file starts
    // with its own.
    EXPECT_NE(changed.st_ino, created.st_ino) << "written in place instead of renamed into place";
    EXPECT_EQ(Stored("PollTimer").toInt(), 5);
    EXPECT_EQ(NamesIn(KeyFolder()), std::vector<std::string>{"OVTHotlist.conf"});
}

TEST_F(SettingsTest, ProgramsKeepTheirSettingsInTheirOwnFileOfTheConfigFolder)
{
    // No key name is set here or for the launcher below, so this checks the names built into both
    // programs; the other tests pass theirs in.
    CAgentSettings agent;
    agent.m_nUpdateInterval = 3;
    agent.SaveSettings();
    EXPECT_EQ(Stored("UpdateInterval").toInt(), 3) << "not in " << StoreFile();

    CLauncherSettings launcher;
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_nUpdateInterval, 3);
    // Spells out the full path, so a change of folder or file name, which would leave users'
    // existing settings behind, fails here.
    EXPECT_EQ(CSettingsStore("Orvanta", kProfileName).FilePath(),
              m_sandbox.Path("home/.config/Orvanta/OVTHotlist.conf"));
}

TEST_F(SettingsTest, GarbageFileLoadsAsDefaultsAndIsRewritten)
{
    // The factor 7919 is odd, so any 256 consecutive steps give every byte value once, and the
    // 4096 bytes hold each one 16 times. Zeros, line breaks, brackets and equals signs are all
    // among them, and the content is the same on every run.
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    WriteFile(StoreFile(), garbage);

    CAgentSettings settings = Agent();
    settings.LoadSettings();
    // Compared with the value itself, as the garbage must not yield a setting by chance.
    EXPECT_EQ(settings.m_nUpdateInterval, 7);
    EXPECT_EQ(settings.m_strServer, kDefaultUpdateServer);
    // The save must not be put off by the old content, and what it leaves has to load again.
    settings.SaveSettings();
    CAgentSettings reloaded = Agent();
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_nUpdateInterval, 7);
}

TEST_F(SettingsTest, CanWriteTellsWhyNotOnceAndClearsWhatAKillLeft)
{
    struct SCase
    {
        const char* description;
        std::function<void()> arrange;
        bool bWritable;
        std::string cause; ///< after "settings file <file> cannot be written: "
    };
    const std::vector<SCase> cases = {
        {"no folder yet", [] {}, true, ""},
        {"a temporary file a kill left",
         [this] {
             // Makes the folder as well, which the two leftover files below need.
             WriteStore("Server=x\n");
             WriteFile(KeyFolder() + "/.OVTHotlist.conf.Ab12Cd", "half");
             WriteFile(StoreFile() + ".lock", "");
         },
         true, ""},
        {"a folder where the file should be", [this] { std::filesystem::create_directories(StoreFile()); }, false,
         "it is not a regular file"},
        {"a file where the folder should be", [this] { WriteFile(KeyFolder(), "x"); }, false,
         "the folder " + KeyFolder() + " cannot be made: Not a directory"},
        {"a file too large to be read", [this] { WriteStore(std::string(2 << 20, 'x')); }, false, "it cannot be read"},
    };
    // One instance serves all the cases; every case takes its own lines before the next begins.
    CLogLines log;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.description);
        // Removes whatever the last case left, whether a folder with content or the plain file in
        // the folder's place.
        std::filesystem::remove_all(KeyFolder());
        c.arrange();
        // Asked twice, as the agent asks at its start and before an update: said once.
        for (int ask = 0; ask < 2; ++ask)
            EXPECT_EQ(Store(CSettingsStore::EUnreadable::Quiet).CanWrite(), c.bWritable);
        // The store is asked in its quiet mode, yet the cause is expected: that mode holds back
        // the messages about unreadable values, not this one.
        const std::vector<std::string> expected =
            c.cause.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{"ovt.settings: settings file " + StoreFile() +
                                                       " cannot be written: " + c.cause};
        EXPECT_EQ(log.Take(), expected);
        if (c.bWritable) {
            // With no settings file at the start the folder must be there but empty: asking makes
            // the folder, not the file. Listing a folder that does not exist would throw.
            const std::vector<std::string> kept = std::filesystem::exists(StoreFile())
                                                      ? std::vector<std::string>{"OVTHotlist.conf"}
                                                      : std::vector<std::string>{};
            EXPECT_EQ(NamesIn(KeyFolder()), kept) << "a temporary or lock file stayed";
        }
    }
}

TEST_F(SettingsTest, ReadsBothValuesOfTheBrowsersIniFile)
{
    // Two groups, the second with a blank in its name and in its key, and both folders without a
    // closing slash. The values must be loaded just as written, with no separator added.
    m_sandbox.WriteFile("home/.config/ovt.ini", "[INSTALL]\nMAINDIR=/opt/browser\n[USER PREFS]\n"
                                                "ORVANTA DIRECTORY=/home/u/orvanta\n");
    CAgentSettings agent = Agent();
    agent.LoadSettings();
    EXPECT_EQ(agent.m_strMainDir, "/opt/browser");
    EXPECT_EQ(agent.m_strOrvantaDirectory, "/home/u/orvanta");
    CLauncherSettings launcher = Launcher();
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_strMainDir, "/opt/browser");
}
#endif

} // namespace
} // namespace ovt
