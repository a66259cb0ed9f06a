// The run's timestamps.
#pragma once

#include <ctime>
#include <string>

// Local time now into *tm; returns "%04d-%02d-%02dT%02d:%02d:%02d".
std::string MakeTimestamp(struct tm* tm = nullptr);
