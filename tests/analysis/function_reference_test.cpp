// The function reference: its whole table as one golden text, and the searches users make.
#include <gtest/gtest.h>

#include <string>

#include "analysis/function_reference.h"

namespace lum {
namespace {

// Sections as "# English | French", entries as "syntax | English | French | example".
const char* const kGolden = R"GOLDEN(
# Referencing a channel | Référencer un canal
nom_canal | Exact channel name (case-insensitive). | Nom exact du canal (insensible à la casse). | acc_x * 2
[nom avec espaces] | In brackets if the name has spaces or symbols (common in PDS). | Entre crochets si le nom contient des espaces ou des symboles (fréquent en PDS). | [Speed FL] * 3.6
# Constants | Constantes
pi | π ≈ 3.14159265. | π ≈ 3,14159265. | sin(pi / 2)
e | Base of the natural logarithm ≈ 2.71828. | Base du logarithme népérien ≈ 2,71828. | ln(e)
g | Standard gravity, 9.80665 m/s². | Accélération de la pesanteur, 9,80665 m/s². | acc_x * g
time (ou t) | Current time, in seconds (formula's master channel time base). | Temps courant, en secondes (base de temps du canal maître de la formule). | sin(2 * pi * time)
# Operators | Opérateurs
+  -  *  /  % | Addition, subtraction, multiplication, division, modulo. | Addition, soustraction, multiplication, division, modulo. | acc_x * 2 + 1
^ | Power, right-associative (2^3^2 = 2^9). | Puissance, associative à droite (2^3^2 = 2^9). | v ^ 2
- x | Unary negation. | Négation unaire. | -acc_x
<  <=  >  >=  ==  != | Comparisons: return 1 (true) or 0 (false). | Comparaisons : renvoient 1 (vrai) ou 0 (faux). | gps_speed_kmh > 100
&&  ||  ! | Logical AND, OR, NOT (0 = false, anything else = true). | ET, OU, NON logiques (0 = faux, tout le reste = vrai). | gps_valid && (gps_hdop < 2)
# Math functions | Fonctions mathématiques
abs(x) | Absolute value. | Valeur absolue. | abs(acc_y)
sqrt(x) | Square root. | Racine carrée. | sqrt(acc_x^2 + acc_y^2)
exp(x) | Exponential, eˣ. | Exponentielle, eˣ. | exp(-time / 5)
ln(x) | Natural logarithm. | Logarithme népérien. | ln(rpm)
log10(x) / log(x) | Base-10 logarithm (both names are equivalent). | Logarithme décimal (les deux noms sont équivalents). | log10(power_w)
pow(a, b) | a raised to the power b (equivalent to a^b). | a élevé à la puissance b (équivalent à a^b). | pow(v, 2)
min(a, b) / max(a, b) | Minimum / maximum of the two values. | Minimum / maximum des deux valeurs. | min(gps_speed_kmh, 200)
floor(x) / ceil(x) / round(x) | Round down / up / to nearest. | Arrondi vers le bas / vers le haut / au plus proche. | round(rpm / 100) * 100
sign(x) | Sign: -1, 0, or 1. | Signe : -1, 0 ou 1. | sign(acc_lat)
# Trigonometry | Trigonométrie
sin(x) / cos(x) / tan(x) | Sine, cosine, tangent — angle x in radians. | Sinus, cosinus, tangente — angle x en radians. | sin(rad(fused_yaw))
asin(x) / acos(x) / atan(x) | Inverse trigonometric functions, result in radians. | Fonctions trigonométriques inverses, résultat en radians. | deg(atan(acc_y / acc_z))
atan2(y, x) | Angle (radians) of the point (x, y), quadrant-aware. | Angle (radians) du point (x, y), tient compte du quadrant. | deg(atan2(acc_y, acc_x))
deg(x) / rad(x) | Conversion radians → degrees / degrees → radians. | Conversion radians → degrés / degrés → radians. | deg(fused_roll_rad)
# Signal | Signal
deriv(x) | Time derivative (centered difference), in units/s. | Dérivée par rapport au temps (différence centrée), en unités/s. | deriv(gps_speed_kmh / 3.6)
integ(x) | Cumulative integral from the start of the capture (trapezoidal method). | Intégrale cumulée depuis le début de la capture (méthode des trapèzes). | integ(fused_speed / 3.6)
# Series aggregates | Agrégats sur la série
chavg(x) | Mean of x over the whole capture (constant value, not a series). | Moyenne de x sur toute la capture (valeur constante, pas une série). | acc_z - chavg(acc_z)
chmin(x) / chmax(x) | Minimum / maximum of x over the whole capture. | Minimum / maximum de x sur toute la capture. | gps_alt - chmin(gps_alt)
# Conditional | Conditionnelle
if(condition, alors, sinon) | Evaluates to “then” if condition ≠ 0 (and not NaN), else “else”. | Vaut « alors » si condition ≠ 0 (et non NaN), sinon « sinon ». | if(gps_valid > 0, gps_alt, 0/0)
# Useful recipes | Exemples utiles
sqrt(acc_x^2 + acc_y^2) | Resultant acceleration in the horizontal plane. | Accélération résultante dans le plan horizontal. | 
deriv(gps_speed_kmh / 3.6) | Longitudinal acceleration, from the GPS speed derivative (m/s²). | Accélération longitudinale, dérivée de la vitesse GPS (m/s²). | 
integ(fused_speed / 3.6) | Distance traveled (m): integral of the fused speed. | Distance parcourue (m) : intégrale de la vitesse fusionnée. | 
if(gps_valid > 0, gps_alt, 0/0) | Blanks out (NaN) the GPS altitude when the fix is invalid. | Masque (NaN) l'altitude GPS quand le fix est invalide. | 
acc_z - chavg(acc_z) | Removes a channel's mean offset (bias). | Retire l'offset moyen (biais) d'un canal. | 
)GOLDEN";

// Writes the live table in the layout of the golden text: a "#" line per section, followed by a
// line per entry, in table order. Because order is part of the text, moving an entry breaks the
// comparison as much as rewording it does. A change to the table therefore needs the same change
// in kGolden.
std::string table_text() {
    std::string out;
    for (const FunctionSection& s : function_reference_table()) {
        // The leading std::string makes the + signs join text. Two plain character pointers could
        // not be added.
        out += std::string("# ") + s.en + " | " + s.fr + "\n";
        // The separator before the example is written even when the example is empty. The recipe
        // lines therefore end in "| " with a trailing space, which kGolden must keep: an editor
        // that strips blanks at line ends would make the test fail.
        for (const FunctionEntry& e : s.entries)
            out += std::string(e.syntax) + " | " + e.en + " | " + e.fr + " | " + e.example + "\n";
    }
    return out;
}

TEST(FunctionReference, TableIsTheDocumentedNineSectionsAndThirtyFourEntries) {
    // The raw string starts with the line break that follows its opening parenthesis, so one is
    // put before the table text to match. At the other end both finish with the line break of the
    // last entry.
    EXPECT_EQ("\n" + table_text(), kGolden);
    // The sum over the sections is 2 + 4 + 5 + 9 + 4 + 2 + 2 + 1 + 5 = 34. These are soft checks,
    // so the counts are still reported when the text above differs, which tells a reworded entry
    // from one added or lost.
    std::size_t entries = 0;
    for (const FunctionSection& s : function_reference_table()) entries += s.entries.size();
    EXPECT_EQ(function_reference_table().size(), 9u);
    EXPECT_EQ(entries, 34u);
}

// The syntaxes shown per section title for a search.
std::string shown(const std::string& search) {
    // A section is written as soon as it is in the result, even with no entries, so a section
    // returned without a match would show as a bare title and fail the comparison. The matches
    // hold pointers to sections and entries; only the text built from them leaves this function.
    std::string out;
    for (const MatchingSection& m : function_reference_matches(search)) {
        out += std::string("[") + m.section->en + "]";
        // A semicolon ends each syntax because a syntax can hold commas and spaces itself, as in
        // "if(condition, alors, sinon)".
        for (const FunctionEntry* e : m.entries) out += std::string(" ") + e->syntax + ";";
    }
    return out;
}

TEST(FunctionReference, SearchesMatchSyntaxAndBothDescriptionsButNotExamples) {
    // A search of blanks only counts as no search and gives the whole table. Entries are summed
    // here and sections counted for the empty string, so neither form of an empty search may drop
    // anything.
    std::size_t all = 0;
    for (const MatchingSection& m : function_reference_matches("   ")) all += m.entries.size();
    EXPECT_EQ(all, 34u);
    EXPECT_EQ(function_reference_matches("").size(), 9u);
    // "DERIV" shows that case is ignored. "vitesse" stands only in French descriptions, and is
    // found without the test choosing a language. " 3.6 " must lose its outer blanks first, since
    // the syntaxes have "3.6)" with no blank after it. It also shows that examples are left out:
    // "[Speed FL] * 3.6" and the examples of deriv(x) and integ(x) contain 3.6, yet their sections
    // do not appear. A search without a match gives no section, hence the empty text.
    struct Case {
        const char* search;
        const char* expected;
    } cases[] = {
        {"DERIV", "[Signal] deriv(x);[Useful recipes] deriv(gps_speed_kmh / 3.6);"},
        {"vitesse", "[Useful recipes] deriv(gps_speed_kmh / 3.6); integ(fused_speed / 3.6);"},
        {" 3.6 ", "[Useful recipes] deriv(gps_speed_kmh / 3.6); integ(fused_speed / 3.6);"},
        {"zzzz", ""},
    };
    // The left side is a std::string, so the characters are compared and not the pointers. The
    // search is printed on failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(shown(c.search), c.expected) << c.search;
}

}  // namespace
}  // namespace lum
