/*
 * Checks that the language set last picks the text of a French and English pair and the marks
 * around a name.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

TEST(Text, PairsAndQuotesFollowTheLanguage) {
    set_current_lang(Lang::En);
    EXPECT_EQ(tr("Fichier", "File"), "File");
    EXPECT_EQ(quote_name("rpm"), "\u201Crpm\u201D");
    // The marks come from quote_name, since the template holds only {}.
    EXPECT_EQ(trf("Décompression de {} échouée", "Failed to inflate {}", quote_name("a")), "Failed to inflate \u201Ca\u201D");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(tr("Fichier", "File"), "Fichier");
    EXPECT_EQ(quote_name("rpm"), "\u00AB rpm \u00BB");
}

}  // namespace
}  // namespace lum
