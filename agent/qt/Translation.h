#pragma once

#include <string>

#include <QLocale>
#include <QString>

#include "agent/update/UserText.h"

class QCoreApplication;

namespace ovt {

/** The base name of the agent's translation files: OVTHotlist_de.qm and so on. */
inline constexpr const char* kTranslationBaseName = "OVTHotlist";

/** Where the agent's translations are: the folder translations beside the program. */
QString AgentTranslationsFolder();

/**
 * Installs the agent's translation for the locale from the folder (and Qt's own one, for the
 * buttons of Qt's boxes, where the system has it). Without a translation for the locale the
 * English source texts stay. @return true when the agent's translation was installed
 */
bool InstallAgentTranslation(QCoreApplication& application, const QString& folder, const QLocale& locale = QLocale());

/** A text the engine left for the user, as the user reads it: its source looked up in its context
 *  among the installed translations (English where none has it), then its values put in. */
std::string TranslatedText(const SUserText& text);

} // namespace ovt
