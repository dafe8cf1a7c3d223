/*
 * Keeps settings in an INI file through QSettings. Value names go through Key into one group, and
 * a read goes by the type of the stored QVariant: a missing or unfitting value gives the caller's
 * default. Writes go to QSettings, which saves them in its own time, while Flush forces them out
 * and reports failure. Protected values are sealed before they are stored and opened when they are
 * read.
 */
#include "shared/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include "platform/DataProtection.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "ovt.settings")

constexpr const char* kGroup = "Params";

// An explicit file path, computed from the environment at every construction: Qt caches its own
// idea of the user's configuration folder for the life of the process.
std::string SettingsFilePath(const std::string& keyName, const std::string& profileName)
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QString::fromStdString(keyName + "/" + profileName + ".conf")).toStdString();
}

QString Key(const char* name)
{
    return QString::fromLatin1(kGroup) + '/' + QString::fromLatin1(name);
}

} // namespace

CSettingsStore::CSettingsStore(const std::string& keyName, const std::string& profileName)
    : m_strFilePath(SettingsFilePath(keyName, profileName)),
      m_pSettings(std::make_unique<QSettings>(QString::fromStdString(m_strFilePath), QSettings::IniFormat))
{}

CSettingsStore::~CSettingsStore() = default;

std::int32_t CSettingsStore::ReadNumber(const char* name, std::int32_t defaultValue) const
{
    const QVariant value = m_pSettings->value(Key(name));
    // The file keeps numbers as text: only a plain decimal within 32 bits counts as a number.
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Int)
        return defaultValue;
    // Both a text from the file and an int set by WriteNumber are converted by way of text.
    // 2147483647 is accepted; 2147483648 and "12x" leave ok false and give the default.
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : defaultValue;
}

std::string CSettingsStore::ReadString(const char* name, const std::string& defaultValue) const
{
    const QVariant value = m_pSettings->value(Key(name));
    // QSettings reads an unquoted "a, b" as a string list, which is not a QString either, so it
    // gives the default.
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : defaultValue;
}

std::string CSettingsStore::ReadProtected(const char* name, const std::string& defaultValue) const
{
    const QVariant value = m_pSettings->value(Key(name));
    if (value.typeId() == QMetaType::QString)
        return value.toString().toStdString();
    if (value.typeId() != QMetaType::QByteArray)
        return defaultValue;
    const auto clearText = platform::CDataProtection::Unprotect(value.toByteArray().toStdString());
    return clearText.value_or(defaultValue);
}

void CSettingsStore::WriteNumber(const char* name, std::int32_t value)
{
    m_pSettings->setValue(Key(name), value);
}

void CSettingsStore::WriteString(const char* name, const std::string& value)
{
    m_pSettings->setValue(Key(name), QString::fromStdString(value));
}

void CSettingsStore::WriteProtected(const char* name, const std::string& value)
{
    const auto blob = platform::CDataProtection::Protect(value);
    if (!blob) {
        qCWarning(lcSettings) << "cannot protect" << name << "; the stored value stays as it was";
        return;
    }
    // The QByteArray type is what later tells ReadProtected to open the value instead of taking it
    // as clear text.
    m_pSettings->setValue(Key(name), QByteArray::fromStdString(*blob));
}

bool CSettingsStore::Flush()
{
    m_pSettings->sync();
    return m_pSettings->status() == QSettings::NoError;
}

void CSettingsStore::DeleteAll()
{
    // Removing a group removes the keys below it. The sync comes before the file is deleted,
    // because a removal still pending could write the file again afterwards.
    m_pSettings->remove(kGroup);
    m_pSettings->sync();
    if (m_pSettings->allKeys().isEmpty())
        QFile::remove(QString::fromStdString(m_strFilePath));
    const QString folder = QFileInfo(QString::fromStdString(m_strFilePath)).absolutePath();
    // rmdir fails on a folder that still holds something, so other files keep it in place.
    QDir().rmdir(folder);
}

} // namespace ovt
