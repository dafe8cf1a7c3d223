#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <QSettings>

#include <gtest/gtest.h>

#include "platform/DataProtection.h"
#include "shared/AgentSettings.h"
#include "shared/LauncherSettings.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "tests/support/Sandbox.h"

namespace ovt {
namespace {

const char* const kStoreFile = "home/.config/Orvanta/OVTHotlist.conf";

class SettingsTest : public testing::Test
{
protected:
    std::string StoreFile() const { return m_sandbox.Path(kStoreFile); }
    std::string StoreText() const { return test::CSandbox::ReadFile(StoreFile()).value_or(""); }
    QVariant Stored(const char* name) const
    {
        return QSettings(QString::fromStdString(StoreFile()), QSettings::IniFormat).value(QString("Params/") + name);
    }
    void WriteStore(const std::string& params) const { m_sandbox.WriteFile(kStoreFile, "[Params]\n" + params); }

    test::CSandbox m_sandbox;
};

TEST_F(SettingsTest, FirstStartStoresEveryDefaultButLastDownloadFile)
{
    CAgentSettings settings;
    settings.LoadSettings();
    settings.SaveSettings();

    struct
    {
        const char* name;
        const char* text;
    } const expected[] = {
        {"Server", kDefaultUpdateServer},
        {"User", ""},
        {"PassiveFTP", "0"},
        {"PathToFile", "/update/"},
        {"UpdateChoice", "0"},
        {"UpdateInterval", "7"},
        {"EnableAutoUpdate", "1"},
        {"AskForConfirmation", "1"},
        {"PollTimer", "1000"},
        {"LastUpdateTime", "0"},
    };
    for (const auto& value : expected)
        EXPECT_EQ(Stored(value.name).toString().toStdString(), value.text) << value.name;

    EXPECT_EQ(Stored("InstallDir").toString().toStdString(), settings.GetAgentDirPath(""));
    EXPECT_FALSE(Stored("LastDownloadFile").isValid());
    const QVariant pass = Stored("Pass");
    ASSERT_EQ(pass.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(platform::CDataProtection::Unprotect(pass.toByteArray().toStdString()), "");
}

TEST_F(SettingsTest, StoredValuesComeBack)
{
    CAgentSettings saved;
    saved.m_strServer = "ftp.example.net:2121";
    saved.m_strUser = "reader";
    saved.m_strPassword = "s3cr=t;\"x\"";
    saved.m_bPassiveFTP = 1;
    saved.m_strPathToFile = "/pub/up, date/";
    saved.m_nUpdateChoice = -1;
    saved.m_nUpdateInterval = 120;
    saved.m_bEnableAutoUpdate = 0;
    saved.m_bAskForConfirmation = 0;
    saved.m_nPollTimer = -5;
    saved.m_nLastUpdateTime = INT32_MIN;
    saved.SaveSettings();

    CAgentSettings loaded;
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
    EXPECT_EQ(StoreText().find("s3cr"), std::string::npos) << "password stored in clear";
}

TEST_F(SettingsTest, ClearPasswordIsStoredProtectedByTheNextSave)
{
    WriteStore("Pass=hunter2\n");
    CAgentSettings settings;
    settings.LoadSettings();
    EXPECT_EQ(settings.m_strPassword, "hunter2");

    settings.SaveSettings();
    EXPECT_EQ(StoreText().find("hunter2"), std::string::npos);
    EXPECT_EQ(Stored("Pass").typeId(), QMetaType::QByteArray);
    CAgentSettings reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_strPassword, "hunter2");
}

TEST_F(SettingsTest, UnreadableValuesLoadAsDefaultsAndReadableOnesSurvive)
{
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
    CAgentSettings settings;
    settings.LoadSettings();
    const CAgentSettings defaults;
    EXPECT_EQ(settings.m_strServer, defaults.m_strServer);
    EXPECT_EQ(settings.m_strUser, "kept");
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
    const std::string longPath = "/" + std::string(998, 'u') + "/";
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
    CAgentSettings settings;
    settings.LoadSettings();
    EXPECT_EQ(settings.m_strServer, "ftp.example.net:21");
    EXPECT_EQ(settings.m_strUser, "o'brien,\\\"admin\"=1;x");
    EXPECT_EQ(settings.m_strPassword, "ab,cd;e\\f\"g\"=h");
    EXPECT_EQ(settings.m_strPathToFile, longPath);

    settings.SaveSettings();
    const std::string text = StoreText();
    for (const std::string& line : lines)
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " not kept as written in:\n" << text;
    EXPECT_EQ(text.find("ab,cd"), std::string::npos) << "password stored in clear";
    CAgentSettings reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_strUser, settings.m_strUser);
    EXPECT_EQ(reloaded.m_strPassword, settings.m_strPassword);
    EXPECT_EQ(reloaded.m_strPathToFile, longPath);
}

TEST_F(SettingsTest, ValuesTheSaveCannotWritePlainlyComeBackExactly)
{
    CAgentSettings saved;
    saved.m_strServer = " host ";
    saved.m_strUser = "two\nlines";
    saved.m_strPathToFile = "@String(/x/)";
    saved.SaveSettings();
    saved.RecordDownload("/home/u/\xE9t\xE9\t/021001-update.exe");

    CAgentSettings loaded;
    loaded.LoadSettings();
    EXPECT_EQ(loaded.m_strServer, saved.m_strServer);
    EXPECT_EQ(loaded.m_strUser, saved.m_strUser);
    EXPECT_EQ(loaded.m_strPathToFile, saved.m_strPathToFile);
    EXPECT_EQ(loaded.m_strLastDownloadFile, saved.m_strLastDownloadFile);
}

TEST_F(SettingsTest, UnchangedSettingsAreNotWrittenAgain)
{
    WriteStore("Pass=clear\n");
    CAgentSettings first;
    first.LoadSettings();
    first.SaveSettings(); // seals the password and adds the missing values
    struct stat before
    {
    };
    ASSERT_EQ(stat(StoreFile().c_str(), &before), 0);
    const std::string textBefore = StoreText();

    CAgentSettings second;
    second.LoadSettings();
    second.SaveSettings();
    struct stat after
    {
    };
    ASSERT_EQ(stat(StoreFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(StoreText(), textBefore) << "the sealed password was sealed again";

    // A changed value is written.
    second.m_nUpdateInterval = 3;
    second.SaveSettings();
    CAgentSettings third;
    third.LoadSettings();
    EXPECT_EQ(third.m_nUpdateInterval, 3);
    EXPECT_EQ(third.m_strPassword, "clear");
}

TEST_F(SettingsTest, UnreadableValueIsLoggedByItsNameNeverByItsValue)
{
    static std::string s_log;
    s_log.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            s_log += std::string(context.category) + ": " + message.toStdString() + "\n";
        });
    WriteStore("Pass=@ByteArray(secret-that-is-no-seal)\n"
               "PollTimer=@Variant(secret-number)\n"
               "Server=@String(secret\\q)\n"
               "secret line without an equals sign\n"
               "LastDownloadFile=@Point(1 2)\n");
    CAgentSettings settings;
    settings.LoadSettings();
    const std::string agentLog = s_log;
    CLauncherSettings launcher; // reads quietly: reporting is the agent's part
    launcher.ReadSettings();
    qInstallMessageHandler(previous);

    EXPECT_EQ(s_log, agentLog) << "the launcher logged";
    EXPECT_EQ(launcher.m_strLastDownloadFile, "");
    EXPECT_EQ(settings.m_strPassword, "");
    EXPECT_EQ(settings.m_strServer, kDefaultUpdateServer);
    for (const char* expected :
         {"ovt.settings: settings value Pass cannot be read", "ovt.settings: settings value PollTimer cannot be read",
          "ovt.settings: settings value Server cannot be read",
          "ovt.settings: settings value LastDownloadFile cannot be read",
          "ovt.settings: settings line 5 is not 'Key=value'"})
        EXPECT_NE(s_log.find(expected), std::string::npos) << expected << " not in:\n" << s_log;
    EXPECT_EQ(s_log.find("secret"), std::string::npos) << s_log;
}

/** The names in a folder; shows leftover temporary and lock files. */
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(SettingsTest, StoreFileIsReplacedWholeAndKeepsItsMode)
{
    const mode_t oldUmask = umask(022);
    CAgentSettings settings;
    settings.SaveSettings();
    struct stat created = {};
    ASSERT_EQ(stat(StoreFile().c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 07777, 0644u) << "a new file has the umask's mode";
    chmod(StoreFile().c_str(), 0600);

    settings.m_nPollTimer = 5;
    settings.SaveSettings();
    umask(oldUmask);
    struct stat changed = {};
    ASSERT_EQ(stat(StoreFile().c_str(), &changed), 0);
    EXPECT_EQ(changed.st_mode & 07777, 0600u) << "the file's own mode is kept";
    EXPECT_NE(changed.st_ino, created.st_ino) << "written in place instead of renamed into place";
    EXPECT_EQ(Stored("PollTimer").toInt(), 5);
    EXPECT_EQ(NamesIn(m_sandbox.Path("home/.config/Orvanta")), std::vector<std::string>{"OVTHotlist.conf"});
}

TEST_F(SettingsTest, TwoStoresKeepEachOthersChanges)
{
    WriteStore("Server=by-hand\n");
    CSettingsStore first("Orvanta", kProfileName);
    CSettingsStore second("Orvanta", kProfileName);
    first.WriteString("User", "first");
    second.WriteNumber("PollTimer", 2);
    EXPECT_TRUE(first.Flush());
    EXPECT_TRUE(second.Flush());

    EXPECT_EQ(Stored("Server").toString(), "by-hand");
    EXPECT_EQ(Stored("User").toString(), "first");
    EXPECT_EQ(Stored("PollTimer").toInt(), 2);
}

// Writers at the same time change the file in turn: each one's values survive the others' writes.
TEST_F(SettingsTest, WritersAtTheSameTimeLoseNoValue)
{
    constexpr int kWriters = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
        writers.emplace_back([writer] {
            const std::string name = "Writer" + std::to_string(writer);
            for (int write = 1; write <= kWrites; ++write)
                CSettingsStore("Orvanta", kProfileName).WriteNumber(name.c_str(), write);
        });
    for (std::thread& writer : writers)
        writer.join();

    for (int writer = 0; writer < kWriters; ++writer)
        EXPECT_EQ(Stored(("Writer" + std::to_string(writer)).c_str()).toInt(), kWrites) << writer;
    EXPECT_EQ(NamesIn(m_sandbox.Path("home/.config/Orvanta")), std::vector<std::string>{"OVTHotlist.conf"});
}

TEST_F(SettingsTest, GarbageFileLoadsAsDefaultsAndIsRewritten)
{
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    m_sandbox.WriteFile(kStoreFile, garbage);

    CAgentSettings settings;
    settings.LoadSettings();
    EXPECT_EQ(settings.m_nUpdateInterval, 7);
    EXPECT_EQ(settings.m_strServer, kDefaultUpdateServer);
    settings.SaveSettings();
    CAgentSettings reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.m_nUpdateInterval, 7);
}

TEST_F(SettingsTest, RecordDownloadWritesPathAndTime)
{
    CAgentSettings settings;
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    settings.RecordDownload("/home/u/orvanta/OVTHotlist/021001-update.exe");
    EXPECT_EQ(settings.m_strLastDownloadFile, "/home/u/orvanta/OVTHotlist/021001-update.exe");
    EXPECT_GE(settings.m_nLastUpdateTime, before);
    EXPECT_EQ(Stored("LastDownloadFile").toString().toStdString(), settings.m_strLastDownloadFile);
    EXPECT_EQ(Stored("LastUpdateTime").toInt(), settings.m_nLastUpdateTime);

    CLauncherSettings launcher;
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_strLastDownloadFile, settings.m_strLastDownloadFile);
    EXPECT_EQ(launcher.m_nLastUpdateTime, settings.m_nLastUpdateTime);
}

TEST_F(SettingsTest, LauncherSeesItsOwnDefaultsInAnEmptyStore)
{
    CLauncherSettings launcher;
    launcher.SetRegistryProfile("Orvanta", "OVTHotlist");
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_nUpdateChoice, 0);
    EXPECT_EQ(launcher.m_nUpdateInterval, 1);
    EXPECT_EQ(launcher.m_bEnableAutoUpdate, 0);
    EXPECT_EQ(launcher.m_bAskForConfirmation, 0);
    EXPECT_EQ(launcher.m_strLastDownloadFile, "");
    EXPECT_EQ(launcher.m_nLastUpdateTime, 0);
    EXPECT_EQ(launcher.m_strInstallDir, "");
    EXPECT_EQ(launcher.m_strMainDir, "");
    EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "the launcher never writes the store";
}

TEST_F(SettingsTest, LauncherReadsWhatTheAgentSaved)
{
    CAgentSettings agent;
    agent.LoadSettings();
    agent.m_nUpdateChoice = 1;
    agent.m_nUpdateInterval = 14;
    agent.SaveSettings();

    CLauncherSettings launcher;
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_nUpdateChoice, 1);
    EXPECT_EQ(launcher.m_nUpdateInterval, 14);
    EXPECT_EQ(launcher.m_bEnableAutoUpdate, 1);
    EXPECT_EQ(launcher.m_bAskForConfirmation, 1);
    EXPECT_EQ(launcher.m_strInstallDir, agent.GetAgentDirPath(""));
}

TEST_F(SettingsTest, ReadsBothValuesOfTheBrowsersIniFile)
{
    m_sandbox.WriteFile("home/.config/ovt.ini", "[INSTALL]\nMAINDIR=/opt/browser\n[USER PREFS]\n"
                                                "ORVANTA DIRECTORY=/home/u/orvanta\n");
    CAgentSettings agent;
    agent.LoadSettings();
    EXPECT_EQ(agent.m_strMainDir, "/opt/browser");
    EXPECT_EQ(agent.m_strOrvantaDirectory, "/home/u/orvanta");
    CLauncherSettings launcher;
    launcher.ReadSettings();
    EXPECT_EQ(launcher.m_strMainDir, "/opt/browser");
}

TEST_F(SettingsTest, DeleteRemovesGroupFileAndEmptyFolder)
{
    CAgentSettings agent;
    agent.SaveSettings();
    agent.DeleteSettings();
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    EXPECT_FALSE(std::filesystem::exists(m_sandbox.Path("home/.config/Orvanta")));

    // Anything else in the file or the folder stays.
    m_sandbox.WriteFile(kStoreFile, "[Other]\nKeep=1\n[Params]\nServer=x\n");
    m_sandbox.WriteFile("home/.config/Orvanta/Other.conf", "x");
    agent.DeleteSettings();
    EXPECT_FALSE(Stored("Server").isValid());
    EXPECT_EQ(QSettings(QString::fromStdString(StoreFile()), QSettings::IniFormat).value("Other/Keep").toInt(), 1);
    EXPECT_TRUE(std::filesystem::exists(m_sandbox.Path("home/.config/Orvanta/Other.conf")));
}

} // namespace
} // namespace ovt
