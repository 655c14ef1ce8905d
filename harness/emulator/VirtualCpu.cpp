#include "harness/emulator/VirtualCpu.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <sstream>

#include "cpu/ControlRegisters.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

enum class FaultKind {
  Unemulated,
  NoSuchMsr,
  NoSuchCpuidLeaf,
  GeneralProtection,
  LogFull,
  BadAccess,
  OtherSignal,
  ProcessorTimeSpent,
  StepsSpent
};

// What stopped a run, filled in by the handler without allocating.
struct Fault {
  FaultKind kind = FaultKind::Unemulated;
  int signal = 0;
  int code = 0;
  uint64_t rip = 0;
  uint64_t address = 0;  // si_addr, or the value a refused CR0 write carried
  CpuOp op = CpuOp::Rdmsr;
  uint32_t msr = 0;        // or the CPUID leaf
  uint8_t bytes[15] = {};  // the longest x86 instruction
  size_t byteCount = 0;
};

struct RunState {
  VirtualCpu *cpu = nullptr;
  sigjmp_buf exit;
  volatile sig_atomic_t running = 0;
  bool stepping = false;  // the trap flag is set in body
  uint64_t steps = 0;     // single-step traps so far
  uint64_t stepLimit = 0;
  int probe[2] = {-1, -1};  // a pipe through which memory is read without faulting
  Fault fault;
};

RunState *gRunState = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGALRM};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// ModR/M register numbers (with REX.R or REX.B as bit 3) to ucontext slots.
constexpr int kGpr[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                          REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Copies up to count bytes at address, stopping at the first that cannot be
// read: write() to a pipe reports EFAULT where a load would fault.
size_t ReadBytes(const RunState &run, uint64_t address, uint8_t *out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const auto *from = reinterpret_cast<const void *>(address + done);
    if (write(run.probe[1], from, 1) != 1 || read(run.probe[0], out + done, 1) != 1) {
      break;
    }
    done++;
  }
  return done;
}

uint64_t Low32(greg_t value) { return static_cast<uint64_t>(value) & 0xFFFFFFFF; }

// The RFLAGS bits POPFQ sets in user mode (CF PF AF ZF SF TF DF OF NT AC ID).
constexpr uint64_t kUserFlags = 0x254DD5;

// The quadword at the body's RSP.
uint64_t *StackTop(greg_t *regs) {
  return reinterpret_cast<uint64_t *>(regs[REG_RSP]);  // NOLINT(performance-no-int-to-ptr)
}

// Under single-stepping, emulates the CPUID, PUSHFQ and POPFQ instructions at
// RIP, one after another, and stops at the first other instruction; false
// (with the fault filled in) for a CPUID leaf the description lacks.
bool EmulateStepped(RunState &run, greg_t *regs) {
  VirtualCpu &cpu = *run.cpu;
  for (;;) {
    uint8_t bytes[4] = {};
    const uint64_t rip = static_cast<uint64_t>(regs[REG_RIP]);
    const size_t count = ReadBytes(run, rip, bytes, sizeof bytes);
    size_t at = 0;
    while (at < count && (bytes[at] & 0xF0) == 0x40) {
      at++;
    }
    if (at + 1 < count && bytes[at] == 0x0F && bytes[at + 1] == 0xA2) {
      const auto leaf = static_cast<uint32_t>(Low32(regs[REG_RAX]));
      const auto found = cpu.cpuid.find(leaf);
      if (found == cpu.cpuid.end()) {
        Fault &fault = run.fault;
        fault.kind = FaultKind::NoSuchCpuidLeaf;
        fault.msr = leaf;
        fault.rip = rip;
        fault.byteCount = ReadBytes(run, rip, fault.bytes, sizeof fault.bytes);
        return false;
      }
      regs[REG_RAX] = found->second.eax;
      regs[REG_RBX] = found->second.ebx;
      regs[REG_RCX] = found->second.ecx;
      regs[REG_RDX] = found->second.edx;
      regs[REG_RIP] += static_cast<greg_t>(at + 2);
    } else if (at < count && bytes[at] == 0x9C) {
      const auto flags = static_cast<uint64_t>(regs[REG_EFL]);
      const uint64_t pushed = (flags & ~(RFLAGS_TF | RFLAGS_RF | RFLAGS_IF)) | (cpu.interruptsEnabled ? RFLAGS_IF : 0);
      regs[REG_RSP] -= 8;
      *StackTop(regs) = pushed;
      regs[REG_RIP] += static_cast<greg_t>(at + 1);
    } else if (at < count && bytes[at] == 0x9D) {
      const uint64_t popped = *StackTop(regs);
      regs[REG_RSP] += 8;
      cpu.interruptsEnabled = (popped & RFLAGS_IF) != 0;
      const auto flags = static_cast<uint64_t>(regs[REG_EFL]);
      regs[REG_EFL] = static_cast<greg_t>((flags & ~kUserFlags) | (popped & kUserFlags) | RFLAGS_TF);
      regs[REG_RIP] += static_cast<greg_t>(at + 1);
    } else {
      return true;
    }
  }
}

// Emulates the instruction in run.fault.bytes and advances RIP past it;
// false (with the fault's kind set) when it cannot.
bool Emulate(RunState &run, greg_t *regs) {
  Fault &fault = run.fault;
  VirtualCpu &cpu = *run.cpu;
  const uint8_t *bytes = fault.bytes;
  const size_t count = fault.byteCount;
  size_t at = 0;
  uint8_t rex = 0;
  while (at < count && (bytes[at] & 0xF0) == 0x40) {
    rex = bytes[at++];
  }
  fault.kind = FaultKind::Unemulated;
  if (at >= count) {
    return false;
  }
  if (cpu.log.size() == cpu.log.capacity()) {
    fault.kind = FaultKind::LogFull;
    return false;
  }

  CpuEvent event{CpuOp::Hlt};
  size_t length = at + 1;
  if (bytes[at] == 0xF4) {
    event.op = CpuOp::Hlt;
  } else if (bytes[at] == 0xFA) {
    event.op = CpuOp::Cli;
    cpu.interruptsEnabled = false;
  } else if (bytes[at] == 0xFB) {
    event.op = CpuOp::Sti;
    cpu.interruptsEnabled = true;
  } else if (bytes[at] == 0x0F && at + 1 < count) {
    const uint8_t opcode = bytes[at + 1];
    length = at + 2;
    switch (opcode) {
      case 0x08:
        event.op = CpuOp::Invd;
        break;
      case 0x09:
        event.op = CpuOp::Wbinvd;
        break;
      case 0x30:
      case 0x32: {
        event.op = opcode == 0x30 ? CpuOp::Wrmsr : CpuOp::Rdmsr;
        event.index = static_cast<uint32_t>(Low32(regs[REG_RCX]));
        const auto found = cpu.msrs.find(event.index);
        if (found == cpu.msrs.end()) {
          fault.kind = FaultKind::NoSuchMsr;
          fault.op = event.op;
          fault.msr = event.index;
          return false;
        }
        if (event.op == CpuOp::Wrmsr) {
          // EDX:EAX; the upper halves of RDX and RAX are ignored.
          found->second = (Low32(regs[REG_RDX]) << 32) | Low32(regs[REG_RAX]);
        } else {
          // Writing EAX and EDX clears bits 63:32 of RAX and RDX.
          regs[REG_RAX] = static_cast<greg_t>(found->second & 0xFFFFFFFF);
          regs[REG_RDX] = static_cast<greg_t>(found->second >> 32);
        }
        event.value = found->second;
        break;
      }
      case 0x31:
        event.op = CpuOp::Rdtsc;
        event.value = cpu.timeStamp;
        cpu.timeStamp += cpu.timeStampStep;
        regs[REG_RAX] = static_cast<greg_t>(event.value & 0xFFFFFFFF);
        regs[REG_RDX] = static_cast<greg_t>(event.value >> 32);
        break;
      case 0x20:
      case 0x22: {
        // MOV from/to CRn: ModR/M reg is the control register (REX.R
        // extends it), r/m the general register (REX.B); mod is ignored.
        if (at + 2 >= count) {
          return false;
        }
        const uint8_t modrm = bytes[at + 2];
        const unsigned control = ((modrm >> 3) & 7) | ((rex & 0x4) << 1);
        const unsigned gpr = (modrm & 7) | ((rex & 0x1) << 3);
        length = at + 3;
        if (control != 0) {
          return false;
        }
        if (opcode == 0x20) {
          event.op = CpuOp::ReadCr0;
          regs[kGpr[gpr]] = static_cast<greg_t>(cpu.cr0);
          event.value = cpu.cr0;
        } else {
          event.op = CpuOp::WriteCr0;
          event.value = static_cast<uint64_t>(regs[kGpr[gpr]]);
          // Hardware refuses reserved bits 63:32 and NW without CD.
          if ((event.value & CR0_RESERVED_HIGH) != 0 || (event.value & (CR0_CD | CR0_NW)) == CR0_NW) {
            fault.kind = FaultKind::GeneralProtection;
            fault.address = event.value;
            return false;
          }
          cpu.cr0 = event.value;
        }
        break;
      }
      default:
        return false;
    }
  } else {
    return false;
  }
  cpu.log.push_back(event);  // within the capacity run() reserved: no allocation
  regs[REG_RIP] += static_cast<greg_t>(length);
  return true;
}

void OnSignal(int signal, siginfo_t *info, void *context) {
  RunState *run = gRunState;
  greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  if (signal == SIGTRAP && run != nullptr && run->stepping && run->running == 0) {
    regs[REG_EFL] &= ~static_cast<greg_t>(RFLAGS_TF);  // body has returned: stop stepping
    return;
  }
  if (run == nullptr || run->running == 0) {
    if (signal != SIGALRM) {
      // Not raised by the code under test: let it take the process down.
      (void)::signal(signal, SIG_DFL);
    }
    return;
  }
  Fault &fault = run->fault;
  fault.signal = signal;
  fault.code = info->si_code;
  fault.rip = static_cast<uint64_t>(regs[REG_RIP]);
  fault.byteCount = ReadBytes(*run, fault.rip, fault.bytes, sizeof fault.bytes);
  if (signal == SIGSEGV && info->si_code == SI_KERNEL) {
    if (Emulate(*run, regs) && (!run->stepping || EmulateStepped(*run, regs))) {
      return;
    }
  } else if (signal == SIGTRAP && info->si_code == TRAP_TRACE && run->stepping) {
    if (++run->steps > run->stepLimit) {
      fault.kind = FaultKind::StepsSpent;
    } else if (EmulateStepped(*run, regs)) {
      return;
    }
  } else if (signal == SIGALRM) {
    fault.kind = FaultKind::ProcessorTimeSpent;
  } else {
    const bool badAccess = signal == SIGSEGV && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR);
    fault.kind = badAccess ? FaultKind::BadAccess : FaultKind::OtherSignal;
    fault.address = reinterpret_cast<uint64_t>(info->si_addr);
  }
  run->running = 0;
  // What runs from here on (a sanitizer's longjmp hook reading the clock, for
  // one) is not the code under test: give it the real time stamp counter.
  prctl(PR_SET_TSC, PR_TSC_ENABLE);
  siglongjmp(run->exit, 1);
}

const char *OpName(CpuOp op) { return op == CpuOp::Wrmsr ? "WRMSR" : "RDMSR"; }

std::string Describe(const Fault &fault, const VirtualCpu::RunLimit &limit) {
  std::ostringstream out;
  out << std::hex;
  switch (fault.kind) {
    case FaultKind::Unemulated:
      out << "general-protection fault on an instruction the virtual processor does not emulate";
      break;
    case FaultKind::NoSuchMsr:
      out << OpName(fault.op) << " of MSR 0x" << fault.msr << ", which this processor does not have";
      break;
    case FaultKind::NoSuchCpuidLeaf:
      out << "CPUID leaf 0x" << fault.msr << ", which this processor's description does not have";
      break;
    case FaultKind::GeneralProtection:
      out << "MOV to CR0 of 0x" << fault.address << ", which raises #GP on hardware";
      break;
    case FaultKind::LogFull:
      out << "more than " << std::dec << VirtualCpu::kLogCapacity << std::hex << " emulated instructions in one run";
      break;
    case FaultKind::BadAccess:
      out << "bad memory access (" << (fault.code == SEGV_MAPERR ? "SEGV_MAPERR" : "SEGV_ACCERR") << ") at address 0x"
          << fault.address;
      break;
    case FaultKind::OtherSignal:
      out << "signal " << std::dec << fault.signal << " (" << strsignal(fault.signal) << "), si_code " << fault.code
          << std::hex << ", address 0x" << fault.address;
      break;
    case FaultKind::ProcessorTimeSpent:
      out << "still running after " << std::dec << limit.processorTime.count() << " ms of processor time" << std::hex;
      break;
    case FaultKind::StepsSpent:
      out << "still running after " << std::dec << limit.steps << " steps" << std::hex;
      break;
  }
  out << "; RIP 0x" << fault.rip << ", bytes:";
  if (fault.byteCount == 0) {
    out << " (unreadable)";
  }
  for (size_t i = 0; i < fault.byteCount; i++) {
    out << ' ' << std::setw(2) << std::setfill('0') << static_cast<unsigned>(fault.bytes[i]);
  }
  return out.str();
}

}  // namespace

::testing::AssertionResult VirtualCpu::run(const std::function<void()> &body, RunLimit limit) {
  if (gRunState != nullptr) {
    return ::testing::AssertionFailure() << "a virtual processor is already running";
  }
  RunState state;
  state.cpu = this;
  log.reserve(log.size() + kLogCapacity);
  if (pipe2(state.probe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return ::testing::AssertionFailure() << "pipe2: " << strerror(errno);
  }

  // The handler runs on a stack of its own, so a body that wrecked RSP still
  // reports. Sized for sanitizer builds.
  static char altStack[256 * 1024];
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  stack_t oldStack{};
  sigaltstack(&stack, &oldStack);

  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigset_t ours;
  sigemptyset(&ours);
  for (const int signal : kSignals) {
    sigaddset(&action.sa_mask, signal);
    sigaddset(&ours, signal);
  }
  struct sigaction oldActions[kSignalCount];
  gRunState = &state;
  for (size_t i = 0; i < kSignalCount; i++) {
    sigaction(kSignals[i], &action, &oldActions[i]);
  }
  sigset_t oldMask;
  pthread_sigmask(SIG_UNBLOCK, &ours, &oldMask);

  // A hang becomes a failure once body has done limit's work: counted in
  // steps when stepping, else in this thread's processor time (SIGALRM),
  // which time spent waiting for a processor on a loaded machine does not add to.
  state.stepping = describeCpu;
  state.stepLimit = limit.steps;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event.sigev_notify_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  timer_t timer{};
  const bool timed = state.stepping || timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) == 0;
  if (timed && !state.stepping) {
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(limit.processorTime.count() / 1000);
    expiry.it_value.tv_nsec = static_cast<long>(limit.processorTime.count() % 1000) * 1000000;
    timer_settime(timer, 0, &expiry, nullptr);
  }

  int oldTsc = PR_TSC_ENABLE;
  prctl(PR_GET_TSC, &oldTsc);
  prctl(PR_SET_TSC, PR_TSC_SIGSEGV);

  bool finished = false;
  if (sigsetjmp(state.exit, 1) == 0) {
    state.running = 1;
    if (state.stepping) {
      // Sets TF clear of the red zone; the first trap follows the LEA.
      __asm__ __volatile__("lea -128(%%rsp), %%rsp\n\tpushfq\n\torq %0, (%%rsp)\n\tpopfq\n\tlea 128(%%rsp), %%rsp"
                           :
                           : "i"(RFLAGS_TF)
                           : "memory", "cc");
    }
    body();
    state.running = 0;
    finished = true;
  }

  prctl(PR_SET_TSC, oldTsc);
  if (timed && !state.stepping) {
    timer_delete(timer);
  }
  for (size_t i = 0; i < kSignalCount; i++) {
    sigaction(kSignals[i], &oldActions[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaltstack(&oldStack, nullptr);
  gRunState = nullptr;
  close(state.probe[0]);
  close(state.probe[1]);
  steps = state.steps;

  if (!timed) {
    return ::testing::AssertionFailure() << "timer_create: no bound on the run's time";
  }
  if (!finished) {
    return ::testing::AssertionFailure() << Describe(state.fault, limit);
  }
  return ::testing::AssertionSuccess();
}

std::string VirtualCpu::Unsupported() {
  static const std::string reason = [] {
    VirtualCpu probe;
    const ::testing::AssertionResult result = probe.run([] {
      __asm__ __volatile__("wbinvd" : : : "memory");
      uint32_t low;
      uint32_t high;
      __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
    });
    const std::string prefix = "this host does not trap privileged instructions into the virtual processor: ";
    if (!result) {
      return prefix + result.message();
    }
    if (probe.log.size() != 2 || probe.log[0].op != CpuOp::Wbinvd || probe.log[1].op != CpuOp::Rdtsc) {
      return prefix + "WBINVD or RDTSC ran without faulting";
    }
    return std::string();
  }();
  return reason;
}
