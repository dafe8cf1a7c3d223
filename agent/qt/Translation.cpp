/*
 * Loads translation files into the application at startup or later, and turns stored source texts
 * with their values into translated ones.
 */
#include "agent/qt/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/Log.h"

namespace ovt {

namespace {

bool Install(QCoreApplication& application, const QLocale& locale, const QString& baseName, const QString& folder)
{
    auto* translator = new QTranslator(&application);
    // For de_DE the load falls back from the name ending in _de_DE to the one ending in _de.
    if (!translator->load(locale, baseName, "_", folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

QString AgentTranslationsFolder()
{
    return QCoreApplication::applicationDirPath() + "/translations";
}

bool InstallAgentTranslation(QCoreApplication& application, const QString& folder, const QLocale& locale)
{
    // Qt searches the translator installed last first, so the agent's texts take precedence; a
    // missing Qt translation does not affect the result.
    Install(application, locale, "qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    const bool bInstalled = Install(application, locale, kTranslationBaseName, folder);
    if (bInstalled)
        LogText(ELogLevel::Info, lcAgent, ("texts in " + locale.name() + " from " + folder).toStdString());
    return bInstalled;
}

std::string TranslatedText(const SUserText& text)
{
    QString translated = QCoreApplication::translate(text.context, text.source);
    // Each pass fills the lowest-numbered marker left: "%1 of %2" with 3 and 7 becomes "3 of 7".
    for (const std::string& argument : text.arguments)
        translated = translated.arg(QString::fromStdString(argument));
    return translated.toStdString();
}

} // namespace ovt
