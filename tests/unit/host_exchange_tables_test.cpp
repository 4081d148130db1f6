// The exchange tables' shared model: the item's named fields both ways, the tables as steps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/exchg_tbl.h"
#include "host/exchange_tables.h"
#include "platform/utf.h"

namespace prnctrl::host {
namespace {

TEST(HostExchangeTablesTest, FieldNamesAreDistinctAndEveryFieldHasAHint) {
    std::set<std::string> names;
    for (const ItemField& f : kItemFields) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_NE(std::string(f.hint), "") << f.name;
    }
    // A former name is either the field's own name or no current name of another field.
    for (const ItemField& f : kItemFields) {
        if (std::string(f.formerName) != f.name) {
            EXPECT_EQ(names.count(f.formerName), 0u) << f.name;
        }
    }
}

// Each named field lands where the item text keeps it, whichever name it is given by.
TEST(HostExchangeTablesTest, NamedFieldsMakeTheItemTextAndBack) {
    struct Case {
        std::string named;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"key=41", "41;;;;;;;;;"},
        {"key=41 attr0_3=01 value=4243 attr4_6=02 word20=0001 word22=0002 attr7_9=03 "
         "attr12_15=04 word18=0005 attr10_11=01",
         "41;01;4243;02;0001;0002;03;04;0005;01"},
        {"attr10_11=03 word18=ABCD key=6162 attr12_15=0f", "6162;;;;;;;0f;ABCD;03"},
        {"key=41 attr2=01 attr4=02 word5=0001 word6=0002 attr7=03 attr8=04 word9=0005 attr10=01",
         "41;01;;02;0001;0002;03;04;0005;01"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(ItemTextOfFields(c.named, text), "") << c.named;
        EXPECT_EQ(text, c.text) << c.named;
    }
    EXPECT_EQ(NamedItem("41;01;4243;02;0001;0002;03;04;0005;01"),
              "key=41 attr0_3=01 value=4243 attr4_6=02 word20=0001 word22=0002 attr7_9=03 "
              "attr12_15=04 word18=0005 attr10_11=01");
}

TEST(HostExchangeTablesTest, SplitItemTextGivesTenFieldsInUpperCase) {
    const ItemFields fields = SplitItemText("41;0f;;07");
    EXPECT_EQ(ItemText(fields), "41;0F;;07;;;;;;");
    EXPECT_EQ(SplitItemText("41;01;42;00;0000;0000;00;00;0000;00;99")[9], "00");
}

TEST(HostExchangeTablesTest, ItemProblemTellsTheFirstBadField) {
    struct Case {
        std::string text;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"41;01;4243;02;0001;0002;03;04;0005;01", ""},
        {"41", ""},
        {";01", "the item has no key"},
        {"41;10", "attr0_3=10 is above 0F"},
        {"41;1", "attr0_3=1: expected hex digits, two per byte"},
        {"41;;;08", "attr4_6=08 is above 07"},
        {"41;;;;12", "word20=12: expected 4 hex digits"},
        {"41;;;;;;;;;04", "attr10_11=04 is above 03"},
        {"4G", "key=4G: expected hex digits, two per byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemProblem(SplitItemText(c.text)), c.problem) << c.text;
}

TEST(HostExchangeTablesTest, TablesBecomeStepsAndAnImageWithoutTablesIsRefused) {
    TablesFile none = StepsOfTables({});
    EXPECT_NE(none.error, "");
    EXPECT_TRUE(none.steps.empty());

    const std::vector<ExchangeTable> tables = {
        {1, "0102", {SplitItemText("41;01;4243"), SplitItemText("44")}},
        {2, "", {}},
    };
    const TablesFile file = StepsOfTables(tables);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.tables, 2u);
    EXPECT_EQ(file.items, 2u);
    std::vector<std::pair<int16_t, int16_t>> args;
    for (const TablesStep& s : file.steps) args.emplace_back(s.emulType, s.itemIdx);
    EXPECT_EQ(args, (std::vector<std::pair<int16_t, int16_t>>{
                        {1, kTblAddTable},
                        {1, kTblSetData},
                        {1, kTblAddItem},
                        {1, kTblAddItem},
                        {2, kTblAddTable},
                    }));
    EXPECT_EQ(file.steps[2].text, u"41;01;4243;;;;;;;");
    // The text of the same tables makes the same steps.
    const TablesFile parsed = ParseTablesText(TablesText(tables, false), "t");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.steps.size(), file.steps.size());
    for (size_t k = 0; k < file.steps.size(); ++k) {
        EXPECT_EQ(parsed.steps[k].itemIdx, file.steps[k].itemIdx);
    }

    const TablesFile bad = StepsOfTables({{1, "", {SplitItemText("41;10")}}});
    EXPECT_EQ(bad.error, "table 1, item 0: attr0_3=10 is above 0F");
    EXPECT_TRUE(bad.steps.empty());
    EXPECT_EQ(StepsOfTables({{1, "123", {}}}).error,
              "table 1: the data must be hex digits, two per byte");
}

}  // namespace
}  // namespace prnctrl::host
