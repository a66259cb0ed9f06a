// Texts for every driver result code and printer status byte.
#pragma once

// Row size of the short nibble tables.
constexpr int kShortNibbleTextSize = 255;
// GetErrorText writes at most 91 characters; GetErrorTextLang at most 139 bytes.
constexpr int kShortErrorTextSize = 92;
constexpr int kLongErrorTextSize = 140;

constexpr int kLanguageBulgarian = 1;

extern const char g_stateTexts[16][kShortNibbleTextSize];
extern const char g_commandResultTexts[16][kShortNibbleTextSize];

// Short English text into text (at least kShortErrorTextSize bytes).
void GetErrorText(int code, char* text);
// Long text into text (at least kLongErrorTextSize bytes): language 1
// Bulgarian in code page 1251, any other English.
void GetErrorTextLang(int code, int language, char* text);
void GetErrorTextEn(int code, char* text);
void GetErrorTextBg(int code, char* text);
