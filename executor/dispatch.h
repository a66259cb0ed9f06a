// The command dispatcher and the resume rule.
#pragma once

#include <string>

class TiXmlElement;

int DispatchCommand(const std::string& command, TiXmlElement* root);

bool IsCountryBA();
bool IsCountryRO();
bool IsCountryBG();
bool IsCountryPA();
