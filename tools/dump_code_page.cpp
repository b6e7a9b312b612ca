// SPDX-License-Identifier: MIT
// Prints how Windows (or Wine) converts one code page: every UTF-16 code unit
// through WideCharToMultiByte, every byte and every lead byte with every trail
// byte through MultiByteToWideChar, both with no flags and no default
// character of our own. Without an argument, prints the ANSI code page.
// Build: x86_64-w64-mingw32-g++ -O2 -static -o dump_code_page.exe tools/dump_code_page.cpp
#include <windows.h>
#include <cstdio>
#include <cstdlib>
int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  const UINT cp = static_cast<UINT>(std::atoi(argv[1]));
  CPINFOEXW info{};
  if (!GetCPInfoExW(cp, 0, &info)) return 2;
  std::printf("# max %u default %02X%02X unidefault %04X\n", info.MaxCharSize, info.DefaultChar[0],
              info.DefaultChar[1], info.UnicodeDefaultChar);
  std::printf("# lead");
  for (int i = 0; i < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
    std::printf(" %02X-%02X", info.LeadByte[i], info.LeadByte[i + 1]);
  std::printf("\n");
  for (unsigned u = 0; u < 0x10000; ++u) {
    WCHAR w = static_cast<WCHAR>(u);
    unsigned char out[8];
    int n = WideCharToMultiByte(cp, 0, &w, 1, reinterpret_cast<char*>(out), 8, nullptr, nullptr);
    std::printf("W %04X", u);
    for (int i = 0; i < n; ++i) std::printf(" %02X", out[i]);
    std::printf("\n");
  }
  for (unsigned a = 0; a < 256; ++a) {
    char in[2] = {static_cast<char>(a), 0};
    WCHAR out[4];
    int n = MultiByteToWideChar(cp, 0, in, 1, out, 4);
    std::printf("M %02X", a);
    for (int i = 0; i < n; ++i) std::printf(" %04X", out[i]);
    std::printf("\n");
    if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(a))) {
      for (unsigned b = 0; b < 256; ++b) {
        char in2[2] = {static_cast<char>(a), static_cast<char>(b)};
        n = MultiByteToWideChar(cp, 0, in2, 2, out, 4);
        std::printf("P %02X%02X", a, b);
        for (int i = 0; i < n; ++i) std::printf(" %04X", out[i]);
        std::printf("\n");
      }
    }
  }
}
