#include "item_db.h"

#include <cstdlib>

ItemSlot* g_itemMirror = nullptr;

void AllocateItemMirror() {
  std::free(g_itemMirror);
  g_itemMirror = static_cast<ItemSlot*>(std::calloc(kItemMirrorSlots, sizeof(ItemSlot)));
}

void FreeItemMirror() {
  std::free(g_itemMirror);
  g_itemMirror = nullptr;
}
