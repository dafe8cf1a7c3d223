// The settings store on Windows: the registry below HKEY_CURRENT_USER\Software. Every test works
// under a key name of its own, so tests of the same Wine session never meet, and removes it after.
#include "shared/SettingsStore.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DataProtection.h"
#include "platform/Log.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <sddl.h>
// clang-format on

namespace ovt {
namespace {

// The key between a test's own key name and Params. The first test spells this name out again in
// the path it expects, so the two must change together.
constexpr const char* kProfile = "OVTHotlist";

/** The lines logged while it lives, as "category: text". */
class CLogLines
{
public:
    // The sink is a plain function without an object, so the state behind it is static. One
    // instance may live at a time: a second would put Keep itself into s_previous, and the sink
    // from before would be lost.
    CLogLines() { s_previous = SetLogSink(&Keep); }
    ~CLogLines()
    {
        // The old sink comes back before the lines are cleared, so that a message logged after
        // this goes there and not into the list.
        SetLogSink(s_previous);
        const std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    // Hands out the lines and leaves the list empty, so each call returns what was logged since
    // the call before.
    std::vector<std::string> Take()
    {
        const std::lock_guard lock(s_mutex);
        return std::exchange(s_lines, {});
    }

private:
    static void Keep(ELogLevel, const char* category, std::string_view text)
    {
        // Messages may come from another thread than the one that calls Take, so both lock. The
        // text is only a view and is copied into the kept line.
        const std::lock_guard lock(s_mutex);
        s_lines.push_back(std::string(category) + ": " + std::string(text));
    }

    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
    static inline LogSink s_previous = nullptr;
};

// Gives each test a registry key of its own and looks at it in two ways: through the store, and
// with PutRaw and GetRaw past it, which show the types and bytes that the store itself would hide.
class SettingsStoreTest : public testing::Test
{
protected:
    // The process id keeps programs running at the same time apart, the counter the tests within
    // one program: process 1234 gets OrvantaTest-1234-0, then OrvantaTest-1234-1.
    SettingsStoreTest()
        : m_strKeyName("OrvantaTest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_nextTest++))
    {}
    // Runs after a failed assertion too. A key that was never made only yields an error code,
    // which is ignored.
    ~SettingsStoreTest() override { RegDeleteTreeA(HKEY_CURRENT_USER, SoftwareKey().c_str()); }

    std::string SoftwareKey() const { return "Software\\" + m_strKeyName; }
    std::string ParamsKey() const { return SoftwareKey() + "\\" + kProfile + "\\Params"; }
    // Makes a new store on the same key with each call, so a test can read back through another
    // object than the one that wrote.
    CSettingsStore Store(CSettingsStore::EUnreadable unreadable = CSettingsStore::EUnreadable::Logged) const
    {
        return CSettingsStore(m_strKeyName, kProfile, unreadable);
    }

    bool KeyExists(const std::string& path) const
    {
        // A key that cannot be opened for reading counts as missing, whatever the reason.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    /** Sets a value of Params behind the store's back. */
    void PutRaw(const char* name, DWORD type, const std::string& bytes) const
    {
        // The bytes go in as they are, so a caller that wants a well-formed text includes its
        // final zero, as in std::string("5", 2). A failure here ends only this helper; the test is
        // marked as failed but runs on.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, type, bytes.data(),
                                  static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    /** The registry type and bytes of a value of Params; REG_NONE when it is missing. */
    std::pair<DWORD, std::string> GetRaw(const char* name) const
    {
        // The first call has no buffer and asks only for the size, the second fetches the bytes.
        // RRF_NOEXPAND keeps a REG_EXPAND_SZ value as it was stored.
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegGetValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                         &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::string bytes(size, '\0');
        RegGetValueA(HKEY_CURRENT_USER, ParamsKey().c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(),
                     &size);
        // The size asked for beforehand may be larger than the data, so the string is cut to what
        // the second call reports.
        bytes.resize(size);
        return {type, bytes};
    }

    // The bytes as they lie in memory, low byte first: 5 becomes 05 00 00 00.
    static std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

    std::string m_strKeyName;
    static inline std::atomic<int> s_nextTest{0};
};

/** Lets everyone only read a key while it lives: a write that the store tries fails then, and
 *  its Flush says so. */
class CReadOnlyKey
{
public:
    // The key must exist, since opening does not create it. In the access list, P shuts out
    // entries inherited from the parent key, which could still allow writing, and the one entry
    // left gives everyone (WD) read access (KR). A failure leaves IsReadOnly false, which a test
    // must check before it relies on the lock.
    explicit CReadOnlyKey(const std::string& path)
    {
        // The handle keeps the right to change the access list back, whatever the list says.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | WRITE_DAC, &m_key) == ERROR_SUCCESS)
            m_bReadOnly = SetAccess("D:P(A;;KR;;;WD)");
    }
    // Gives everyone full access instead of the list that was there before. Without this, later
    // writes and the fixture's removal of the key would be refused.
    ~CReadOnlyKey()
    {
        if (m_bReadOnly)
            SetAccess("D:P(A;;KA;;;WD)");
        if (m_key)
            RegCloseKey(m_key);
    }
    CReadOnlyKey(const CReadOnlyKey&) = delete;
    CReadOnlyKey& operator=(const CReadOnlyKey&) = delete;

    bool IsReadOnly() const { return m_bReadOnly; }

private:
    // Replaces only the access list and leaves the owner alone. The descriptor is allocated by the
    // conversion and must be released with LocalFree, whether or not it could be set.
    bool SetAccess(const char* descriptorText)
    {
        PSECURITY_DESCRIPTOR pDescriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptorText, SDDL_REVISION_1, &pDescriptor,
                                                                  nullptr))
            return false;
        const bool bSet = RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, pDescriptor) == ERROR_SUCCESS;
        LocalFree(pDescriptor);
        return bSet;
    }

    HKEY m_key = nullptr;
    bool m_bReadOnly = false;
};

TEST_F(SettingsStoreTest, ValuesComeBackWithTheRegistryTypesOfTheDesign)
{
    const std::string longText(1000, 'x');
    {
        CSettingsStore store = Store();
        EXPECT_EQ(store.FilePath(), "HKEY_CURRENT_USER\\Software\\" + m_strKeyName + "\\OVTHotlist\\Params");
        store.WriteNumber("Min", INT32_MIN);
        store.WriteNumber("Max", INT32_MAX);
        store.WriteNumber("Minus", -1);
        store.WriteNumber("Zero", 0);
        store.WriteString("Server", "ftp.example.net:2121");
        // Separators, quotes, an equals sign and a final backslash must come back as plain
        // characters.
        store.WriteString("Path", "/pub/up, date/;\"x\"=\\");
        store.WriteString("Empty", "");
        store.WriteString("Long", longText);
        store.WriteProtected("Pass", "s3cr=t;\"x\"");
        store.WriteProtected("EmptyPass", "");
        EXPECT_TRUE(store.Flush());
    }

    // A second store reads everything back. The defaults, 7 and "default", differ from every value
    // written, so a read that falls back to its default shows.
    const CSettingsStore store = Store();
    EXPECT_EQ(store.ReadNumber("Min", 7), INT32_MIN);
    EXPECT_EQ(store.ReadNumber("Max", 7), INT32_MAX);
    EXPECT_EQ(store.ReadNumber("Minus", 7), -1);
    EXPECT_EQ(store.ReadNumber("Zero", 7), 0);
    EXPECT_EQ(store.ReadString("Server", "default"), "ftp.example.net:2121");
    EXPECT_EQ(store.ReadString("Path", "default"), "/pub/up, date/;\"x\"=\\");
    // An empty text is a value that is there, not a missing one, so the default must not replace
    // it.
    EXPECT_EQ(store.ReadString("Empty", "default"), "");
    EXPECT_EQ(store.ReadString("Long", "default"), longText);
    EXPECT_EQ(store.ReadProtected("Pass", "default"), "s3cr=t;\"x\"");
    EXPECT_EQ(store.ReadProtected("EmptyPass", "default"), "");
    EXPECT_EQ(store.ReadNumber("Missing", 7), 7);
    EXPECT_EQ(store.ReadString("Missing", "default"), "default");
    EXPECT_EQ(store.ReadProtected("Missing", "default"), "default");

    // -1 is kept as the DWORD with the same bits, 0xFFFFFFFF. The text has 20 characters and is
    // stored with its final zero, hence 21 bytes.
    EXPECT_EQ(GetRaw("Minus"), std::make_pair(DWORD{REG_DWORD}, Dword(0xFFFFFFFF)));
    EXPECT_EQ(GetRaw("Server"), std::make_pair(DWORD{REG_SZ}, std::string("ftp.example.net:2121", 21)));
    const auto [passType, passBytes] = GetRaw("Pass");
    EXPECT_EQ(passType, DWORD{REG_BINARY});
    EXPECT_EQ(passBytes.find("s3cr"), std::string::npos) << "password stored in clear";
    // Opening the raw bytes directly shows that the value holds the sealed password and nothing
    // around it.
    EXPECT_EQ(platform::CDataProtection::Unprotect(passBytes), "s3cr=t;\"x\"");
}

TEST_F(SettingsStoreTest, ValuesOfTheWrongTypeReadAsMissingAndAreLoggedByName)
{
    const std::string sealed = *platform::CDataProtection::Protect("sealed");
    PutRaw("NumberAsText", REG_SZ, std::string("5", 2));
    // Two DWORDs in a row make the eight bytes of a QWORD of 5: the number would fit, but the type
    // is wrong. The next value has the right type but one byte instead of four.
    PutRaw("NumberAsQword", REG_QWORD, Dword(5) + Dword(0));
    PutRaw("NumberTooShort", REG_DWORD, "\x05");
    PutRaw("TextAsNumber", REG_DWORD, Dword(5));
    PutRaw("TextAsBinary", REG_BINARY, "text");
    PutRaw("TextToExpand", REG_EXPAND_SZ, std::string("%PATH%", 7));
    PutRaw("PassAsNumber", REG_DWORD, Dword(5));
    PutRaw("PassGarbage", REG_BINARY, "garbage that does not open");
    // A password stored as plain text is still read as it stands, and without a log line; the
    // cases below expect "hunter2".
    PutRaw("PassInClear", REG_SZ, std::string("hunter2", 8));
    PutRaw("PassSealed", REG_BINARY, sealed);
    struct SCase
    {
        const char* name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Numbers are returned as text so that one table serves all three kinds of read.
        std::string (*read)(const CSettingsStore& store, const char* name);
        std::string expected;
        const char* what; ///< as the log line names the type; null: nothing logged
    };
    // The numbers are stored as 5 and read with the default 7, so "7" proves that the stored value
    // was turned down.
    const SCase cases[] = {
        {"NumberAsText", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); }, "7",
         "a number"},
        {"NumberAsQword", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); },
         "7", "a number"},
        {"NumberTooShort", [](const CSettingsStore& s, const char* n) { return std::to_string(s.ReadNumber(n, 7)); },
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
    CLogLines log;
    // Both modes must return the same values; Quiet differs only in logging nothing.
    for (const auto unreadable : {CSettingsStore::EUnreadable::Logged, CSettingsStore::EUnreadable::Quiet}) {
        const CSettingsStore store = Store(unreadable);
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.read(store, c.name), c.expected);
            std::vector<std::string> expectedLines;
            if (c.what && unreadable == CSettingsStore::EUnreadable::Logged)
                expectedLines.push_back("ovt.settings: settings value " + std::string(c.name) + " cannot be read as " +
                                        c.what + "; the default is used");
            // The whole list is compared, so a line too many fails as well as a missing one. Take
            // also empties it for the next case.
            EXPECT_EQ(log.Take(), expectedLines);
        }
    }
}

TEST_F(SettingsStoreTest, UnchangedValuesAreNotWrittenAgain)
{
    // Uses a new store each time, so what counts as unchanged has to be judged against the
    // registry and not against what an earlier store remembers.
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
        // With the key read-only, any attempt to write makes Flush return false. A true result
        // therefore shows that nothing was written, and changing the server alone must turn it to
        // false.
        const CReadOnlyKey readOnly(ParamsKey());
        ASSERT_TRUE(readOnly.IsReadOnly());
        EXPECT_TRUE(writeAll("ftp.example.net")) << "the same values were written again";
        EXPECT_FALSE(writeAll("ftp.example.org")) << "a write that failed was not reported";
    }
    // The raw bytes are compared, since reading the password would give "secret" whether or not it
    // had been sealed again.
    EXPECT_EQ(GetRaw("Pass").second, sealed) << "an unchanged password was sealed again";
    EXPECT_TRUE(writeAll("ftp.example.org"));
    EXPECT_EQ(Store().ReadString("Server", ""), "ftp.example.org");

    // A value of another type under the same name is replaced.
    PutRaw("Interval", REG_SZ, std::string("7", 2));
    // The text "7" looks like the number but has another type, so it must not pass for unchanged.
    // Flush is not called: the value must be in the registry once the temporary store is gone.
    Store().WriteNumber("Interval", 7);
    EXPECT_EQ(GetRaw("Interval"), std::make_pair(DWORD{REG_DWORD}, Dword(7)));
}

TEST_F(SettingsStoreTest, ReadingCreatesNothing)
{
    const CSettingsStore store = Store();
    EXPECT_EQ(store.ReadNumber("Interval", 7), 7);
    EXPECT_EQ(store.ReadString("Server", "default"), "default");
    // Looks at the topmost key of the test: if that is missing, nothing can exist below it.
    EXPECT_FALSE(KeyExists(SoftwareKey()));
}

TEST_F(SettingsStoreTest, DeleteAllRemovesParamsThenEveryKeyLeftEmpty)
{
    struct SCase
    {
        const char* what;
        const char* siblingKey;   ///< a key made beside Params, below the profile, or null
        const char* otherProfile; ///< a key made beside the profile, or null
        bool bProfileStays;
        bool bKeyNameStays;
    };
    // Params always goes, and a key above it goes only when nothing else is left in it. "Other"
    // keeps the profile and with it the key name; "OtherProfile" keeps only the key name.
    const SCase cases[] = {
        {"nothing else there", nullptr, nullptr, false, false},
        {"another key beside Params", "Other", nullptr, true, true},
        {"another profile beside ours", nullptr, "OtherProfile", false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSettingsStore store = Store();
        store.WriteString("Server", "ftp.example.net");
        store.WriteNumber("Interval", 7);
        const std::string profileKey = SoftwareKey() + "\\" + kProfile;
        HKEY made = nullptr;
        if (c.siblingKey && RegCreateKeyExA(HKEY_CURRENT_USER, (profileKey + "\\" + c.siblingKey).c_str(), 0, nullptr,
                                            0, KEY_WRITE, nullptr, &made, nullptr) == ERROR_SUCCESS)
            RegCloseKey(made);
        if (c.otherProfile && RegCreateKeyExA(HKEY_CURRENT_USER, (SoftwareKey() + "\\" + c.otherProfile).c_str(), 0,
                                              nullptr, 0, KEY_WRITE, nullptr, &made, nullptr) == ERROR_SUCCESS)
            RegCloseKey(made);

        store.DeleteAll();

        EXPECT_FALSE(KeyExists(ParamsKey()));
        EXPECT_EQ(KeyExists(profileKey), c.bProfileStays);
        EXPECT_EQ(KeyExists(SoftwareKey()), c.bKeyNameStays);
        // Asks a new store, so the default cannot come from anything the deleting store still
        // holds.
        EXPECT_EQ(Store().ReadString("Server", "default"), "default");
        // The cases share one key name. Left in place, "Other" from the second case would keep the
        // profile alive in the third.
        RegDeleteTreeA(HKEY_CURRENT_USER, SoftwareKey().c_str());
    }
    Store().DeleteAll(); // nothing there: harmless
    // The last case removed the whole tree, so this also shows that deleting does not create the
    // key on its way.
    EXPECT_FALSE(KeyExists(SoftwareKey()));
}

} // namespace
} // namespace ovt
