/*
 * Loads translation files for a locale and installs them in the application: first Qt's own texts,
 * then the agent's. Only the agent's file decides the result.
 */
#include "agent/app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcTranslation, "ovt.agent")

bool Install(QCoreApplication& application, const QLocale& locale, const QString& baseName, const QString& folder)
{
    // The application owns an installed translator and deletes it at its end; one that loads
    // nothing is deleted at once.
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, baseName, "_", folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

// Needs the application object to exist, since Qt derives the folder from it.
QString AgentTranslationsFolder()
{
    return QCoreApplication::applicationDirPath() + "/translations";
}

bool InstallAgentTranslation(QCoreApplication& application, const QString& folder, const QLocale& locale)
{
    // A missing Qt file is no failure. Qt searches the translator installed last first, so the
    // agent's texts win over Qt's.
    Install(application, locale, "qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    const bool bInstalled = Install(application, locale, kTranslationBaseName, folder);
    if (bInstalled)
        qCInfo(lcTranslation).noquote() << "texts in" << locale.name() << "from" << folder;
    return bInstalled;
}

} // namespace ovt
