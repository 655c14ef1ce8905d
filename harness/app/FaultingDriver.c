/* A boot-service driver whose entry point executes an invalid instruction
 * (UD2), for the test that the harness stops at the firmware's exception
 * dump instead of waiting out its time limit. */
typedef unsigned long long EFI_STATUS;

EFI_STATUS FaultingDriverEntry(void *ImageHandle, void *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  __builtin_trap();
}
