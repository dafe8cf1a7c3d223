#include "shared/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "platform/DataProtection.h"
#include "shared/SettingsFileFormat.h"

namespace ovt {

namespace {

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

struct CSettingsStore::SImpl
{
    QSettings settings;

    /** A value is written only when its text in the file changes: an unchanged store is never
     *  written again (no new file, no sync to the disk). */
    void Put(const char* name, const QVariant& value)
    {
        const QVariant stored = settings.value(Key(name));
        if (stored.isValid() && CSettingsFileFormat::EncodeValue(stored) == CSettingsFileFormat::EncodeValue(value))
            return;
        settings.setValue(Key(name), value);
    }
};

CSettingsStore::CSettingsStore(const std::string& keyName, const std::string& profileName, EUnreadable unreadable)
    : m_strFilePath(SettingsFilePath(keyName, profileName)), m_unreadable(unreadable),
      m_pImpl(new SImpl{QSettings(QString::fromStdString(m_strFilePath),
                                  CSettingsFileFormat::Format(unreadable == EUnreadable::Quiet))})
{}

CSettingsStore::~CSettingsStore() = default;

std::int32_t CSettingsStore::ReadNumber(const char* name, std::int32_t defaultValue) const
{
    const QVariant value = m_pImpl->settings.value(Key(name));
    if (!value.isValid())
        return defaultValue;
    // The file keeps numbers as text: only a plain decimal within 32 bits counts as a number.
    bool ok = false;
    const int number =
        value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Int ? value.toString().toInt(&ok, 10) : 0;
    if (!ok)
        LogUnreadable(name, "a number");
    return ok ? number : defaultValue;
}

std::string CSettingsStore::ReadString(const char* name, const std::string& defaultValue) const
{
    const QVariant value = m_pImpl->settings.value(Key(name));
    if (value.typeId() == QMetaType::QString)
        return CSettingsFileFormat::BytesFromText(value.toString());
    if (value.isValid())
        LogUnreadable(name, "a text");
    return defaultValue;
}

std::string CSettingsStore::ReadProtected(const char* name, const std::string& defaultValue) const
{
    const QVariant value = m_pImpl->settings.value(Key(name));
    if (value.typeId() == QMetaType::QString)
        return CSettingsFileFormat::BytesFromText(value.toString());
    const auto clearText = value.typeId() == QMetaType::QByteArray
                               ? platform::CDataProtection::Unprotect(value.toByteArray().toStdString())
                               : std::nullopt;
    if (!clearText && value.isValid())
        LogUnreadable(name, "a protected value of this user");
    return clearText.value_or(defaultValue);
}

void CSettingsStore::WriteNumber(const char* name, std::int32_t value)
{
    m_pImpl->Put(name, value);
}

void CSettingsStore::WriteString(const char* name, const std::string& value)
{
    m_pImpl->Put(name, CSettingsFileFormat::TextFromBytes(value));
}

void CSettingsStore::WriteProtected(const char* name, const std::string& value)
{
    // Every seal takes a fresh nonce: sealing an unchanged value again would rewrite the file.
    const QVariant stored = m_pImpl->settings.value(Key(name));
    if (stored.typeId() == QMetaType::QByteArray &&
        platform::CDataProtection::Unprotect(stored.toByteArray().toStdString()) == value)
        return;
    const auto blob = platform::CDataProtection::Protect(value);
    if (!blob) {
        qCWarning(lcSettings, "cannot protect %s; the stored value stays as it was", name);
        return;
    }
    m_pImpl->settings.setValue(Key(name), QByteArray::fromStdString(*blob));
}

void CSettingsStore::LogUnreadable(const char* name, const char* what) const
{
    if (m_unreadable == EUnreadable::Logged)
        qCWarning(lcSettings, "settings value %s cannot be read as %s; the default is used", name, what);
}

bool CSettingsStore::Flush()
{
    m_pImpl->settings.sync();
    return m_pImpl->settings.status() == QSettings::NoError;
}

void CSettingsStore::DeleteAll()
{
    m_pImpl->settings.remove(kGroup);
    m_pImpl->settings.sync();
    if (m_pImpl->settings.allKeys().isEmpty())
        QFile::remove(QString::fromStdString(m_strFilePath));
    const QString folder = QFileInfo(QString::fromStdString(m_strFilePath)).absolutePath();
    QDir().rmdir(folder);
}

} // namespace ovt
