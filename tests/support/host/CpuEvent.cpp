/*
 * Turns processor events into readable text and builds the log expected when variable MTRRs are
 * programmed from a settings record.
 */
#include "tests/support/host/CpuEvent.h"

#include "cpu/ArchitecturalMsr.h"
#include "tests/support/host/Hex.h"

std::ostream &operator<<(std::ostream &out, const CpuEvent &event) {
  // Indexed by the numeric value of CpuOp, so the order must match the enum.
  static const char *const names[] = {"WBINVD",     "INVD",  "RDMSR", "WRMSR", "MOV from CR0",
                                      "MOV to CR0", "RDTSC", "HLT",   "CLI",   "STI"};
  out << names[static_cast<int>(event.op)];
  if (event.op == CpuOp::Rdmsr || event.op == CpuOp::Wrmsr) {
    out << ' ' << Hex(event.index);
  }
  if (event.op != CpuOp::Wbinvd && event.op != CpuOp::Invd && event.op != CpuOp::Hlt && event.op != CpuOp::Cli &&
      event.op != CpuOp::Sti) {
    out << " = " << Hex(event.value, 16);
  }
  return out;
}

CpuEventLog ExpectedProgrammingLog(const VARIABLE_MTRR_SETTINGS &settings, uint64_t mtrrcap, unsigned ranges) {
  CpuEventLog log{{CpuOp::Wbinvd}, {CpuOp::Rdmsr, MSR_IA32_MTRRCAP, mtrrcap}};
  for (unsigned i = 0; i < ranges; i++) {
    // The mask holds the valid bit, so it is cleared before the base changes and set last. Two
    // ranges give 2 + 2 * 4 = 10 events.
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(i), 0});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(i), 0});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(i), settings.PhysBase[i]});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(i), settings.PhysMask[i]});
  }
  return log;
}
