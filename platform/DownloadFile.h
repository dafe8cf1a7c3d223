#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "platform/FileDescriptor.h"

namespace ovt::platform {

/**
 * A downloaded program, made in a folder that other people may be able to write (the browser's
 * user folder), checked and run without anyone being able to swap it in between: the file is
 * created exclusively and never through a link, only its owner may open it, and it is run from the
 * descriptor that wrote it rather than by its name.
 */
class CDownloadFile
{
public:
    CDownloadFile() = default;
    ~CDownloadFile() = default;
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    /**
     * Creates name in folder for reading and writing, mode 0600. The folder itself must not be a
     * link; whatever stood at name is removed first. False (with errno in LastError) when the
     * folder cannot be opened or the file cannot be made.
     */
    bool Create(const std::string& folder, const std::string& name);
    /** Appends bytes; false (with errno in LastError, e.g. ENOSPC) when they could not be written. */
    bool Write(const char* data, std::size_t length);
    /** The file open for reading (and writing until PrepareToRun). */
    int Descriptor() const { return m_file.Get(); }
    int LastError() const { return m_nLastError; }

    /** Makes the file executable by its owner and keeps only a read-only descriptor to it: a
     *  program that is open for writing cannot be started. */
    bool PrepareToRun();
    /** Removes the file from its folder, provided its name still leads to this file, and closes it.
     *  Harmless when there is nothing to remove. */
    void Remove();

private:
    bool Fail();

    CFileDescriptor m_folder;
    CFileDescriptor m_file;
    std::string m_strName;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    int m_nLastError = 0;
};

} // namespace ovt::platform
