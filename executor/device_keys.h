// The keys of the device section that have a value of their own when
// karvo.conf leaves them out (absent or empty; a number key also when it
// holds no number): each key with that value, in one table.
#pragma once

#include <cstddef>
#include <string>

#include "text_limits.h"

struct IntKey {
  const char* name;
  int byDefault;
};

struct TextKey {
  const char* name;
  size_t size;            // characters kept, plus one
  const char* byDefault;
};

namespace device_key {

inline constexpr IntKey kOperatorId{"OperatorId", 1};
inline constexpr IntKey kDeferredPrint{"DeferredPrint", 0};
inline constexpr IntKey kPrintVat{"PrintVAT", 0};
inline constexpr IntKey kDetailedReceipt{"DetailedReceipt", 0};
inline constexpr IntKey kIscValue{"ISC_Value", 5};
// DescriptionLength, when absent, takes ItemNameLength's value.
inline constexpr IntKey kItemNameLength{"ItemNameLength", 32};
inline constexpr IntKey kBaudRate{"BaudRate", 115200};
inline constexpr IntKey kSyncItemCount{"SyncItemCount", 0};
inline constexpr IntKey kSyncClientCount{"SyncClientCount", 0};
inline constexpr IntKey kCodePage{"CodePage", 1250};
inline constexpr int kCodePageBG = 1251;  // CodePage's value in country BG

inline constexpr TextKey kCountry{"Country", kCountrySize, "BG"};
// The code stands in the 20-character name field of the erase command.
inline constexpr TextKey kServiceCode{"ServiceCode", 21, "Q907MW"};
// Empty: the device's default stop file.
inline constexpr TextKey kStopSync{"StopSync", kPathSize, ""};
inline constexpr TextKey kTitleReadItems{"TitleReadItems", 128, "Reading %d items from device"};
inline constexpr TextKey kTitleReadClients{"TitleReadClients", 128,
                                          "Reading %d clients from device"};
inline constexpr TextKey kTitleProgramItems{"TitleProgramItems", 512,
                                           "Programming items into device"};
inline constexpr TextKey kTitleProgramClients{"TitleProgramClients", 512,
                                             "Programming clients into device"};

}  // namespace device_key

// The key of the device section as a number, or its value by default.
int DeviceInt(const IntKey& key);
// The key of the device section as a text (key.size - 1 characters), or its
// value by default.
std::string DeviceText(const TextKey& key);

// The printer's service access code (ServiceCode of the device section, at
// most 20 characters), part of its item-database erase command.
std::string ServiceCode();
