#pragma once

#include <string>
#include <vector>

/**
 * Marks an English text the user is shown. The text stays as it is; lupdate collects it under the
 * context (the build tells lupdate to read this name as QT_TRANSLATE_NOOP), and a front-end that
 * translates looks it up there when it shows it.
 */
#define OVT_TRANSLATE_NOOP(context, text) text

namespace ovt {

/**
 * A text for the user as the engine leaves it: the English source text with its place holders
 * %1 to %9, which is also the key of its translation in its context, and the values for them.
 * The engine logs and compares the English; a front-end shows it in the user's language.
 */
struct SUserText
{
    const char* context = "";
    const char* source = "";
    std::vector<std::string> arguments;

    /** The English text with every %n replaced by the n-th argument (one that is missing leaves
     *  %n as it is). */
    std::string English() const;
};

} // namespace ovt
