#include "tests/support/host/CpuEvent.h"

#include <iomanip>

#include "cpu/ArchitecturalMsr.h"

std::ostream &operator<<(std::ostream &out, const CpuEvent &event) {
  static const char *const names[] = {"WBINVD",     "INVD",  "RDMSR", "WRMSR", "MOV from CR0",
                                      "MOV to CR0", "RDTSC", "HLT",   "CLI",   "STI"};
  out << names[static_cast<int>(event.op)];
  if (event.op == CpuOp::Rdmsr || event.op == CpuOp::Wrmsr) {
    out << " 0x" << std::hex << event.index << std::dec;
  }
  if (event.op != CpuOp::Wbinvd && event.op != CpuOp::Invd && event.op != CpuOp::Hlt && event.op != CpuOp::Cli &&
      event.op != CpuOp::Sti) {
    out << " = 0x" << std::hex << std::setw(16) << std::setfill('0') << event.value << std::dec << std::setfill(' ');
  }
  return out;
}

CpuEventLog ExpectedProgrammingLog(const VARIABLE_MTRR_SETTINGS &settings, uint64_t mtrrcap, unsigned ranges) {
  CpuEventLog log{{CpuOp::Wbinvd}, {CpuOp::Rdmsr, MSR_IA32_MTRRCAP, mtrrcap}};
  for (unsigned i = 0; i < ranges; i++) {
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(i), 0});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(i), 0});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(i), settings.PhysBase[i]});
    log.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(i), settings.PhysMask[i]});
  }
  return log;
}
