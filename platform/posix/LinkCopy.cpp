#include "platform/LinkCopy.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOps.h"

namespace ovt::platform {

namespace {

/** The text of the symbolic link at path; empty when path is no link. */
std::optional<std::string> ReadLinkText(const std::string& path)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), text.data(), text.size());
    // One byte more than lstat gave tells a link that changed meanwhile: it is copied as a file.
    if (length < 0 || static_cast<std::size_t>(length) == text.size())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

/** Puts a link with the text at target in one step: made beside it, then renamed over it. */
bool ReplaceWithLink(const std::string& text, const std::string& target)
{
    const std::size_t nameStart = target.rfind('/') + 1; // 0 when target has no folder part
    // Only one process of this id lives at a time: a link of that name is a dead one's leftover.
    const std::string temporary =
        target.substr(0, nameStart) + "." + target.substr(nameStart) + ".link-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(text.c_str(), temporary.c_str()) != 0)
        return false;
    if (rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

} // namespace

bool CopyFileOrLink(const std::string& source, const std::string& target, ECopyTarget eTarget)
{
    const std::optional<std::string> text = ReadLinkText(source);
    if (!text) {
        return eTarget == ECopyTarget::MustBeNew ? CopyFileExclusive(source, target) : CopyFileReplace(source, target);
    }
    if (eTarget == ECopyTarget::MustBeNew)
        return symlink(text->c_str(), target.c_str()) == 0;
    return ReplaceWithLink(*text, target);
}

} // namespace ovt::platform
