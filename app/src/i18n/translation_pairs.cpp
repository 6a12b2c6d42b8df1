// Generated-style data: one array per language, Spanish to Italian, in the
// order of the Language enumeration. Every array lists the same English keys
// in the same order; a key missing from one language falls back to English
// in that language only.
//
// Index: kSpanish, kFrench, kGerman, kPortuguese, kItalian.

#include "i18n/translation_pairs.h"

namespace tolvenar::i18n {
namespace {

constexpr TranslationPair kSpanish[] = {
    {"Tolvenar closed because of an error: {error}", "Tolvenar se cerró por un error: {error}"},
    {"Settings could not be saved: {error}", "No se pudieron guardar los ajustes: {error}"},
    {"the data folder was not found", "no se encontró la carpeta de datos"},
    {"{name} couldn't be opened: {detail}", "No se pudo abrir {name}: {detail}"},
    {"could not start the network: {detail}", "no se pudo iniciar la red: {detail}"},
    {"protocol error: {detail}", "error de protocolo: {detail}"},
    {"Microphone unavailable: {detail}", "Micrófono no disponible: {detail}"},
    {"1 viewer", "1 espectador"},
    {"{count} viewers", "{count} espectadores"},
    {"for {hours} h {minutes} min", "desde hace {hours} h {minutes} min"},
    {"Open Tolvenar", "Abrir Tolvenar"},
    {"Verified by Tolvenar (TRV)", "Verificada por Tolvenar (TRV)"},
    {"Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults.",
     "No se pudieron leer tus ajustes. Se guardaron en {name} y Tolvenar empezó con los valores predeterminados."},
    {"Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.",
     "No se pudo leer tu clave de identidad. Se guardó en {name} y se creó un nuevo ID de Tolvenar."},
    {"the local key file belongs to another user", "el archivo de la clave local pertenece a otro usuario"},
    {"the local key file is damaged", "el archivo de la clave local está dañado"},
    {"the settings file that could not be read could not be set aside", "no se pudo apartar el archivo de ajustes que no se pudo leer"},
};

constexpr TranslationPair kFrench[] = {
    {"Tolvenar closed because of an error: {error}", "Tolvenar s'est fermé à cause d'une erreur : {error}"},
    {"Settings could not be saved: {error}", "Impossible d'enregistrer les paramètres : {error}"},
    {"the data folder was not found", "le dossier de données est introuvable"},
    {"{name} couldn't be opened: {detail}", "Impossible d'ouvrir {name} : {detail}"},
    {"could not start the network: {detail}", "impossible de démarrer le réseau : {detail}"},
    {"1 viewer", "1 spectateur"},
    {"{count} viewers", "{count} spectateurs"},
    {"for {hours} h {minutes} min", "depuis {hours} h {minutes} min"},
    {"Open Tolvenar", "Ouvrir Tolvenar"},
    {"Verified by Tolvenar (TRV)", "Vérifiée par Tolvenar (TRV)"},
    {"Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults.",
     "Impossible de lire vos paramètres. Ils ont été conservés dans {name} et Tolvenar a démarré avec les valeurs par défaut."},
    {"Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.",
     "Impossible de lire votre clé d'identité. Elle a été conservée dans {name} et un nouvel identifiant Tolvenar a été créé."},
    {"the local key file belongs to another user", "le fichier de la clé locale appartient à un autre utilisateur"},
    {"the local key file is damaged", "le fichier de la clé locale est endommagé"},
    {"the settings file that could not be read could not be set aside", "impossible de mettre de côté le fichier de paramètres illisible"},
};

constexpr TranslationPair kGerman[] = {
    {"Tolvenar closed because of an error: {error}", "Tolvenar wurde wegen eines Fehlers beendet: {error}"},
    {"Settings could not be saved: {error}", "Die Einstellungen konnten nicht gespeichert werden: {error}"},
    {"the data folder was not found", "der Datenordner wurde nicht gefunden"},
    {"{name} couldn't be opened: {detail}", "{name} ließ sich nicht öffnen: {detail}"},
    {"could not start the network: {detail}", "das Netzwerk konnte nicht gestartet werden: {detail}"},
    {"1 viewer", "1 Zuschauer"},
    {"{count} viewers", "{count} Zuschauer"},
    {"for {hours} h {minutes} min", "seit {hours} Std. {minutes} Min."},
    {"Open Tolvenar", "Tolvenar öffnen"},
    {"Verified by Tolvenar (TRV)", "Von Tolvenar verifiziert (TRV)"},
    {"Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults.",
     "Deine Einstellungen ließen sich nicht lesen. Sie wurden in {name} aufbewahrt, und Tolvenar ist mit den Standardwerten gestartet."},
    {"Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.",
     "Dein Identitätsschlüssel ließ sich nicht lesen. Er wurde in {name} aufbewahrt, und eine neue Tolvenar-ID wurde erstellt."},
    {"the local key file belongs to another user", "die Datei des lokalen Schlüssels gehört einem anderen Benutzer"},
    {"the local key file is damaged", "die Datei des lokalen Schlüssels ist beschädigt"},
    {"the settings file that could not be read could not be set aside", "die unlesbare Einstellungsdatei konnte nicht beiseitegelegt werden"},
};

constexpr TranslationPair kPortuguese[] = {
    {"Tolvenar closed because of an error: {error}", "O Tolvenar fechou por causa de um erro: {error}"},
    {"Settings could not be saved: {error}", "Não foi possível salvar as configurações: {error}"},
    {"the data folder was not found", "a pasta de dados não foi encontrada"},
    {"{name} couldn't be opened: {detail}", "Não foi possível abrir {name}: {detail}"},
    {"could not start the network: {detail}", "não foi possível iniciar a rede: {detail}"},
    {"1 viewer", "1 espectador"},
    {"{count} viewers", "{count} espectadores"},
    {"for {hours} h {minutes} min", "há {hours} h {minutes} min"},
    {"Open Tolvenar", "Abrir o Tolvenar"},
    {"Verified by Tolvenar (TRV)", "Verificada pelo Tolvenar (TRV)"},
    {"Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults.",
     "Não foi possível ler as suas configurações. Elas foram guardadas em {name} e o Tolvenar começou com os valores padrão."},
    {"Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.",
     "Não foi possível ler a sua chave de identidade. Ela foi guardada em {name} e um novo ID do Tolvenar foi criado."},
    {"the local key file belongs to another user", "o arquivo da chave local pertence a outro usuário"},
    {"the local key file is damaged", "o arquivo da chave local está danificado"},
    {"the settings file that could not be read could not be set aside", "não foi possível separar o arquivo de configurações que não pôde ser lido"},
};

constexpr TranslationPair kItalian[] = {
    {"Tolvenar closed because of an error: {error}", "Tolvenar si è chiuso per un errore: {error}"},
    {"Settings could not be saved: {error}", "Impossibile salvare le impostazioni: {error}"},
    {"the data folder was not found", "la cartella dei dati non è stata trovata"},
    {"{name} couldn't be opened: {detail}", "Impossibile aprire {name}: {detail}"},
    {"could not start the network: {detail}", "impossibile avviare la rete: {detail}"},
    {"1 viewer", "1 spettatore"},
    {"{count} viewers", "{count} spettatori"},
    {"for {hours} h {minutes} min", "da {hours} h {minutes} min"},
    {"Open Tolvenar", "Apri Tolvenar"},
    {"Verified by Tolvenar (TRV)", "Verificata da Tolvenar (TRV)"},
    {"Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults.",
     "Impossibile leggere le tue impostazioni. Sono state conservate in {name} e Tolvenar è partito con i valori predefiniti."},
    {"Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.",
     "Impossibile leggere la tua chiave di identità. È stata conservata in {name} ed è stato creato un nuovo ID Tolvenar."},
    {"the local key file belongs to another user", "il file della chiave locale appartiene a un altro utente"},
    {"the local key file is damaged", "il file della chiave locale è danneggiato"},
    {"the settings file that could not be read could not be set aside", "impossibile mettere da parte il file delle impostazioni illeggibile"},
};

}  // namespace

std::span<const TranslationPair> translation_pairs(Language language) {
    switch (language) {
        case Language::En: return {};
        case Language::Es: return kSpanish;
        case Language::Fr: return kFrench;
        case Language::De: return kGerman;
        case Language::Pt: return kPortuguese;
        case Language::It: return kItalian;
    }
    return {};
}

}  // namespace tolvenar::i18n
