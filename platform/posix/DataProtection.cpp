#include "platform/DataProtection.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "platform/FileDescriptor.h"
#include "platform/XdgFolders.h"

namespace ovt::platform {

namespace {

using CKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct CKeyHolder
{
    CKey key{};
    ~CKeyHolder() { sodium_memzero(key.data(), key.size()); }
};

std::string KeyFolder()
{
    return XdgUserPath(EXdgUserFolder::DataHome, "Orvanta/OVTHotlist");
}

// Creates the folder if needed and makes sure only its owner can enter it.
bool MakePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    return (info.st_mode & 0077) == 0 || chmod(path.c_str(), 0700) == 0;
}

bool ReadKey(const std::string& path, CKey& key)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                    info.st_size == static_cast<off_t>(key.size()) &&
                    read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    return ok;
}

// Writes a new random key under a temporary name and links it into place without replacing a key
// that another process made meanwhile; either way the key on disk is the one returned.
bool CreateKey(const std::string& path, CKey& key)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    randombytes_buf(key.data(), key.size());
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
    close(fd);
    const bool linked = written && link(temp.c_str(), path.c_str()) == 0;
    unlink(temp.c_str());
    return linked || ReadKey(path, key);
}

bool LoadOrCreateKey(CKey& key)
{
    if (sodium_init() < 0)
        return false;
    const std::string dataHome = XdgUserPath(EXdgUserFolder::DataHome);
    if (dataHome.empty())
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(dataHome, ignored);
    if (!MakePrivateFolder(dataHome + "/Orvanta") || !MakePrivateFolder(KeyFolder()))
        return false;
    const std::string path = CDataProtection::KeyFilePath();
    if (ReadKey(path, key))
        return true;
    // A key file that exists but does not read is never replaced: that would lose every secret
    // sealed with it for good.
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) != 0 && errno == ENOENT && CreateKey(path, key);
}

} // namespace

std::string CDataProtection::KeyFilePath()
{
    return XdgUserPath(EXdgUserFolder::DataHome, "Orvanta/OVTHotlist/protection.key");
}

std::optional<std::string> CDataProtection::Protect(const std::string& clearText)
{
    CKeyHolder holder;
    if (!LoadOrCreateKey(holder.key))
        return std::nullopt;
    std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clearText.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clearText.data()),
                          clearText.size(), nonce, holder.key.data());
    return blob;
}

std::optional<std::string> CDataProtection::Unprotect(const std::string& blob)
{
    constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    CKeyHolder holder;
    if (blob.size() < kOverhead || !LoadOrCreateKey(holder.key))
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
    std::string clearText(blob.size() - kOverhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clearText.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, blob.size() - crypto_secretbox_NONCEBYTES,
                                   nonce, holder.key.data()) != 0)
        return std::nullopt;
    return clearText;
}

} // namespace ovt::platform
