<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>GUIUtil::HelpMessageBox</name>
    <message>
        <source>version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Usage:</source>
        <translation>Benutzung:</translation>
    </message>
    <message>
        <source>command-line options</source>
        <translation>Kommandozeilenoptionen</translation>
    </message>
    <message>
        <source>UI options</source>
        <translation>UI-Optionen</translation>
    </message>
    <message>
        <source>Set language, for example "de_DE" (default: system locale)</source>
        <translation>Sprache festlegen, z. B. "de_DE" (Standard: Systemsprache)</translation>
    </message>
    <message>
        <source>Start minimized</source>
        <translation>Minimiert starten</translation>
    </message>
    <message>
        <source>Show splash screen on startup (default: 1)</source>
        <translation>Startbildschirm beim Starten anzeigen (Standard: 1)</translation>
    </message>
</context>
<context>
    <name>vantrel-core</name>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>This help message</source>
        <translation>Dieser Hilfetext</translation>
    </message>
    <message>
        <source>Specify data directory</source>
        <translation>Datenverzeichnis festlegen</translation>
    </message>
    <message>
        <source>Use the test network</source>
        <translation>Das Testnetz verwenden</translation>
    </message>
    <message>
        <source>Connect only to the specified node(s)</source>
        <translation>Nur mit dem/den angegebenen Knoten verbinden</translation>
    </message>
    <message>
        <source>Accept command line and JSON-RPC commands</source>
        <translation>Kommandozeilen- und JSON-RPC-Befehle annehmen</translation>
    </message>
    <message>
        <source>Cannot obtain a lock on data directory %s. Quillmark is probably already running.</source>
        <translation>Datenverzeichnis %s kann nicht gesperrt werden. Quillmark wird wahrscheinlich bereits ausgeführt.</translation>
    </message>
    <message>
        <source>Done loading</source>
        <translation>Laden abgeschlossen</translation>
    </message>
</context>
<context>
    <name>VantrelGUI</name>
    <message>
        <source>Quillmark</source>
        <translation>Quillmark</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Quillmark is running.</source>
        <translation>Quillmark läuft.</translation>
    </message>
    <message>
        <source>A fatal error occurred. Quillmark can no longer continue safely and will quit.</source>
        <translation>Ein schwerer Fehler ist aufgetreten. Quillmark kann nicht mehr sicher weiterlaufen und wird beendet.</translation>
    </message>
</context>
<context>
    <name>PaymentServer</name>
    <message>
        <source>Cannot start quillmark: click-to-pay handler</source>
        <translation>Der Handler für quillmark:-Zahlungslinks kann nicht gestartet werden</translation>
    </message>
</context>
</TS>
