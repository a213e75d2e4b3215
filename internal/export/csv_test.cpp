/*
 * Pins the exact bytes of the CSV output, byte-order mark and line ends included, and the
 * apostrophe rule of CsvVeilig.
 */
#include "export/csv.h"

#include <gtest/gtest.h>

namespace orvanta::export_ {
namespace {

TEST(CsvBestand, QuotesOnlyWhatASpreadsheetWouldMisread) {
    struct Geval {
        std::string veld, geschreven;
    };
    // Quoting looks at leading white space only, hence "achter " stays bare while " spatie" is
    // wrapped.
    const std::vector<Geval> gevallen = {
        {"Werkplek", "Werkplek"},
        {"Team; Noord", "\"Team; Noord\""},
        {"zeg \"ja\"", "\"zeg \"\"ja\"\"\""},
        {"twee\nregels", "\"twee\nregels\""},
        {"cr\rin", "\"cr\rin\""},
        {" spatie", "\" spatie\""},
        {"\tTab", "\"\tTab\""},
        {"achter ", "achter "},
        {"", ""},
        {"Zoë", "Zoë"},
    };
    for (const auto& g : gevallen) {
        // The second field "1" shows that the separator follows the tested field outside its
        // quotes, even when that field is empty.
        EXPECT_EQ(CsvBestand({{g.veld, "1"}}), "\xEF\xBB\xBF" + g.geschreven + ";1\n") << g.veld;
    }
}

TEST(CsvBestand, EmptyRecordIsAnEmptyLine) {
    EXPECT_EQ(CsvBestand({{"a", "b"}, {}, {"c"}}),
              "\xEF\xBB\xBF"
              "a;b\n\nc\n");
    // No records still give the byte-order mark.
    EXPECT_EQ(CsvBestand({}), "\xEF\xBB\xBF");
}

TEST(CsvVeilig, FormulaLikeTextGetsAnApostrophe) {
    const std::vector<std::pair<std::string, std::string>> gevallen = {
        {"=SUM(1)", "'=SUM(1)"}, {"+31 6", "'+31 6"}, {"-5", "'-5"}, {"@cmd", "'@cmd"}, {"a=b", "a=b"}, {"", ""},
        {" =x", " =x"},
    };
    for (const auto& [in, uit] : gevallen) EXPECT_EQ(CsvVeilig(in), uit) << in;
}

}  // namespace
}  // namespace orvanta::export_
