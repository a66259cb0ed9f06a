#include "item_db.h"

std::vector<ItemSlot> g_itemMirror;

void AllocateItemMirror() { g_itemMirror.assign(kItemMirrorSlots, ItemSlot()); }

void FreeItemMirror() { std::vector<ItemSlot>().swap(g_itemMirror); }
