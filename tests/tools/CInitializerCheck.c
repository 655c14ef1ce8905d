/* Compiles the initializer that encode --c wrote for examples/desktop.mtrr and
 * compares it, byte for byte, with the payload the build encoded from it. */
#include <stdio.h>
#include <string.h>

#include "driver/VariableMtrrSettings.h"

static const VARIABLE_MTRR_SETTINGS kSettings =
#include "desktop-settings.inc"
    ;

int main(int argc, char **argv) {
  unsigned char payload[sizeof kSettings + 1];
  size_t size;
  FILE *file;
  if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) {
    fprintf(stderr, "usage: %s PAYLOAD\n", argv[0]);
    return 2;
  }
  size = fread(payload, 1, sizeof payload, file);
  fclose(file);
  if (size != sizeof kSettings || memcmp(payload, &kSettings, sizeof kSettings) != 0) {
    fprintf(stderr, "the C initializer differs from %s (%lu bytes)\n", argv[1], (unsigned long)size);
    return 1;
  }
  return 0;
}
