#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"

namespace ovt::platform {

/**
 * An exclusive lock between processes, held on a lock file (for example "<file>.lock", so that
 * processes change that file in turn). The lock file exists while the lock is held and goes when
 * it is released. A holder that ends without releasing releases with it, and the next one takes
 * over the file it left.
 */
class CLockFile
{
public:
    /** Takes the lock, waiting while another holds it up to timeout; null when it is not taken. */
    static std::unique_ptr<CLockFile> Lock(const std::string& path, std::chrono::milliseconds timeout);

    /** Removes the lock file and releases the lock. */
    ~CLockFile();
    CLockFile(const CLockFile&) = delete;
    CLockFile& operator=(const CLockFile&) = delete;

private:
    CLockFile(std::string path, CFileDescriptor file);

    std::string m_strPath;
    CFileDescriptor m_file;
};

} // namespace ovt::platform
