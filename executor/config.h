// karvo.conf: reading with defaults, and the in-place store of one key.
#pragma once

#include <string>

int ConfigLoad(const std::string& path);   // 0 or EXIT_CONFIG_OR_PORT (error text given)
void ConfigFree();

// -1 when nothing is loaded (value untouched); else value is emptied, and the
// result is 0 when the key is absent or empty, otherwise the kept length
// (at most size - 1). *line receives the index of the key line (from 0).
int ConfigGet(const std::string& section, const std::string& key, std::string& value,
              size_t size, int* line = nullptr);
int ConfigGetInt(const std::string& section, const std::string& key, int defaultValue);
int ConfigStore(const std::string& section, const std::string& key, const std::string& value);

// g_deviceName, or "KalvexFP" when it is empty.
std::string DeviceSection();
