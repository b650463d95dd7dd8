// The text table and its web value: the rows the system writes are exact, keys are unique and
// hold no "/", placeholders are filled in one pass, an id outside the table throws, and
// "config.i18n" carries both languages whole.
#include "web/model/I18n.h"

#include "foundation/json/JsonVal.h"
#include "gateway/I18nTexts.h"
#include "remote/InterfaceTexts.h"
#include "web/model/I18nContext.h"
#include "web/model/JsonContext.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace i18n_test {

namespace {

using i18n::I18n;
using i18n::langTags;

langTags Id(int n) {
    return static_cast<langTags>(n);
}

struct GivenRow {
    int id;
    const char* english;
    const char* french;
};

// The texts the system itself emits, with the first and last rows and the row with the odd key,
// as the pages and the servers' tools know them (no-break spaces before the colons).
const GivenRow kGivenRows[] = {
    {0, "English", "Français"},
    {144, "PIN code required", "Code PIN requis"},
    {154, "NTP synchronisation request", "Demande de synchronisation NTP"},
    {155, "Check NTP server 1", "Vérification du serveur NTP 1"},
    {156, "Check NTP server 2", "Vérification du serveur NTP 2"},
    {157, "NTP Server {a1} OK", "Serveur NTP {a1} OK"},
    {158, "NTP Server {a1} not found", "Serveur NTP {a1} non trouvé"},
    {159, "NTP server 1 is empty", "Serveur 1 non renseigné"},
    {160, "NTP server 2 is empty", "Serveur 2 non renseigné"},
    {163, "Bad login or password", "Mauvais utilisateur ou mot de passe"},
    {176, "Cpt value is {value}", "La valeur du compteur est {value}"},
    {177, "Connection requested", "Demande de connexion"},
    {178, "Connection to {a1} APN in progress...", "Connexion à l’APN  {a1} en cours"},
    {179, "Connection to {a1} APN failed", "Echec de connexion à l’APN  {a1}"},
    {180, "Disconnect modem", "Déconnection modem"},
    {181, "Remote acces already in progress. Retry later.", "Accès distant déjà en cours. Réessayez plus tard."},
    {182, "Connection to {a1} server {a2}:{a3} in progress...", "Connexion au serveur {a1} {a2}:{a3} en cours..."},
    {183, "Connection to {a1}:{a2} server failed", "Echec de connexion au serveur {a1}:{a2}"},
    {184, "NTP synchronisation success", "Synchronisation NTP OK"},
    {185, "NTP synchronisation failed", "Echec de la synchronisation NTP"},
    {186, "Check if {a1} command file is available.", "Vérification si le fichier de commande {a1} est disponible."},
    {187, "Download file {a1}", "Récupération du fichier  {a1}"},
    {188, "Execute commands file", "Prise en compte du fichier de commandes"},
    {189, "Alarms management...", "Gestion des alarmes"},
    {190, "No alarm detected", "Aucune alarmes détectée"},
    {191, "Configuration management...", "Gestion de la configuration"},
    {192, "No modification in configuration detected", "Pas de changement de configuration"},
    {193, "Upload file {a1} success", "Dépôt du fichier {a1} OK"},
    {194, "Upload file {a1} failed, error code {a2}", "Echec de dépôt du fichier {a1}, code d’erreur {a2}"},
    {195, "Data acquisition management...", "Gestion des données d’acquisition"},
    {196, "No data acquisition available", "Pas de données d’acquisition disponible"},
    {197, "Connection terminated with success", "Connexion réalisée avec succès"},
    {198, "Connection terminated with error", "Connexion en erreur"},
    {199, "FTP connection success", "Connection au server FTP établie"},
    {200, "Upload configuration file {a1} success", "Dépôt du fichier de configuration {a1} OK"},
    {201, "Upload configuration file {a1} failed, error code {a2}",
     "Echec de dépôt du fichier de configuration {a1}, code d’erreur {a2}"},
    {202, "Download configuration file {a1} success", "Récupération du fichier  de configuration {a1}"},
    {203, "Download configuration file {a1} failed", "Echec de récupération du fichier  de configuration {a1}"},
    {204, "Configuration management failed", "Echec de la gestion de configuration"},
    {205, "Remove configuration file {a1} failed, error code {a2}",
     "Echec de suppression du fichier de configuration {a1}, code d’erreur {a2}"},
    {206,
     "Parsing file {a1} failed\xC2\xA0"
     ": {a2}",
     "Erreur de parsing du fichier {a1}\xC2\xA0"
     ": {a2}"},
    {207, "Connection to {a1}:{a2} server not enabled", "Connexion au serveur {a1}:{a2} non activée."},
    {208, "Send log files failed", "Erreur d’envoi des fichiers de log"},
    {209, "Upgrade begin", "Démarrage de la mise à jour"},
    {210, "Upgrade end", "Fin de la mise à jour"},
    {211, "Transferring new firmware...", "Nouveau firmware en cours de transfert..."},
    {212, "End of firmware transfer.", "Fin du transfert du firmware."},
    {213, "Decoding firmware file.", "Décodage du fichier de firmware."},
    {214, "The MD5 of the firmware not match", "Erreur de MD5 du fichier de firmware."},
    {215,
     "File transfer error\xC2\xA0"
     ": {a1}",
     "Erreur de transfert de fichier\xC2\xA0"
     ": {a1}"},
    {216, "Finalizing update. Please wait for the gateway to restart.",
     "Finalisation de la mise à jour. Veuillez attendre le redémarrage de la passerelle."},
    {242,
     "Update FTP configuration failed on server {a1}, error\xC2\xA0"
     ": {a2}",
     "Erreur de mise à jour de la configuration FTP sur le serveur {a1}, erreur\xC2\xA0"
     ": {a2}"},
    {243,
     "Update NTP configuration failed, error\xC2\xA0"
     ": {a1}",
     "Erreur de mise à jour de la configuration NTP  erreur\xC2\xA0"
     ": {a1}"},
    {244,
     "Update serial configuration failed , error\xC2\xA0"
     ": {a1}",
     "Erreur de mise à jour de la configuration , erreur\xC2\xA0"
     ": {a1}"},
    {245,
     "Update ethernet configuration failed on interface {a1}, error\xC2\xA0"
     ": {a2}",
     "Erreur de mise à jour de la configuration ethernet de l’interface {a1}, erreur\xC2\xA0"
     ": {a2}"},
    {246,
     "Update modem configuration failed, error\xC2\xA0"
     ": {a1}",
     "Erreur de mise à jour de la configuration modem , erreur\xC2\xA0"
     ": {a1}"},
    {247,
     "Update Modbus  configuration failed on device {a1}, error\xC2\xA0"
     ": {a2}",
     "Erreur de mise à jour de la configuration Modbus sur l’équipement {a1}, erreur\xC2\xA0"
     ": {a2}"},
    {348, "Send web log files failed", "Erreur d’envoi des fichiers de log du web"},
    {353,
     "NTP server response\xC2\xA0"
     ":  {a1}",
     "Réponse du serveur NTP\xC2\xA0"
     ": {a1}"},
    {354,
     "Date & Time obtained\xC2\xA0"
     ": {a1}",
     "Date et heure obtenues\xC2\xA0"
     ": {a1}"},
    {358, "last", "dernier"},
};

TEST(I18n, TheRowsTheSystemWritesAreExactInBothLanguages) {
    I18n texts;
    ASSERT_EQ(std::size(kGivenRows), 61u);
    for (const GivenRow& row : kGivenRows) {
        EXPECT_EQ(texts.english().at(Id(row.id)), row.english) << row.id;
        EXPECT_EQ(texts.french().at(Id(row.id)), row.french) << row.id;
    }
}

TEST(I18n, ThereAre359UniqueKeysWithoutSlashAndTheirEnumeratorsNames) {
    I18n texts;
    ASSERT_EQ(texts.keys().size(), 359u);
    ASSERT_EQ(texts.english().size(), 359u);
    ASSERT_EQ(texts.french().size(), 359u);
    std::set<std::string> keys;
    for (const auto& [id, key] : texts.keys()) {
        EXPECT_EQ(key.find('/'), std::string::npos) << key;
        EXPECT_TRUE(keys.insert(key).second) << key;
        EXPECT_FALSE(texts.english().at(id).empty()) << key;
        EXPECT_FALSE(texts.french().at(id).empty()) << key;
    }
    EXPECT_EQ(texts.keys().at(i18n::ZX_HOME), "ZX_HOME");
    EXPECT_EQ(texts.keys().at(i18n::ZX_MODEMPINNEEDED), "NTP");
    EXPECT_EQ(texts.keys().at(i18n::ZX_TUEDAY), "ZX_TUEDAY");
    EXPECT_EQ(texts.english().at(i18n::ZX_TUEDAY), "Tuesday");
    EXPECT_EQ(texts.keys().at(i18n::ZX_LAST_ITEM), "ZX_LAST_ITEM");
    EXPECT_EQ(static_cast<int>(i18n::ZX_LAST_ITEM), 358);
}

TEST(I18n, OnlyTheSystemsOwnTextsHoldPlaceholders) {
    I18n texts;
    std::set<int> given;
    for (const GivenRow& row : kGivenRows)
        given.insert(row.id);
    for (const auto& [id, english] : texts.english()) {
        if (given.count(id) != 0)
            continue;
        EXPECT_EQ(english.find('{'), std::string::npos) << id;
        EXPECT_EQ(texts.french().at(id).find('{'), std::string::npos) << id;
    }
}

TEST(I18n, PlaceholdersAreFilledOnce) {
    I18n texts;
    struct Case {
        int id;
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {182, {"a", "b", "c"}, "Connection to a server b:c in progress..."},
        {157, {"pool"}, "NTP Server pool OK"},
        {215, {}, "File transfer error\xC2\xA0: {a1}"},
        {212, {"x"}, "End of firmware transfer."},
        // An argument is put in as it is, never read again as a placeholder.
        {206, {"{a2}", "reason"}, "Parsing file {a2} failed\xC2\xA0: reason"},
        {207, {"host"}, "Connection to host:{a2} server not enabled"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts.getTextForLog(Id(c.id), c.args), c.text) << c.id;
    EXPECT_EQ(texts.getTextForLog(Id(182), "a", "b", "c"), "Connection to a server b:c in progress...");
    EXPECT_EQ(texts.getTextForLog(Id(183), "h", "21"), "Connection to h:21 server failed");
    EXPECT_EQ(texts.getTextForLog(Id(157), "pool"), "NTP Server pool OK");
    EXPECT_EQ(texts.getTextForLog(Id(215)), "File transfer error\xC2\xA0: {a1}");
}

TEST(I18n, LabelsJoinKeyAndEnglishText) {
    I18n texts;
    EXPECT_EQ(texts.getLabelText(Id(144)), "#NTP/PIN code required");
    EXPECT_EQ(texts.getLabelText(Id(358)), "#ZX_LAST_ITEM/last");
    EXPECT_EQ(texts.getLabelText(Id(163)), "#ZX_BADLOGIN/Bad login or password");
    EXPECT_EQ(texts.getLabelText(Id(8)), "#ZX_DATE_TIME/Date/Time") << "the English text may hold a \"/\"";
}

TEST(I18n, AnIdOutsideTheTableThrows) {
    I18n texts;
    for (int id : {359, -1}) {
        EXPECT_THROW(texts.getTextForLog(Id(id)), std::out_of_range) << id;
        EXPECT_THROW(texts.getTextForLog(Id(id), "a"), std::out_of_range) << id;
        EXPECT_THROW(texts.getLabelText(Id(id)), std::out_of_range) << id;
        EXPECT_THROW(i18n::TextRowOf(Id(id)), std::out_of_range) << id;
    }
    try {
        texts.getTextForLog(Id(359));
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }
}

TEST(I18n, TheRemoteLinksDefaultTextsComeFromTheSameTable) {
    I18n texts;
    for (const auto& [id, english] : texts.english()) {
        EXPECT_EQ(Tolm2_RSI2Mod::DefaultEnglishText(id), english) << id;
        EXPECT_EQ(Tolm2_RSI2Mod::DefaultTextKey(id), texts.keys().at(id)) << id;
    }
}

TEST(I18nContext, ConfigI18nCarriesBothLanguagesWhole) {
    i18n::I18nContext::setI18N();
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    auto* model = jsonCtrl::ZxModelContext::getConcreteInstance();
    ASSERT_EQ(model->sendDataSet(out), "");
    std::string text;
    for (const auto& element : out->getValue("status")->m_items) {
        if (element->getString("path") == "config.i18n")
            text = element->getString("data");
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text, i18n::I18nContext::i18nJson());
    UtilsCpp::JsonVal value;
    value.parse(text);
    ASSERT_EQ(value.m_attribs.size(), 2u);
    for (const char* language : {"en", "fr"}) {
        auto inner = value.getValue(language);
        ASSERT_TRUE(inner) << language;
        EXPECT_EQ(inner->m_attribs.size(), 359u) << language;
        for (const auto& [key, member] : inner->m_attribs)
            EXPECT_EQ(member->m_type, UtilsCpp::JsonVal::TYPE_STRING) << key;
        EXPECT_FALSE(inner->getValue("ZX_MODEMPINNEEDED")) << language;
    }
    EXPECT_EQ(value.getValue("en")->getString("ZX_LANGUAGE"), "English");
    EXPECT_EQ(value.getValue("fr")->getString("ZX_LANGUAGE"), "Français");
    EXPECT_EQ(value.getValue("en")->getString("NTP"), "PIN code required");
    EXPECT_EQ(value.getValue("fr")->getString("NTP"), "Code PIN requis");
    EXPECT_EQ(value.getValue("en")->getString("ZX_UPDATE_MSG_FILE_TRANSFER_ERROR"),
              "File transfer error\xC2\xA0: {a1}");
}

} // namespace

} // namespace i18n_test
