// Writes a code-page table: one 4-byte record per printable byte 0x80..0xFF
// of a Windows code page, holding its UTF-8 sequence (zero-padded to three
// bytes) and the byte itself.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s codepage output...\n", argv[0]);
    return 2;
  }
  const std::string from = std::string("CP") + argv[1];
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "%s: %s\n", from.c_str(), strerror(errno));
    return 1;
  }
  std::string table;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) continue;  // unassigned
    size_t n = sizeof out - outLeft;
    if (n < 2 || n > 3) continue;  // a record holds at most three source bytes
    char record[4] = {0, 0, 0, static_cast<char>(b)};
    memcpy(record, out, n);
    table.append(record, 4);
  }
  iconv_close(cd);
  for (int i = 2; i < argc; ++i) {
    FILE* f = fopen(argv[i], "wb");
    if (!f || fwrite(table.data(), 1, table.size(), f) != table.size() || fclose(f) != 0) {
      fprintf(stderr, "%s: %s\n", argv[i], strerror(errno));
      return 1;
    }
  }
  return 0;
}
