#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Process.h"

namespace ovt::platform {

/**
 * A downloaded program, made in a folder of the user's own that lies in one other people may be
 * able to write (the browser's user folder), checked and run without anyone being able to swap it
 * in between: the file is created exclusively and never through a link, only its owner may open
 * it, and it stays held from its creation until it has run.
 *
 * On Linux the file has mode 0600 (0700 once prepared to run) and is run from the descriptor that
 * wrote it rather than by its name. On Windows it is created with CREATE_NEW and an access list
 * for its owner only, and a handle of ours denies everyone else writing, renaming and deleting it
 * while it is written, checked and run, so its name leads to our bytes when it is started.
 */
class CDownloadFile
{
public:
    CDownloadFile();
    ~CDownloadFile();
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    /**
     * Makes the folder that downloads go into, for the user alone (mode 0700 on Linux, an access
     * list for the user only on Windows), so nobody else can see or plant anything there. True
     * when it was made now; false when it was there already or cannot be made (Create then tells
     * whether it can be used).
     */
    static bool MakeFolder(const std::string& folder);

    /**
     * Creates name in folder for reading and writing. The folder itself must be the user's own
     * and not a link; whatever stood at name is removed first. False (with the reason in LastError
     * and LastErrorText) when the folder cannot be opened or belongs to someone else, or the file
     * cannot be made.
     */
    bool Create(const std::string& folder, const std::string& name);
    /** Appends bytes; false (with the system's error in LastError, e.g. a full disk) when they could
     *  not be written. */
    bool Write(const char* data, std::size_t length);
    /** Reads up to length bytes at offset into data, wherever Write appends: safe on another thread
     *  while Write runs, for bytes it has written. The number read, 0 at the end, -1 on failure. */
    std::int64_t ReadAt(std::uint64_t offset, char* data, std::size_t length);
    /** The file's path: the folder and the name joined as the rest of the program joins them. */
    const std::string& Path() const { return m_strPath; }
    /** The system's code of the last failure (errno on Linux, GetLastError on Windows). */
    int LastError() const { return m_nLastError; }
    /** The last failure in words: the system's text for LastError, or why the folder was refused. */
    std::string LastErrorText() const;

    enum class EReadBack
    {
        Read,       ///< content holds the whole file
        TooLarge,   ///< the file holds more bytes than allowed; nothing was read
        Unreadable, ///< the file could not be read
    };
    /** Reads the whole file from its start into content, for a check that needs all of it at once;
     *  a file of more than nMaxBytes is not read. */
    EReadBack ReadBack(std::string& content, std::uint64_t nMaxBytes);

    /** Makes the file executable by its owner and keeps only a read-only handle to it: a program
     *  that is open for writing cannot be started. */
    bool PrepareToRun();
    /** Runs exactly this file (after PrepareToRun) with its path as the program's name, as
     *  RunProgramAndWait runs a program (on Windows the system's form of the path), and waits until
     *  it has ended. How it ended; empty when it could not be started. */
    std::optional<SProgramEnd> RunAndWait() const;
    /** Removes the file from its folder, provided its name still leads to this file; the folder can
     *  go right after. What the file held is released once this object ends (on Linux on a thread
     *  of its own). Harmless when there is nothing to remove. */
    void Remove();

private:
    bool Fail();
    /** Fails with the system's code and a text of our own in place of the system's. */
    bool Refuse(int nError, std::string text);

    struct SImpl; ///< the open folder and file: descriptors on Linux, a handle on Windows
    std::unique_ptr<SImpl> m_pImpl;
    std::string m_strPath;
    int m_nLastError = 0;
    std::string m_strRefusal; ///< why the folder was refused; empty after any other failure
};

} // namespace ovt::platform
