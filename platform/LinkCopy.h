#pragma once

#include <string>

namespace ovt::platform {

/** Whether a copy may take the place of an existing target. */
enum class ECopyTarget
{
    MustBeNew, ///< as CopyFileExclusive: an existing target (a dangling link too) fails the copy
    Replace,   ///< as CopyFileReplace: the target is replaced in one step
};

/**
 * Copies source to target as CopyFileExclusive or CopyFileReplace do, except where source is a
 * symbolic link: target then becomes a symbolic link with the same text, so that it leads where
 * source leads (a relative text from target's folder) and the file it leads to is neither read nor
 * touched, and a later change of that file shows through target too. On Windows a link is copied as
 * the file it leads to. On failure DescribeLastFileError says why.
 */
bool CopyFileOrLink(const std::string& source, const std::string& target, ECopyTarget eTarget);

} // namespace ovt::platform
