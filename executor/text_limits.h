// Limits of the run's texts (characters kept; buffers are one byte larger).
#pragma once

#include <cstddef>

constexpr size_t kErrorTextSize = 512;
constexpr size_t kPathSize = 512;
constexpr size_t kDeviceNameSize = 64;
constexpr size_t kCountrySize = 10;
constexpr size_t kOperatorPwdSize = 5;
