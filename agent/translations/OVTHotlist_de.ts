<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AgentCommands</name>
    <message>
        <source>Do you wish to automatically update your menu items?</source>
        <translation>Möchten Sie Ihre Menüeinträge automatisch aktualisieren?</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>Updating Orvanta...</source>
        <translation>Orvanta wird aktualisiert...</translation>
    </message>
    <message>
        <source>Windows sockets initialization failed.</source>
        <translation>Die Windows-Sockets konnten nicht initialisiert werden.</translation>
    </message>
    <message>
        <source>Please enter an integer.</source>
        <translation>Bitte geben Sie eine ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein.</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>Run Orvanta</source>
        <translation>Orvanta starten</translation>
    </message>
    <message>
        <source>&amp;Settings...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>&amp;Update Now</source>
        <translation>Jetzt &amp;aktualisieren</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
</context>
<context>
    <name>UpdateSession</name>
    <message>
        <source>Unable to establish connection to the Internet</source>
        <translation>Es kann keine Verbindung zum Internet hergestellt werden</translation>
    </message>
    <message>
        <source>Unable to set PathToFile [%1].
</source>
        <translation>PathToFile kann nicht gesetzt werden [%1].
</translation>
    </message>
    <message>
        <source>No Update Available.</source>
        <translation>Keine Aktualisierung verfügbar.</translation>
    </message>
    <message>
        <source>There are no new updates available for download.</source>
        <translation>Es sind keine neuen Aktualisierungen zum Herunterladen verfügbar.</translation>
    </message>
    <message>
        <source>Download aborted!</source>
        <translation>Herunterladen abgebrochen!</translation>
    </message>
    <message>
        <source>Error retrieving update file.</source>
        <translation>Fehler beim Abrufen der Aktualisierungsdatei.</translation>
    </message>
    <message>
        <source>Error installing update.</source>
        <translation>Fehler beim Installieren der Aktualisierung.</translation>
    </message>
    <message>
        <source>Checking for internet connection...</source>
        <translation>Internetverbindung wird geprüft...</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Es wird nach Aktualisierungen gesucht...</translation>
    </message>
    <message>
        <source>Requesting update...</source>
        <translation>Aktualisierung wird angefordert...</translation>
    </message>
    <message>
        <source>Receiving update...</source>
        <translation>Aktualisierung wird empfangen...</translation>
    </message>
</context>
<context>
    <name>ovt::CProgressDlg</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ovt::ui::CHelpDlg</name>
    <message>
        <source>About Orvanta Navrail</source>
        <translation>Über Orvanta Navrail</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ovt::ui::CSettingsDlg</name>
    <message>
        <source>Orvanta&apos;s Navrail Settings</source>
        <translation>Einstellungen von Orvanta Navrail</translation>
    </message>
    <message>
        <source>Enable Auto-Update</source>
        <translation>Automatische Aktualisierung einschalten</translation>
    </message>
    <message>
        <source>&amp;Update Now</source>
        <translation>Jetzt &amp;aktualisieren</translation>
    </message>
    <message>
        <source>Always Check on Startup</source>
        <translation>Bei jedem Start prüfen</translation>
    </message>
    <message>
        <source>Auto-Update every</source>
        <translation>Automatisch aktualisieren alle</translation>
    </message>
    <message>
        <source>Ask for Confirmation</source>
        <translation>Vorher nachfragen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Update Settings:</source>
        <translation>Aktualisierung:</translation>
    </message>
    <message>
        <source>day(s).</source>
        <translation>Tag(e).</translation>
    </message>
</context>
</TS>
