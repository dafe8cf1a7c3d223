#include "tests/support/FtpDownload.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/FtpCommon.h"

namespace ovt::test {

namespace {

namespace fs = std::filesystem;

/** A local file that a download writes; created or truncated by the first write. */
class CLocalFile
{
public:
    // The path is UTF-8 on both systems; Windows opens it by its wide name.
    explicit CLocalFile(const std::string& path) : m_path(std::u8string(path.begin(), path.end())) {}

    bool Write(const char* data, std::size_t length)
    {
        return Open() && m_stream.write(data, static_cast<std::streamsize>(length)).good();
    }
    /** Creates the file if nothing was written (an empty download) and closes it. */
    bool Finish()
    {
        if (!Open())
            return false;
        m_stream.close();
        return !m_stream.fail();
    }

private:
    // Opened when the first block arrives, so a download that fails before the server sends
    // anything (a missing file, a refused request) leaves an existing file alone.
    bool Open()
    {
        if (!m_stream.is_open()) {
            m_stream.open(m_path, std::ios::binary | std::ios::trunc);
            std::error_code error;
            fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write, error);
        }
        return m_stream.is_open();
    }

    fs::path m_path;
    std::ofstream m_stream;
};

} // namespace

bool DownloadToPath(platform::CFtpConnection& connection, const std::string& remoteName, const std::string& localPath,
                    long* pError)
{
    CLocalFile file(localPath);
    const platform::FtpSink sink = [&file](const char* data, std::size_t length) { return file.Write(data, length); };
    long error = 0;
    if (!connection.GetFile(remoteName, sink, UINT64_MAX, &error))
        return platform::Fail(pError, error);
    return file.Finish() || platform::Fail(pError, platform::kFtpErrorWriteError);
}

} // namespace ovt::test
