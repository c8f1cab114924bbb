/* The trivial Windows program whose start-up time under wine is the yardstick
   for packing and unpacking a 4 KB file. */
int main(void) { return 0; }
