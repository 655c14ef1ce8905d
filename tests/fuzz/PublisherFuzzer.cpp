// Fuzzes the publisher's map from firmware data as the PEIM builds it: a HOB
// list (well formed or not, bounded by its handoff HOB), the firmware's own
// MTRRs and a board map, then the plan with the scratch the publisher asks
// for, at the end of an allocation. A list that does not read adds nothing.
// Otherwise no page that a descriptor calls MMIO or uncached reserved
// memory, nor one the firmware had UC and no descriptor wholly calls system
// memory, is WB, WT or WP in the map or in the record; the walk accounts for
// every resource descriptor; the scratch asked for is enough.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "publisher/BoardMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "tests/fuzz/ByteReader.h"
#include "tests/fuzz/PublisherFuzzInput.h"

namespace {

using namespace publisher_fuzz;

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kOneMiB = 0x100000;

// Aborting instead of returning is what makes a broken rule count as a crash, so libFuzzer keeps
// the input that caused it.
[[noreturn]] void Fail(const std::string &what) {
  (void)std::fprintf(stderr, "publisher fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string &what) {
  if (!ok) {
    Fail(what);
  }
}

std::string Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so snprintf never cuts a
  // value short.
  char text[24];
  (void)std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

struct Descriptor {
  uint32_t type;
  uint8_t attributes;
  uint64_t start;
  uint64_t length;
};

// The handoff HOB inside list holds an absolute address into list's own buffer. Moving an Inputs
// keeps that buffer, but a copy's EfiEndOfHobList would still point into the original.
struct Inputs {
  uint32_t width;
  uint8_t flags;
  FirmwareMtrrs firmware{};
  int16_t endDelta = 0;
  std::vector<uint8_t> board;
  std::vector<uint64_t> list;  // the HOB list, 8-byte aligned
  // Only the descriptors written with a full body are kept here. Raw HOBs of the same type are
  // counted in resourceHobs but take no part in the page checks.
  std::vector<Descriptor> descriptors;
  size_t resourceHobs = 0;  // HOBs of the resource descriptor type, raw ones too
};

// Stores the low width bytes of value, least significant first, as HOB fields are laid out: 0x1234
// with width 2 becomes 34 12. It does not grow bytes, so callers resize first.
void Put(std::vector<uint8_t> &bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; i++) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

Inputs Read(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  Inputs inputs;
  // Gives 32 to 52: a byte of 20 gives 52, and 21 wraps round to 32.
  inputs.width = 32 + in.u8() % 21u;
  inputs.flags = in.u8();
  const uint8_t defType = in.u8();
  // The input's enable bit is translated to the register's own, while the three type bits pass
  // through unfiltered, reserved encodings included. For example, 0x86 gives an enabled default of
  // type 6, write-back.
  inputs.firmware.DefType = (defType & kEnabled ? MTRR_DEF_TYPE_ENABLE : 0) | (defType & 7) |
                            (inputs.flags & kFixed ? MTRR_DEF_TYPE_FIXED_ENABLE : 0);
  inputs.firmware.Vcnt = in.u8() % 21u;
  for (uint32_t i = 0; i < inputs.firmware.Vcnt; i++) {
    inputs.firmware.PhysBase[i] = in.u64();
    inputs.firmware.PhysMask[i] = in.u64();
  }
  if (inputs.flags & kEndDelta) {
    inputs.endDelta = static_cast<int16_t>(in.u16());
  }
  if (inputs.flags & kBoard) {
    const uint16_t boardSize = in.u16();
    // The size is only an upper bound: a board map cut off by the end of the input is kept as
    // short as it is.
    for (uint16_t i = 0; i < boardSize && !in.empty(); i++) {
      inputs.board.push_back(in.u8());
    }
  }
  std::vector<uint8_t> bytes(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  Put(bytes, 0, EFI_HOB_TYPE_HANDOFF, 2);
  Put(bytes, 2, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 2);
  // The cap is tested before a HOB is added, so the last one may carry the list past it, by up to
  // nearly 64 KiB for a raw HOB.
  while (!in.empty() && bytes.size() < kMaxListBytes) {
    const uint8_t kind = in.u8();
    const size_t at = bytes.size();
    if ((kind & kRawHob) == 0) {
      // Braces matter here: they evaluate the reads left to right, so attribute, start and length
      // come from the input in that order. Function arguments would give no such promise.
      const Descriptor d{kind % 8u, in.u8(), in.u64(), in.u64()};
      bytes.resize(at + sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
      Put(bytes, at, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 2);
      Put(bytes, at + 2, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 2);
      Put(bytes, at + offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType), d.type, 4);
      Put(bytes, at + offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute),
          d.attributes & kWriteBackCacheable ? EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE : 0, 4);
      Put(bytes, at + offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart), d.start, 8);
      Put(bytes, at + offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength), d.length, 8);
      inputs.descriptors.push_back(d);
      inputs.resourceHobs++;
    } else {
      const uint16_t type = in.u16();
      const uint16_t length = in.u16();
      // The step is at least a header, so the two Put calls below stay in bounds and the loop
      // moves on. HobLength itself is written as given: a length of 3 takes 8 bytes but still says
      // 3.
      const size_t step = length < sizeof(EFI_HOB_GENERIC_HEADER) ? sizeof(EFI_HOB_GENERIC_HEADER) : length;
      bytes.resize(at + step);
      Put(bytes, at, type, 2);
      Put(bytes, at + 2, length, 2);
      inputs.resourceHobs += type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
      if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        break;
      }
    }
  }
  const size_t end = bytes.size();
  bytes.resize(end + sizeof(EFI_HOB_GENERIC_HEADER) + 8);  // the end HOB, and room past it
  Put(bytes, end, EFI_HOB_TYPE_END_OF_HOB_LIST, 2);
  Put(bytes, end + 2, sizeof(EFI_HOB_GENERIC_HEADER), 2);
  // Rounds up to whole 64-bit words, since raw HOBs can leave an odd size: 85 bytes need 11 words.
  inputs.list.resize((bytes.size() + 7) / 8);
  std::memcpy(inputs.list.data(), bytes.data(), bytes.size());
  auto *handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(inputs.list.data());
  // Set only after the copy, because the address must be that of the final buffer. The delta is
  // signed: -1 places the end 8 bytes before the closing end HOB, 1 just after it.
  handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(inputs.list.data()) + end + 8 * int64_t{inputs.endDelta};
  return inputs;
}

bool Cached(uint8_t type) {
  return type == MTRR_CACHE_WRITE_BACK || type == MTRR_CACHE_WRITE_THROUGH || type == MTRR_CACHE_WRITE_PROTECTED;
}

// The record's type at address, as the processor combines its ranges.
uint8_t RecordType(const VARIABLE_MTRR_SETTINGS &settings, uint32_t count, uint32_t width, uint8_t defaultType,
                   uint64_t address) {
  // Keeps the address bits below the width and drops the valid bit, so the comparison below looks
  // at nothing else. A mask left with no bits matches every address.
  const uint64_t bits = ((uint64_t{1} << width) - 1) & MTRR_PHYS_ADDRESS_MASK;
  bool any = false;
  bool through = false;
  uint8_t type = defaultType;
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t mask = settings.PhysMask[i] & bits;
    if ((settings.PhysMask[i] & MTRR_PHYSMASK_VALID) == 0 || ((address ^ settings.PhysBase[i]) & mask) != 0) {
      continue;
    }
    const uint8_t rangeType = static_cast<uint8_t>(settings.PhysBase[i] & MTRR_PHYSBASE_TYPE_MASK);
    // UC wins over any other matching range, whatever their order, so nothing later needs to be
    // looked at.
    if (rangeType == MTRR_CACHE_UNCACHEABLE) {
      return MTRR_CACHE_UNCACHEABLE;
    }
    through = through || rangeType == MTRR_CACHE_WRITE_THROUGH;
    // The first match replaces the default type. Differing types become WT, which is right for WB
    // with WT. Overlaps the architecture leaves undefined, such as WB with WC, also count as WT,
    // so they fail a Cached check instead of slipping through.
    type = any && type != rangeType ? MTRR_CACHE_WRITE_THROUGH : rangeType;
    any = true;
  }
  return through ? MTRR_CACHE_WRITE_THROUGH : type;
}

// The firmware had address UC, for MTRRs whose valid masks are all contiguous.
bool FirmwareUncached(const FirmwareMtrrs &firmware, uint32_t width, uint64_t address) {
  // With the enable bit clear the processor treats all memory as UC, whatever the ranges say.
  if ((firmware.DefType & MTRR_DEF_TYPE_ENABLE) == 0) {
    return true;
  }
  const uint64_t bits = ((uint64_t{1} << width) - 1) & MTRR_PHYS_ADDRESS_MASK;
  bool covered = false;
  for (uint32_t i = 0; i < firmware.Vcnt; i++) {
    const uint64_t mask = firmware.PhysMask[i] & bits;
    if ((firmware.PhysMask[i] & MTRR_PHYSMASK_VALID) == 0 || ((address ^ firmware.PhysBase[i]) & mask) != 0) {
      continue;
    }
    if ((firmware.PhysBase[i] & MTRR_PHYSBASE_TYPE_MASK) == MTRR_CACHE_UNCACHEABLE) {
      return true;
    }
    covered = true;
  }
  // The default type applies only where no valid range matched. Fixed ranges are not consulted,
  // even below 1 MiB.
  return !covered && (firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK) == MTRR_CACHE_UNCACHEABLE;
}

bool ContiguousMasks(const FirmwareMtrrs &firmware, uint32_t width) {
  const uint64_t bits = ((uint64_t{1} << width) - 1) & MTRR_PHYS_ADDRESS_MASK;
  for (uint32_t i = 0; i < firmware.Vcnt; i++) {
    const uint64_t mask = firmware.PhysMask[i] & bits;
    // Isolates the lowest set bit; a contiguous mask has every address bit from there up. At width
    // 36, 0xFC0000000 passes, but 0xF40000000 has the same lowest bit, 0x40000000, and lacks bit
    // 31, so it fails. Invalid pairs and zero masks are accepted.
    const uint64_t low = mask & (~mask + 1);
    if ((firmware.PhysMask[i] & MTRR_PHYSMASK_VALID) != 0 && mask != 0 && mask != (bits & ~(low - 1))) {
      return false;
    }
  }
  return true;
}

bool Describes(const Descriptor &d, uint64_t limit) {
  // The middle test rejects a range whose end wraps past 64 bits. A range that starts below the
  // limit but runs beyond it still counts, so users of its end must clip it.
  return d.length != 0 && d.start + d.length > d.start && d.start < limit;
}

// The page at address is wholly inside the system memory descriptors' union.
bool WhollySystemMemory(const std::vector<Descriptor> &descriptors, uint64_t limit, uint64_t page) {
  // Everything from page up to covered is known to be system memory. Descriptors come in any
  // order, so passes repeat until one adds nothing: for page 0x1000, with 0x1800-0x1FFF listed
  // before 0x0-0x17FF, the first pass reaches 0x1800 and the second 0x2000. Each gain raises
  // covered, so the loop ends.
  uint64_t covered = page;
  for (bool grew = true; grew && covered < page + kPage;) {
    grew = false;
    for (const Descriptor &d : descriptors) {
      if (d.type == EFI_RESOURCE_SYSTEM_MEMORY && Describes(d, limit) && d.start <= covered &&
          d.start + d.length > covered) {
        covered = d.start + d.length;
        grew = true;
      }
    }
  }
  return covered >= page + kPage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Inputs in = Read(data, size);
  // Static, so it outlives each run and must be initialised before anything is added or read.
  static BootMemoryMap map;
  InitializeBootMemoryMap(&map, in.width);
  const uint64_t limit = map.AddressLimit;
  AddLowMmioHole(&map);
  const BootMapHobWalk walk = AddResourceDescriptors(&map, in.list.data());
  if (walk.Fault != BootMapHobListRead) {
    // The one region allowed is the low MMIO hole added before the walk.
    Check(map.Count == 1 && map.Dropped == 0, "a list that does not read added regions");
    Check(BootMapHobListFaultText(walk.Fault)[0] != '\0', "a fault without its sentence");
    return 0;
  }
  Check(walk.Taken + walk.Skipped == in.resourceHobs, "the walk counts " + std::to_string(walk.Taken + walk.Skipped) +
                                                          " descriptors of " + std::to_string(in.resourceHobs));
  if (in.flags & kBoard) {
    const UINTN before = map.Count;
    if (AddBoardMap(&map, in.board.data(), in.board.size()) != EFI_SUCCESS) {
      Check(map.Count == before, "a board map that does not read added regions");
      return 0;
    }
  }
  (void)KeepFirmwareUncached(&map, in.firmware);
  const auto defaultType = static_cast<uint8_t>(in.firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK);

  // The pages the rules keep uncached: each MMIO or uncached reserved
  // descriptor's first and last, each valid UC range's first and last.
  std::vector<uint64_t> uncached;
  for (const Descriptor &d : in.descriptors) {
    const bool uc = d.type == EFI_RESOURCE_MEMORY_MAPPED_IO ||
                    (d.type == EFI_RESOURCE_MEMORY_RESERVED && (d.attributes & kWriteBackCacheable) == 0);
    if (uc && Describes(d, limit)) {
      uncached.push_back(d.start & ~(kPage - 1));
      // The end is exclusive, hence the -1 before rounding down: start 0xFED00400 with length
      // 0x1000 gives pages 0xFED00000 and 0xFED01000.
      uncached.push_back((std::min(d.start + d.length, limit) - 1) & ~(kPage - 1));
    }
  }
  // A mask with gaps matches scattered blocks, for which the first and last page worked out below
  // would not describe one range.
  if (ContiguousMasks(in.firmware, in.width)) {
    std::vector<uint64_t> points{0, limit - kPage};
    for (uint32_t i = 0; i < in.firmware.Vcnt; i++) {
      const uint64_t bits = (limit - 1) & MTRR_PHYS_ADDRESS_MASK;
      const uint64_t mask = in.firmware.PhysMask[i] & bits;
      const uint64_t start = in.firmware.PhysBase[i] & mask;
      points.push_back(start);
      // Filling the bits the mask ignores gives the range's last page: at width 36, base
      // 0xC0000000 with mask 0xFC0000000 ends at page 0xFFFFF000. Invalid and cached ranges add
      // points too; FirmwareUncached sorts them out below.
      points.push_back((start | (bits & ~mask)) & ~(kPage - 1));
    }
    for (const Descriptor &d : in.descriptors) {
      if (Describes(d, limit)) {
        points.push_back(d.start & ~(kPage - 1));
      }
    }
    for (const uint64_t page : points) {
      if (page < limit && FirmwareUncached(in.firmware, in.width, page) &&
          !WhollySystemMemory(in.descriptors, limit, page)) {
        uncached.push_back(page);
      }
    }
  }
  if (map.Dropped != 0) {
    return 0;  // the PEIM publishes nothing from an incomplete map
  }
  // Runs before LeaveFixedRangesToThemselves is given the map, so pages below 1 MiB are held to
  // the rule here even when the record is later excused for them.
  for (const uint64_t page : uncached) {
    Check(!Cached(BootMapType(map, defaultType, page)), "the map caches the page at " + Hex(page));
  }
  if (in.flags & kFixed) {
    LeaveFixedRangesToThemselves(&map, defaultType);
  }

  const uint32_t vcnt = in.firmware.Vcnt;
  // Asked for only once the map is final, because the size is worked out from the map that
  // PlanBootMap will get.
  const uintptr_t scratchSize = BootMapScratchSize(map, vcnt);
  Check(scratchSize > 0, "no scratch size for a map of " + std::to_string(map.Count) + " regions");
  // Allocated at exactly the size asked for, so AddressSanitizer can report a write even one byte
  // past it.
  std::unique_ptr<uint8_t[]> block(new uint8_t[scratchSize]);
  PublisherPlan plan;
  const uintptr_t status = PlanBootMap(map, defaultType, vcnt, block.get(), scratchSize, &plan);
  Check(status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL, "the scratch asked for is too small");
  // Any other refusal is a legitimate outcome, and leaves no record to check.
  if (status != VARIABLE_MTRR_PLAN_SUCCESS) {
    return 0;
  }
  for (const uint64_t page : uncached) {
    if ((in.flags & kFixed) && page < kOneMiB) {
      continue;  // the fixed ranges decide there
    }
    Check(!Cached(RecordType(plan.Settings, plan.RangeCount, in.width, defaultType, page)),
          "the record caches the page at " + Hex(page));
  }
  return 0;
}
