#include "HostText.h"

namespace morvanel::probebay {

// The translations of the host's texts. English needs no table: every key is its own English text.
const std::vector<std::pair<std::string, HostText::Table>>& HostText::tables() {
    static const std::vector<std::pair<std::string, Table>> all = {
        {"de",
         {
             {"Unsupported format: %@", "Nicht unterstütztes Format: %@"},
             {"Plugin exception: %@", "Ausnahme im Plug-in: %@"},
             {"unknown", "unbekannt"},
             {"Quit Test", "Test beenden"},
             {"Test · %@", "Test · %@"},
             {"Plugin Test", "Plug-in-Test"},
             {"The bundle doesn't declare its AudioComponents", "Das Bundle nennt keine AudioComponents"},
             {"macOS hasn't registered this Audio Unit", "Diese Audio Unit ist nicht registriert"},
             {"The Audio Unit can't be created (error %@)", "Die Audio Unit lässt sich nicht erzeugen (Fehler %@)"},
             {"The Audio Unit can't be initialized (error %@)",
              "Die Audio Unit lässt sich nicht initialisieren (Fehler %@)"},
             {"The interface bundle doesn't load", "Das Bundle der Oberfläche lädt nicht"},
             {"The interface class doesn't exist", "Die Klasse der Oberfläche fehlt"},
             {"The bundle doesn't open", "Das Bundle lässt sich nicht öffnen"},
             {"The library doesn't load: %@", "Die Bibliothek lädt nicht: %@"},
             {"Module initialization failed", "Das Modul lässt sich nicht initialisieren"},
             {"The GetPluginFactory entry point is missing", "Der Einsprungpunkt GetPluginFactory fehlt"},
             {"The module doesn't return its factory", "Das Modul liefert seine Factory nicht"},
             {"The module contains no audio plugins", "Das Modul enthält keine Audio-Plug-ins"},
             {"The controller can't be initialized", "Der Controller lässt sich nicht initialisieren"},
             {"The interface doesn't support macOS", "Die Oberfläche unterstützt dieses System nicht"},
             {"The clap_entry entry point is missing", "Der Einsprungpunkt clap_entry fehlt"},
             {"Incompatible CLAP version", "Inkompatible CLAP-Version"},
             {"The module contains no plugins", "Das Modul enthält keine Plug-ins"},
             {"The module doesn't describe its plugin", "Das Modul beschreibt sein Plug-in nicht"},
             {"The interface can't be created", "Die Oberfläche lässt sich nicht erzeugen"},
             {"The interface doesn't attach to the window", "Die Oberfläche lässt sich nicht ins Fenster setzen"},
             {"The plugin can't be created", "Das Plug-in lässt sich nicht erzeugen"},
             {"The plugin can't be initialized", "Das Plug-in lässt sich nicht initialisieren"},
             {"Test Note", "Testnote"},
             {"Starting audio…", "Audio startet …"},
             {"This plugin has no usable audio output", "Dieses Plug-in hat keinen nutzbaren Audioausgang"},
             {"Audio isn't set up: no sound", "Audio ist nicht eingerichtet: kein Ton"},
             {"The audio output doesn't open", "Der Audioausgang lässt sich nicht öffnen"},
             {"Unknown output", "Unbekannter Ausgang"},
             {"1 MIDI source", "1 MIDI-Quelle"},
             {"%@ MIDI sources", "%@ MIDI-Quellen"},
             {"on-screen keyboard only", "nur Bildschirmtastatur"},
         }},
    };
    return all;
}

} // namespace morvanel::probebay
