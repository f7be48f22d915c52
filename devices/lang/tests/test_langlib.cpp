// The printer device's language libraries, loaded by file name as the device loads them: each
// hands out its loader handle through GetLangInst, and the strings read through that handle
// are in its language (Windows-1252 bytes), tagged US English.
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// A string the library lacks has length 0 and comes back empty, which the check of string 38
// relies on.
std::string Load(qp::HINSTANCE instance, unsigned id) {
    char text[512] = {};
    const int length = qp::LoadStringA(instance, id, text, sizeof text);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The counter travels as an integer and is turned back into the int pointer it was. The type is
// tested for being a numeric id first, because it may also point to a name. Returning 1 keeps the
// enumeration going to the next type.
qp::BOOL CountType(qp::HMODULE, qp::LPSTR type, qp::LONG_PTR counter) {
    if (qp::IS_INTRESOURCE(type) && reinterpret_cast<std::uintptr_t>(type) == qp::RT_STRING)
        ++*reinterpret_cast<int*>(counter);
    return 1;
}

} // namespace

// Takes each library through the device's own sequence: load by file name, ask GetLangInst for the
// handle, then read resources through that handle alone.
TEST(InkhavenLanguageLibraries, HoldTheirStringsInTheirLanguage) {
    struct Case {
        const char* library;
        const char* caption;       // string 34
        const char* missingDriver; // string 40
    };
    const Case cases[] = {
        {"InkhavenGRUI.so", "%s Einrichtung",
         "FEHLER; Mervan K1-Treiber nicht gefunden. Bitte installieren Sie den mit Ihrem Drucker "
         "gelieferten Treiber"},
        {"InkhavenITUI.so", "Impostazione %s",
         "ERRORE; Impossibile trovare il driver Mervan K1. Installare il driver fornito con la stampante"},
        {"InkhavenFRUI.so", "Configuration de %s",
         "ERREUR ; Pilote Mervan K1 introuvable. Veuillez installer le pilote fourni avec votre imprimante"},
        {"InkhavenSPUI.so", "Configuraci\xF3n de %s",
         "ERROR; No se encuentra el controlador de Mervan K1. Instale el controlador suministrado con su "
         "impresora"},
    };
    qp::test::Machine machine;
    for (const Case& c : cases) {
        const std::string path = qp::test::BuiltFile(c.library).string();
        // An empty path is caught here, so that a library the build did not produce fails under
        // its own name and not as a load error.
        ASSERT_FALSE(path.empty()) << c.library;
        qp::HMODULE module = qp::LoadLibraryA(path.c_str());
        ASSERT_NE(module, nullptr) << c.library;
        auto getLangInst = qp::GetProc<void (*)(qp::HINSTANCE*)>(module, "GetLangInst");
        ASSERT_NE(getLangInst, nullptr) << c.library;
        // Starts as null, so a GetLangInst that writes nothing fails the comparison with module
        // below.
        qp::HINSTANCE instance = nullptr;
        getLangInst(&instance);
        // The handle the loader gave, not some private one.
        EXPECT_EQ(instance, module) << c.library;
        EXPECT_EQ(Load(instance, 34), c.caption) << c.library;
        EXPECT_EQ(Load(instance, 40), c.missingDriver) << c.library;
        // No English text is known for 38, so the library has none either.
        EXPECT_EQ(Load(instance, 38), "") << c.library;
        // The string table sits under the US English tag.
        EXPECT_NE(qp::FindResourceExA(instance, qp::MAKEINTRESOURCEA(qp::RT_STRING), qp::MAKEINTRESOURCEA(1),
                                      qp::LANG_ENGLISH_US),
                  nullptr)
            << c.library;
        // A type is reported once however many blocks of strings it has, so the count has to be
        // exactly 1. Zero would mean that the walk cannot see the strings which loading by id
        // found.
        int stringTypes = 0;
        EXPECT_TRUE(
            qp::EnumResourceTypesA(instance, &CountType, reinterpret_cast<qp::LONG_PTR>(&stringTypes)));
        EXPECT_EQ(stringTypes, 1) << c.library;
        // Comes last because instance is the same handle as module and is of no use once the
        // library is freed.
        EXPECT_TRUE(qp::FreeLibrary(module));
    }
}

// Reads through the loader's handle directly, without GetLangInst. The u umlaut has to be the
// single byte FC; in UTF-8 it would be the two bytes C3 BC and the comparison would fail.
TEST(InkhavenLanguageLibraries, KeepAccentsAsWindows1252Bytes) {
    qp::test::Machine machine;
    const std::string path = qp::test::BuiltFile("InkhavenGRUI.so").string();
    qp::HMODULE module = qp::LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Load(module, 37), "Ung\xFCltiger Wert");
    EXPECT_EQ(
        Load(module, 41),
        "FEHLER; Mervan K2-Treiber nicht gefunden. Bitte installieren Sie den mit Ihrem Drucker gelieferten "
        "Treiber");
    qp::FreeLibrary(module);
}

// A filter is a row of label and pattern pairs parted by "|" and closed by "||". The labels are
// translated, but the patterns have to stay as they are, since they select the files.
TEST(FileDeviceLanguageLibraries, FileFiltersNameTheirDevicesFormat) {
    struct Case {
        const char* library;
        const char* filter; // string 44
    };
    // Two languages are taken from each device, so that the four rows together touch all four
    // languages.
    const Case cases[] = {
        {"RastoonGRUI.so", "TIFF-Dateien (*.TIF)|*.TIF|Alle Dateien *.*|*.*||"},
        {"RastoonSPUI.so", "Archivos TIFF (*.TIF)|*.TIF|Todos los archivos *.*|*.*||"},
        {"VellixFRUI.so", "Fichiers PDF (*.PDF)|*.PDF|Tous les fichiers *.*|*.*||"},
        {"VellixITUI.so", "File PDF (*.PDF)|*.PDF|Tutti i file *.*|*.*||"},
    };
    qp::test::Machine machine;
    for (const Case& c : cases) {
        qp::HMODULE module = qp::LoadLibraryA(qp::test::BuiltFile(c.library).string().c_str());
        ASSERT_NE(module, nullptr) << c.library;
        EXPECT_EQ(Load(module, 44), c.filter) << c.library;
        qp::FreeLibrary(module);
    }
}

namespace {

// The buffer starts zeroed, so a control that yields no text gives an empty string and the
// comparison with the expected caption fails. Text beyond 255 characters would be cut.
std::string DialogText(qp::HWND dialog, int id) {
    char text[256] = {};
    qp::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::string Caption(qp::HWND window) {
    char text[256] = {};
    qp::GetWindowTextA(window, text, sizeof text);
    return text;
}

} // namespace

// The spot colour texts in every device's language libraries: the undefined-spot question (46
// in the file devices, 36 in the printer device), "Invalid Value" (47), the replace question
// (48), and both spot colour dialogs with their captions and buttons in the language.
TEST(SpotColourTranslations, EveryLanguageLibraryHoldsTheSpotTextsAndDialogs) {
    struct Language {
        const char* code;
        const char* question;
        const char* invalid;
        const char* replace;
        const char* configCaption; // dialog 142
        const char* addCaption;    // dialog 143
        const char* cancel;
    };
    // Some literals are split right after a hex escape because the escape takes in every hex digit
    // that follows: "\xE9" directly before "finie" would swallow the f, and "\xBF" before
    // "Definirlo" the D. Where the next letter is no hex digit, as in "\xFCltiger", no split is
    // needed.
    const Language languages[] = {
        {"GR", "Schmuckfarbe %s nicht definiert. Definieren?", "Ung\xFCltiger Wert",
         "Schmuckfarbe %s existiert bereits. Ersetzen?", "Schmuckfarben-Konfiguration",
         "Schmuckfarbe hinzuf\xFCgen", "Abbrechen"},
        {"FR",
         "Couleur d'accompagnement %s non d\xE9"
         "finie. La d\xE9"
         "finir ?",
         "Valeur non valide", "La couleur d'accompagnement %s existe d\xE9j\xE0. La remplacer ?",
         "Configuration des couleurs d'accompagnement", "Ajouter une couleur d'accompagnement", "Annuler"},
        {"IT", "Colore spot %s non definito. Definirlo?", "Valore non valido",
         "Il colore spot %s esiste gi\xE0. Sostituirlo?", "Configurazione colori spot",
         "Aggiungi colore spot", "Annulla"},
        {"SP",
         "Color directo %s no definido. \xBF"
         "Definirlo?",
         "Valor no v\xE1lido", "El color directo %s ya existe. \xBFReemplazarlo?",
         "Configuraci\xF3n de colores directos",
         "A\xF1"
         "adir color directo",
         "Cancelar"},
    };
    // The id of the question travels with the device because the numbering differs; the other
    // string ids and both dialog ids are common to all three. With four languages this makes
    // twelve libraries.
    const std::pair<const char*, unsigned> devices[] = {{"Rastoon", 46}, {"Vellix", 46}, {"Inkhaven", 36}};
    constexpr unsigned kInvalidValue = 47, kReplace = 48;
    constexpr int kConfigDialog = 142, kAddDialog = 143;
    qp::test::Machine machine;
    for (const Language& l : languages)
        for (const auto& [device, questionId] : devices) {
            // Device, language code and suffix make the file name: "Rastoon" and "GR" give
            // "RastoonGRUI.so".
            const std::string library = std::string(device) + l.code + "UI.so";
            qp::HMODULE module = qp::LoadLibraryA(qp::test::BuiltFile(library).string().c_str());
            ASSERT_NE(module, nullptr) << library;
            EXPECT_EQ(Load(module, questionId), l.question) << library;
            EXPECT_EQ(Load(module, kInvalidValue), l.invalid) << library;
            EXPECT_EQ(Load(module, kReplace), l.replace) << library;
            // The first pair is spelled out to fix the element type of the list; the second then
            // needs braces only.
            for (const auto& [id, caption] :
                 {std::pair{kConfigDialog, l.configCaption}, {kAddDialog, l.addCaption}}) {
                // No parent and no dialog procedure are given: the texts under test come from the
                // template itself.
                qp::HWND dialog = qp::CreateDialogParamA(module, qp::MAKEINTRESOURCEA(id), 0, nullptr, 0);
                ASSERT_NE(dialog, qp::HWND(0)) << library << " dialog " << id;
                EXPECT_EQ(Caption(dialog), caption) << library << " dialog " << id;
                EXPECT_EQ(DialogText(dialog, qp::IDCANCEL), l.cancel) << library << " dialog " << id;
                // Each dialog is destroyed before the library whose template it was built from is
                // freed.
                qp::DestroyWindow(dialog);
            }
            qp::FreeLibrary(module);
        }
}
