// The driver image, placed in the application's read-only data at build time.
// DRIVER_IMAGE_PATH is set by UefiImages.cmake, which also makes this object
// depend on the image file.
#ifndef DRIVER_IMAGE_PATH
#error "DRIVER_IMAGE_PATH must name the driver image"
#endif

__asm__(
    ".section .rdata,\"dr\"\n"
    ".p2align 3\n"
    ".globl EmbeddedDriverImage\n"
    "EmbeddedDriverImage:\n"
    ".incbin \"" DRIVER_IMAGE_PATH
    "\"\n"
    ".globl EmbeddedDriverImageEnd\n"
    "EmbeddedDriverImageEnd:\n"
    ".text\n");
