#include "agent/qt/Translation.h"

#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/qt/QtUpdateUi.h"
#include "agent/qt/TrayIcon.h"
#include "agent/res/Resource.h"
#include "agent/update/UpdateSession.h"
#include "shared/AgentSettings.h"
#include "tests/support/Sandbox.h"

// Runs under LANG=de_DE.UTF-8 (see the test's CMake entry): the agent takes its language from
// there, through QLocale, with no system locale installed.

namespace ovt {
namespace {

using testing::ElementsAre;

/** The texts of the tray menu's actions, separators left out, as the tray icon opens it. */
QStringList TrayMenuTexts()
{
    QWidget window;
    ui::CTrayIcon icon(res::IDR_TRAYMENU);
    icon.BindToWindow(&window, ui::WM_TRAY_NOTIFY);
    EXPECT_TRUE(icon.OnIconEvent(res::IDR_TRAYMENU, ui::WM_RBUTTONUP));
    QStringList texts;
    if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (const QAction* pAction : pMenu->actions())
            if (!pAction->isSeparator())
                texts << pAction->text();
        pMenu->close();
    }
    return texts;
}

/** Takes every translator out again that a test installed. */
void RemoveTranslators()
{
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

TEST(TranslationTest, GermanLocaleShowsTheTrayMenuInGerman)
{
    ASSERT_EQ(QLocale().language(), QLocale::German) << "the test must run under LANG=de_DE.UTF-8";
    ASSERT_TRUE(InstallAgentTranslation(*qApp, OVT_TRANSLATIONS_DIR));
    EXPECT_THAT(TrayMenuTexts(),
                ElementsAre("Orvanta starten", "&Einstellungen...", "Jetzt &aktualisieren", "&Hilfe", "&Beenden"));
    RemoveTranslators();
}

TEST(TranslationTest, GermanLocaleTellsTheUpdateRunsOutcomeInGerman)
{
    ASSERT_TRUE(InstallAgentTranslation(*qApp, OVT_TRANSLATIONS_DIR));
    CAgentSettings settings;
    // A port nobody listens on: the connection is refused at once.
    CQtUpdateUi ui;
    CUpdateSession session(settings, ui, "127.0.0.1:1", "", "", "/update/", true);
    EXPECT_FALSE(session.Connect());
    // The session leaves the English text; the front-end shows it in the user's language.
    EXPECT_EQ(TranslatedText(session.Message()), "Es kann keine Verbindung zum Internet hergestellt werden");
    RemoveTranslators();
}

TEST(TranslationTest, LocaleWithoutATranslationKeepsTheEnglishTexts)
{
    for (const QLocale& locale :
         {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::French, QLocale::France)}) {
        EXPECT_FALSE(InstallAgentTranslation(*qApp, OVT_TRANSLATIONS_DIR, locale)) << locale.name().toStdString();
        EXPECT_THAT(TrayMenuTexts(), ElementsAre("Run Orvanta", "&Settings...", "&Update Now", "&Help", "E&xit"));
        RemoveTranslators();
    }
}

/** The source texts of a .ts file that have no finished translation. */
std::vector<std::string> UntranslatedTexts(const QString& tsFile)
{
    QFile file(tsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {"<cannot read " + tsFile.toStdString() + ">"};
    QXmlStreamReader xml(&file);
    std::vector<std::string> untranslated;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            const bool bUnfinished = !xml.attributes().value("type").isEmpty();
            if (xml.readElementText().isEmpty() || bUnfinished)
                untranslated.push_back(source.toStdString());
        }
    }
    if (xml.hasError())
        untranslated.push_back("<" + xml.errorString().toStdString() + ">");
    return untranslated;
}

TEST(TranslationTest, GermanTranslationCoversEveryTextOfTheSources)
{
    // lupdate run afresh over the sources on a copy of the shipped file finds nothing new.
    const test::CSandbox sandbox;
    const QString copy = QString::fromStdString(sandbox.Path("OVTHotlist_de.ts"));
    ASSERT_TRUE(QFile::copy(OVT_GERMAN_TS_FILE, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.start(OVT_LUPDATE,
                  {"-no-obsolete", "-locations", "none", "-tr-function-alias", "QT_TRANSLATE_NOOP+=OVT_TRANSLATE_NOOP",
                   "-I", OVT_SOURCE_ROOT, OVT_SOURCE_ROOT "/agent", "-ts", copy});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    EXPECT_THAT(UntranslatedTexts(copy), testing::IsEmpty());
}

} // namespace
} // namespace ovt
