// clang lowers large initializations and copies to memset and memcpy even in
// freestanding code; the application links nothing, so it brings its own.
// Byte loops through volatile pointers, so they are never turned back into
// calls to themselves.
#include <stddef.h>

extern "C" void *memset(void *Destination, int Value, size_t Size) {
  auto *Out = static_cast<volatile unsigned char *>(Destination);
  for (size_t Index = 0; Index < Size; Index++) {
    Out[Index] = static_cast<unsigned char>(Value);
  }
  return Destination;
}

extern "C" void *memcpy(void *Destination, const void *Source, size_t Size) {
  auto *Out = static_cast<volatile unsigned char *>(Destination);
  const auto *In = static_cast<const unsigned char *>(Source);
  for (size_t Index = 0; Index < Size; Index++) {
    Out[Index] = In[Index];
  }
  return Destination;
}
