/*
 * Maps the caller's target mode to one of two file copy routines.
 */
#include "platform/LinkCopy.h"

#include "platform/FileOps.h"

namespace ovt::platform {

bool CopyFileOrLink(const std::string& source, const std::string& target, ECopyTarget eTarget)
{
    // Every mode other than MustBeNew takes the replacing copy.
    return eTarget == ECopyTarget::MustBeNew ? CopyFileExclusive(source, target) : CopyFileReplace(source, target);
}

} // namespace ovt::platform
