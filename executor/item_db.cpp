#include "item_db.h"

#include <cstdlib>

#include "run_state.h"

ItemSlot* g_itemMirror = nullptr;

void AllocateItemMirror() {
  std::free(g_itemMirror);
  g_itemMirror = static_cast<ItemSlot*>(std::calloc(kItemMirrorSlots, sizeof(ItemSlot)));
}

void FreeItemMirror() {
  std::free(g_itemMirror);
  g_itemMirror = nullptr;
}

long LoadItemMirror(int line) {
  (void)line;
  return -1;
}

int CheckItemDatabaseId() { return EXIT_OK; }

int ProgramSaleItem(const std::string& text, const std::string& unit, long long& number,
                    char vatGroup, double price, int nameLength, unsigned department) {
  (void)text;
  (void)unit;
  (void)number;
  (void)vatGroup;
  (void)price;
  (void)nameLength;
  (void)department;
  return EXIT_OK;
}

void UpdateItemPrice(long long number, double price) {
  (void)number;
  (void)price;
}
