// Item and customer records programmed and read back through the printer emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fp_emulator.h"
#include "item_records.h"
#include "lumo_fp.h"

namespace {

class ItemsOnEmulator : public ::testing::Test {
 protected:
  // Each test starts its own emulator and opens the driver on its path at 115200. A failure here
  // stops the test before any command is sent.
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 115200));
  }
  fpemu::Emulator emu;
  CLumoFP fp;
};

// The first seven fields are passed to ProgramItem. The *Back fields are what ReadItem must give
// back.
struct RoundTrip {
  const char* label;
  unsigned number;
  const char* name;
  uint8_t vat;
  double price;
  unsigned department;
  const char* unitCode;
  uint8_t flagDigit;
  const char* nameBack;
  char vatBack;
  const char* unitBack;
  char flagBack;
};

class ItemRoundTrip : public ItemsOnEmulator, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ItemRoundTrip, ReadGivesWhatWasProgrammed) {
  const RoundTrip& c = GetParam();
  ASSERT_EQ(0, fp.ProgramItem(c.number, c.name, c.vat, c.price, c.department, c.unitCode, c.flagDigit));
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(c.number, &r));
  EXPECT_STREQ(c.nameBack, r.name);
  EXPECT_DOUBLE_EQ(c.price, r.price);
  EXPECT_EQ(c.vatBack, r.vatGroup);
  EXPECT_EQ(c.department, r.department);
  EXPECT_STREQ(c.unitBack, r.unitCode);
  EXPECT_EQ(c.flagBack, r.flagDigit);
  // Plain programming leaves the item code as twelve blanks and the second quantity at 0.
  EXPECT_STREQ("            ", r.itemCode);
  EXPECT_DOUBLE_EQ(0, r.quantity2);
}

// Expected read-backs: names are cut to 32 characters, a null unit reads back as two blanks and
// kNoFlagDigit reads back as '0'. A numeric vat group 1 reads as '1', while the character '7'
// passes through as '7'.
INSTANTIATE_TEST_SUITE_P(
    Items, ItemRoundTrip,
    ::testing::Values(
        RoundTrip{"BaseForm", 2001, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit, "Bread", '1', "  ", '0'},
        RoundTrip{"NameOfTwentyOne", 2002, "Twenty-one characters", 2, 12.5, 5, nullptr, kNoFlagDigit,
                  "Twenty-one characters", '2', "  ", '0'},
        RoundTrip{"LongNameCutTo32WithUnit", 99999, "A name longer than thirty-two characters", 0, 9999.99, 99, "03",
                  7, "A name longer than thirty-two ch", '0', "03", '7'},
        RoundTrip{"UnitWithoutTail", 0, "Flour", '7', 0.5, 12, "02", 0, "Flour", '7', "02", '0'},
        RoundTrip{"NegativePrice", 3, "Deposit back", 3, -2.5, 1, nullptr, kNoFlagDigit, "Deposit back", '3', "  ",
                  '0'}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.label); });

// Three programmings of the same number build one record. The later two carry '#' and '&' in the
// vat argument.
TEST_F(ItemsOnEmulator, QuantityAndCodeFormsFillTheirFieldsWithoutCounting) {
  ASSERT_EQ(0, fp.ProgramItem(2001, "Bread", 1, 1.2, 4, nullptr, kNoFlagDigit));
  // With '#' the price argument fills quantity2, and the name, price and department from the first
  // call survive.
  ASSERT_EQ(0, fp.ProgramItem(2001, "", '#', 2.5, 0, "  ", kNoFlagDigit));
  // With '&' the name argument becomes the item code, cut from 13 to 12 characters.
  ASSERT_EQ(0, fp.ProgramItem(2001, "5901234123457", '&', 0, 0, nullptr, kNoFlagDigit));
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(2001, &r));
  EXPECT_STREQ("Bread", r.name);
  EXPECT_DOUBLE_EQ(1.2, r.price);
  EXPECT_EQ(4u, r.department);
  EXPECT_DOUBLE_EQ(2.5, r.quantity2);
  EXPECT_STREQ("590123412345", r.itemCode);
  // The outputs start at values the answer must overwrite, so an output left unwritten shows.
  uint16_t id = 9;
  int items = 0, clients = -1;
  ASSERT_EQ(0, fp.ReadDatabaseInfo(&id, &items, &clients));
  EXPECT_EQ(1, id);
  EXPECT_EQ(1001, items);
  EXPECT_EQ(0, clients);
}

// Reading a number never programmed still succeeds, with an empty name and price 0.
TEST_F(ItemsOnEmulator, RecordNeverProgrammedIsBlankWithPriceZero) {
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(54321, &r));
  EXPECT_STREQ("", r.name);
  EXPECT_DOUBLE_EQ(0, r.price);
  ClientRecord c;
  ASSERT_EQ(0, fp.ReadClient(12, &c));
  // A client record never programmed has its identifier as 13 blanks and its text fields as 18
  // blanks.
  EXPECT_STREQ("             ", c.identifier);
  EXPECT_STREQ("                  ", c.city);
}

TEST_F(ItemsOnEmulator, ClientRoundTripKeepsThePrintersWidths) {
  ASSERT_EQ(0, fp.ProgramClient(9999, "12345678901234567890", "Shop", "Head office", "Main street 1", "Town"));
  ClientRecord c;
  ASSERT_EQ(0, fp.ReadClient(9999, &c));
  // The identifier is cut to 13 characters, and the name, head office, address and city are padded
  // with blanks to 18.
  EXPECT_STREQ("1234567890123", c.identifier);
  EXPECT_STREQ("Shop              ", c.name);
  EXPECT_STREQ("Head office       ", c.headOffice);
  EXPECT_STREQ("Main street 1     ", c.address);
  EXPECT_STREQ("Town              ", c.city);
  uint16_t id;
  int items, clients;
  ASSERT_EQ(0, fp.ReadDatabaseInfo(&id, &items, &clients));
  EXPECT_EQ(1, clients);
}

// RefuseItem(5) makes only item 5 fail. Item 6 still succeeds and the database id stays 1.
TEST_F(ItemsOnEmulator, ChosenRecordIsRefusedWithResultThree) {
  emu.RefuseItem(5);
  FpResult r = fp.ProgramItem(5, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit);
  // FpCommandResultOf extracts the printer's command result from the driver result.
  EXPECT_EQ(3, FpCommandResultOf(r));
  EXPECT_EQ(0, fp.ProgramItem(6, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit));
  EXPECT_EQ(1, emu.ItemDatabaseId());
}

// Three values are programmed and eight are read back.
TEST_F(ItemsOnEmulator, IndexedValuesRoundTrip) {
  ASSERT_EQ(0, fp.ProgramIndexedValues(127, 1.5, -99999.5, 42));
  double v[8];
  ASSERT_EQ(0, fp.ReadIndexedValues(127, v));
  EXPECT_DOUBLE_EQ(1.5, v[0]);
  EXPECT_DOUBLE_EQ(-99999.5, v[1]);
  EXPECT_DOUBLE_EQ(42, v[2]);
  // Slots that were not programmed read back as 0.
  EXPECT_DOUBLE_EQ(0, v[7]);
}

// The erase goes out as a raw 'K' command. Its data is used as given.
TEST_F(ItemsOnEmulator, EraseNeedsTheServiceCodeAndAReportedDay) {
  const std::string erase = "00000;Q907MW" + std::string(14, ' ') + ";0;$";
  ASSERT_EQ(0, fp.ProgramItem(2001, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit));
  // While this flag is set, bit 0x10 of status byte 1 is on, and the erase below is refused.
  emu.SetReportUncommitted(true);
  uint8_t status[248];
  uint8_t count = 0;
  ASSERT_EQ(0, fp.ReadStatusBytes(status, &count));
  ASSERT_GE(count, 2);
  EXPECT_EQ(0x10, status[1] & 0x10);
  // The refused erase returns command result 3 and leaves the item count unchanged.
  EXPECT_EQ(3, FpCommandResultOf(fp.SendCommand('K', true, erase.data(), erase.size())));
  EXPECT_EQ(1001, emu.ItemCount());
  emu.SetReportUncommitted(false);
  // With the flag cleared the same erase succeeds, zeroing both the item count and the database
  // id.
  ASSERT_EQ(0, fp.SendCommand('K', true, erase.data(), erase.size()));
  EXPECT_EQ(0, emu.ItemCount());
  EXPECT_EQ(0, emu.ItemDatabaseId());
}

}  // namespace
