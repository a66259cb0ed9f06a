// The database files as karvo loads them: the field splitter, the item
// mirror and the customer list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_db.h"
#include "config.h"
#include "item_db.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace {

using test_support::ScratchDir;

// One row of the splitter table: a label for the trace, the raw line, the field limit handed to
// SplitFields, and the fields expected back in order; the size of `fields` is also the count
// SplitFields must return.
struct SplitCase {
  const char* name;
  std::string line;
  int maxFields;
  std::vector<std::string> fields;
};

// Every line yields at least one field, even an empty one. Empty fields between TABs are kept, and
// a line feed ends the walk. Once maxFields is reached, the last field keeps the rest of the line
// untouched, TABs and line feed included: with a limit of 1, "a\tb\n" comes back whole.
TEST(SplitFieldsTest, CaseTable) {
  const SplitCase cases[] = {
      {"empty line", "", 20, {""}},
      {"only a line feed", "\n", 20, {""}},
      {"no TAB", "abc\n", 20, {"abc"}},
      {"three fields", "1\tname\t2.50\n", 20, {"1", "name", "2.50"}},
      {"empty fields kept", "\t\t\n", 20, {"", "", ""}},
      {"ends with a TAB", "a\tb\t", 20, {"a", "b", ""}},
      {"line feed ends the walk", "a\tb\nc\td", 20, {"a", "b"}},
      {"last field keeps the rest", "a\tb\tc\td\n", 3, {"a", "b", "c\td\n"}},
      {"maximum 1", "a\tb\n", 1, {"a\tb\n"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SplitFields works in place on writable text, so the line is copied into a vector with an
    // explicit NUL rather than passed as c_str().
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.push_back('\0');
    // Zero-initialised, so every slot past the count starts as nullptr and the check below fails
    // if SplitFields writes anything there.
    char* fields[kMaxLineFields] = {};
    const int count = SplitFields(buffer.data(), fields, c.maxFields);
    ASSERT_EQ(count, static_cast<int>(c.fields.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(fields[i], c.fields[static_cast<size_t>(i)]);
    // The slot after the last field is only checked when the array has room for it; at
    // kMaxLineFields, reading fields[count] would run past the end.
    if (count < kMaxLineFields) {
      EXPECT_EQ(fields[count], nullptr);
    }
  }
}

// Each test writes its own karvo.conf into the scratch folder and loads it. TearDown frees the
// item mirror, the client list and the config, so the next test starts from empty global state.
class DatabaseFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The device name is global run state; clearing it keeps a name set by an earlier test from
    // carrying over.
    g_deviceName.clear();
  }
  void TearDown() override {
    FreeItemMirror();
    FreeClientList();
    ConfigFree();
  }
  // Keys go under a [KalvexFP] section header. Each call replaces the whole file, so keys from an
  // earlier call are gone.
  void Conf(const std::string& keys) {
    ASSERT_TRUE(dir_.WriteFile("karvo.conf", "[KalvexFP]\n" + keys));
    ASSERT_EQ(ConfigLoad(dir_ / "karvo.conf"), 0);
  }
  // Points SyncItemDB at the absolute path of the freshly written items.txt, dropping any other
  // key set before.
  void ItemFile(const std::string& content) {
    ASSERT_TRUE(dir_.WriteFile("items.txt", content));
    Conf("SyncItemDB=" + dir_.PathOf("items.txt") + "\n");
  }
  ScratchDir dir_;
};

struct MirrorCase {
  const char* name;
  std::string line;
  std::string itemName;
  double price;
  char vat;
  std::string code;
};

// Field 1 is ignored. Field 2 is the name, cut to 32 characters. Field 3 is the price read as a
// decimal number, and text, hex or an empty field gives 0. The character after the third TAB is
// the VAT group, which is the line feed when that field is empty, CR LF included. The code is the
// last field, with leading blanks and a trailing CR dropped. A code of 13 or more characters keeps
// the first 12 of its last 13. A line with no TAB is all code.
TEST_F(DatabaseFilesTest, ItemLinesIntoSlots) {
  const MirrorCase cases[] = {
      {"13 fields, empty code",
       "00001\tBread\t1.20\t2\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t\n", "Bread", 1.2, '2', ""},
      {"13 fields with a code",
       "00002\tMilk\t2.35\t1\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t3800123456789\n", "Milk",
       2.35, '1', "380012345678"},
      {"number, TAB, word", "7\tword\n", "", 0, '\0', "word"},
      {"no TAB, short", "400638133393\n", "", 0, '\0', "400638133393"},
      {"no TAB, longer: the first 12 of its last 13", "xx4006381333931\n", "", 0, '\0',
       "400638133393"},
      {"code with leading blanks", "1\tA\t1\t2\t   0123456789\n", "A", 1, '2', "0123456789"},
      {"blank code", "1\tA\t1\t2\t   \n", "A", 1, '2', ""},
      {"empty line", "\n", "", 0, '\0', ""},
      {"price not a number", "1\tA\tabc\t2\tX\n", "A", 0, '2', "X"},
      {"hexadecimal price is no number", "1\tA\t0x10\t2\tX\n", "A", 0, '2', "X"},
      {"empty price is 0, not the next field", "1\tA\t\t5\tX\n", "A", 0, '5', "X"},
      {"line ends after the third TAB", "1\tA\t3.5\t\n", "A", 3.5, '\n', ""},
      {"long name cut to 32", "1\t" + std::string(40, 'n') + "\t1\t2\tX\n", std::string(32, 'n'),
       1, '2', "X"},
      // A file edited on Windows: CR LF ends the line, the code keeps no CR.
      {"CR LF after a 13-digit code",
       "00002\tMilk\t2.35\t1\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t3800123456789\r\n", "Milk",
       2.35, '1', "380012345678"},
      {"CR LF after a short code", "1\tA\t1\t2\tX1\r\n", "A", 1, '2', "X1"},
      {"CR LF right after the third TAB", "1\tA\t3.5\t\r\n", "A", 3.5, '\n', ""},
  };
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemFile(c.line);
    // An argument of -1 names no line, so -1 comes back even from a good load; the call is made to
    // fill the mirror.
    EXPECT_EQ(LoadItemMirror(-1), -1);
    const ItemSlot& s = ItemMirror()[0];
    EXPECT_EQ(s.itemName, c.itemName);
    EXPECT_DOUBLE_EQ(s.itemPrice, c.price);
    EXPECT_EQ(s.itemVatGroup, c.vat);
    EXPECT_EQ(s.itemCode, c.code);
  }
}

// The 600-character name still ends at its TAB, and slot 2 stays empty, so the file held exactly
// two records.
TEST_F(DatabaseFilesTest, LongLinesStayOneLine) {
  // A line of any length is one record: the next line is still record 2.
  ItemFile("1\t" + std::string(600, 'x') + "\t9\t1\tC1\n2\tSecond\t4.5\t2\tC2\n");
  LoadItemMirror(-1);
  EXPECT_EQ(ItemMirror()[0].itemName, std::string(32, 'x'));
  EXPECT_EQ(ItemMirror()[0].itemCode, std::string("C1"));
  EXPECT_EQ(ItemMirror()[1].itemName, std::string("Second"));
  EXPECT_DOUBLE_EQ(ItemMirror()[1].itemPrice, 4.5);
  EXPECT_EQ(ItemMirror()[2].itemName, std::string(""));
}

TEST_F(DatabaseFilesTest, OffsetsOfLines) {
  const std::string content = "1\tA\t1\t1\tX\n\n3\tC\t3\t1\tZ\n";
  ItemFile(content);
  EXPECT_EQ(LoadItemMirror(1), 0);
  EXPECT_EQ(LoadItemMirror(2), 10);
  EXPECT_EQ(LoadItemMirror(3), 11);
  EXPECT_EQ(LoadItemMirror(4), static_cast<long>(content.size()));
  EXPECT_EQ(LoadItemMirror(5), -1);
  EXPECT_EQ(LoadItemMirror(0), -1);
  // Loading records the SyncItemDB path it used in g_itemDbSetting.
  EXPECT_EQ(g_itemDbSetting, dir_.PathOf("items.txt"));
  // CR LF line ends count in the offsets.
  ItemFile("1\tA\t1\t1\tX\r\n\r\n3\tC\t3\t1\tZ\r\n");
  EXPECT_EQ(LoadItemMirror(2), 11);
  EXPECT_EQ(LoadItemMirror(3), 13);
  // The empty line takes slot 1, so the third line lands in slot 2.
  EXPECT_EQ(ItemMirror()[2].itemCode, std::string("Z"));
}

// Loading reads no more than a refresh would hold, and nothing but a
// regular file: a device or FIFO would be read without end, or wait.
TEST_F(DatabaseFilesTest, OnlyARegularFileBelowTheSizeLimitIsLoaded) {
  const std::string line = "1\tBread\t1.20\t2\tC1\n";
  ItemFile(line);
  // truncate pads the file with zero bytes to one byte under 50,000,000; the first line is still
  // loaded and its end offset returned.
  ASSERT_EQ(truncate(dir_.PathOf("items.txt").c_str(), 49999999), 0);
  EXPECT_EQ(LoadItemMirror(2), static_cast<long>(line.size()));
  EXPECT_EQ(ItemMirror()[0].itemName, std::string("Bread"));
  EXPECT_TRUE(ItemMirrorLoaded());
  // At exactly 50,000,000 bytes the load fails, empties the mirror and clears ItemMirrorLoaded. A
  // missing file, by contrast, still counts as loaded.
  ASSERT_EQ(truncate(dir_.PathOf("items.txt").c_str(), 50000000), 0);
  EXPECT_EQ(LoadItemMirror(2), -1);
  EXPECT_EQ(ItemMirror()[0].itemName, std::string(""));
  EXPECT_FALSE(ItemMirrorLoaded());

  // A FIFO with no writer and /dev/zero are refused for both databases. The client list still gets
  // SyncClientCount slots, all empty, and is not marked loaded.
  ASSERT_EQ(mkfifo(dir_.PathOf("fifo").c_str(), 0644), 0);
  for (const std::string& path : {dir_.PathOf("fifo"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Conf("SyncItemDB=" + path + "\nSyncClientDB=" + path + "\nSyncClientCount=3\n");
    EXPECT_EQ(LoadItemMirror(1), -1);
    EXPECT_FALSE(ItemMirrorLoaded());
    LoadClientList();
    EXPECT_EQ(ClientListSlots(), 3);
    EXPECT_EQ(ClientListSlot(0), "");
    EXPECT_FALSE(ClientListLoaded());
  }
}


TEST_F(DatabaseFilesTest, ReloadClearsAndStopsAt30000Lines) {
  std::string content;
  for (int i = 1; i <= 30001; ++i) content += std::to_string(i) + "\tN" + std::to_string(i) + "\t1\t1\t\n";
  ItemFile(content);
  EXPECT_EQ(LoadItemMirror(30001), -1);
  EXPECT_EQ(ItemMirror()[29999].itemName, std::string("N30000"));
  EXPECT_GT(LoadItemMirror(30000), 0);
  // A shorter file leaves no slot of the longer one behind.
  ItemFile("1\tOnly\t2\t1\t\n");
  LoadItemMirror(-1);
  EXPECT_EQ(ItemMirror()[0].itemName, std::string("Only"));
  EXPECT_EQ(ItemMirror()[1].itemName, std::string(""));
  // A zero price in the last slot shows the mirror is cleared before each load, not just
  // overwritten line by line.
  EXPECT_DOUBLE_EQ(ItemMirror()[29999].itemPrice, 0);
}

// Without SyncItemDB, or with a missing file, the lookup gives -1 and the mirror is empty.
TEST_F(DatabaseFilesTest, NoSettingOrNoFileGivesEmptyMirror) {
  Conf("Port=x\n");
  EXPECT_EQ(LoadItemMirror(1), -1);
  Conf("SyncItemDB=" + dir_.PathOf("missing.txt") + "\nSyncClientDB=" + dir_.PathOf("missing.txt") +
       "\nSyncClientCount=3\n");
  EXPECT_EQ(LoadItemMirror(1), -1);
  EXPECT_EQ(ItemMirror()[0].itemName, std::string(""));
  // The refresh makes it: nothing is hidden.
  EXPECT_TRUE(ItemMirrorLoaded());
  LoadClientList();
  EXPECT_TRUE(ClientListLoaded());
}

// count is the raw SyncClientCount text. ids lists the expected identifiers of the first slots,
// often one more than the file fills, to check an empty tail.
struct ClientCase {
  const char* name;
  std::string count;
  std::string content;
  int slots;
  std::vector<std::string> ids;  // the first slots
};

// The identifier is the second TAB field with trailing blanks trimmed, kept whole however long,
// and an empty line still takes a slot. The slot count follows SyncClientCount: 0 for zero or
// negative, capped at 9999. Lines beyond the count are not read, and slot 0 of an empty list reads
// "".
TEST_F(DatabaseFilesTest, CustomerListCaseTable) {
  const ClientCase cases[] = {
      {"identifier trimmed", "3",
       "0001\t123456789    \tName\tHQ\tAddr\tCity\n\n0003\t   \tX\tY\tZ\tW\n", 3,
       {"123456789", "", ""}},
      {"lines beyond the count not read", "1", "0001\tA\tb\tc\td\te\n0002\tB\tb\tc\td\te\n", 1,
       {"A", ""}},
      {"count 0: no slots", "0", "0001\tA\tb\tc\td\te\n", 0, {""}},
      {"count below 0: no slots", "-4", "0001\tA\tb\tc\td\te\n", 0, {""}},
      {"fewer lines than the count", "9999", "0001\tA\n", 9999, {"A", ""}},
      {"more customers than the printer numbers", "99999", "0001\tA\n", 9999, {"A", ""}},
      {"whole long line", "2", "1\t" + std::string(700, 'i') + "\n2\tB\n", 2,
       {std::string(700, 'i'), "B"}},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dir_.WriteFile("clients.txt", c.content));
    Conf("SyncClientDB=" + dir_.PathOf("clients.txt") + "\nSyncClientCount=" + c.count + "\n");
    LoadClientList();
    EXPECT_EQ(ClientListSlots(), c.slots);
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ClientListSlot(static_cast<int>(i)), c.ids[i]);
  }
}

}  // namespace
