// The device keys read with their values by default.
#include "device_keys.h"

#include "config.h"

int DeviceInt(const IntKey& key) { return ConfigGetInt(DeviceSection(), key.name, key.byDefault); }

std::string DeviceText(const TextKey& key) {
  std::string value;
  if (ConfigGet(DeviceSection(), key.name, value, key.size) > 0) return value;
  return key.byDefault;
}

std::string ServiceCode() { return DeviceText(device_key::kServiceCode); }
