/* The trivial Windows program whose start-up time under wine is the yardstick
   for packing and unpacking a 4 KB file. Built a second time with
   -DIMPORT_USER32, to show what loading USER32.dll (which QARV.exe needs for
   CharNextA and CharToOemA) adds to every start. */
#ifdef IMPORT_USER32
#include <windows.h>
int main(void) { return CharNextA("") == NULL; }
#else
int main(void) { return 0; }
#endif
