// The publisher PEIM's x86-64 image (its emulated-test build: 4 KiB sections,
// no port output), loaded as firmware loads it and entered on the virtual
// processor with PEI services of the test's own: it reads the MTRRs and
// publishes the planned record through CreateHob, writes no MSR, and on any
// failure publishes nothing and still returns EFI_SUCCESS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"
#include "firmware/PeiServices.h"
#include "harness/emulator/PeImage.h"
#include "harness/emulator/VirtualCpu.h"
#include "publisher/BoardMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "tests/support/HobListBuilder.h"

namespace {

using PeimEntry = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

constexpr UINT64 kGiB = 1ULL << 30;
auto *const kFileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(0x5EED);
constexpr UINTN kPoolPages = 64;
constexpr EFI_PHYSICAL_ADDRESS kFromThePool = 1;

// What the PEI services give the PEIM and what it asks of them.
struct FakePei {
  EFI_PEI_SERVICES table{};
  const EFI_PEI_SERVICES *services = &table;
  alignas(8) UINT8 hobs[32 * 1024]{};
  alignas(8) UINT8 created[1024]{};
  std::vector<UINT8> section;  // a RAW section, header first; empty for none
  alignas(4096) UINT8 pages[kPoolPages * 4096]{};
  UINTN pagesUsed = 0;
  int failAllocation = -1;                    // the allocation (from 0) refused, -1 for none
  EFI_PHYSICAL_ADDRESS given = kFromThePool;  // or an address given in place of the pool's
  std::vector<UINTN> allocations;             // the page counts asked
  EFI_STATUS createStatus = EFI_SUCCESS;
  int creates = 0;
  UINT16 createdType = 0;
  UINT16 createdLength = 0;
};
FakePei *gPei = nullptr;

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **, VOID **list) {
  *list = gPei->hobs;
  return EFI_SUCCESS;
}

// Pages from the pool, one allocation after the other.
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, UINT32 type, UINTN count, EFI_PHYSICAL_ADDRESS *memory) {
  const int index = static_cast<int>(gPei->allocations.size());
  gPei->allocations.push_back(count);
  if (index == gPei->failAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (type != EfiBootServicesData || count > kPoolPages - gPei->pagesUsed) {
    return EFI_OUT_OF_RESOURCES;
  }
  *memory =
      gPei->given != kFromThePool ? gPei->given : reinterpret_cast<uintptr_t>(gPei->pages + gPei->pagesUsed * 4096);
  gPei->pagesUsed += count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **, UINT16 type, UINT16 length, VOID **hob) {
  gPei->creates++;
  if (gPei->createStatus != EFI_SUCCESS || length > sizeof(gPei->created)) {
    return gPei->createStatus != EFI_SUCCESS ? gPei->createStatus : EFI_OUT_OF_RESOURCES;
  }
  gPei->createdType = type;
  gPei->createdLength = length;
  auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(gPei->created);
  header->HobType = type;
  header->HobLength = length;
  *hob = header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindSectionData(const EFI_PEI_SERVICES **, EFI_SECTION_TYPE type, EFI_PEI_FILE_HANDLE file,
                                  VOID **data) {
  if (type != EFI_SECTION_RAW || file != kFileHandle || gPei->section.empty()) {
    return EFI_NOT_FOUND;
  }
  *data = gPei->section.data() + sizeof(EFI_COMMON_SECTION_HEADER);
  return EFI_SUCCESS;
}

// A RAW section holding a board map of windows for 40 bits, its header's
// size short by `shortBy` bytes, leaving `reserve` ranges free: by default
// one window, [32G, 64G) UC, within any width the processor may have (36
// bits and up), and no range left free.
std::vector<UINT8> BoardSection(std::vector<VARIABLE_MTRR_BOARD_REGION> windows = {{32 * kGiB, 32 * kGiB,
                                                                                    MTRR_CACHE_UNCACHEABLE, 0}},
                                UINT32 shortBy = 0, UINT32 reserve = 0) {
  const VARIABLE_MTRR_BOARD_MAP_HEADER header{
      VARIABLE_MTRR_BOARD_MAP_SIGNATURE, static_cast<UINT32>(windows.size()), 40, BoardMapWidthBit(40), reserve, 0};
  std::vector<UINT8> section(sizeof(EFI_COMMON_SECTION_HEADER) + sizeof header +
                             windows.size() * sizeof(VARIABLE_MTRR_BOARD_REGION));
  const auto size = static_cast<UINT32>(section.size()) - shortBy;
  section[0] = static_cast<UINT8>(size);
  section[1] = static_cast<UINT8>(size >> 8);
  section[2] = static_cast<UINT8>(size >> 16);
  section[3] = EFI_SECTION_RAW;
  std::memcpy(section.data() + 4, &header, sizeof header);
  std::memcpy(section.data() + 4 + sizeof header, windows.data(), windows.size() * sizeof(windows[0]));
  return section;
}

// Ten 1 GiB WC windows from 16G: a section of 260 bytes, its size's second byte 1.
std::vector<UINT8> LargeBoardSection() {
  std::vector<VARIABLE_MTRR_BOARD_REGION> windows;
  for (UINT64 i = 0; i < 10; i++) {
    windows.push_back({(16 + i) * kGiB, kGiB, MTRR_CACHE_WRITE_COMBINING, 0});
  }
  return BoardSection(windows);
}

// Seven WT pages apart beside the [2G, 4G) hole: a map that needs eight
// ranges exactly, leaving `reserve` of them free.
std::vector<UINT8> EightRangeBoardSection(UINT32 reserve) {
  std::vector<VARIABLE_MTRR_BOARD_REGION> pages;
  for (UINT64 page = 0; page < 7; page++) {
    pages.push_back({8 * kGiB + page * 0x10000, 0x1000, MTRR_CACHE_WRITE_THROUGH, 0});
  }
  return BoardSection(pages, 0, reserve);
}

// The ranges a RAW section's board map leaves free; without one the default.
UINT32 ReserveOf(const std::vector<UINT8> &section) {
  if (section.size() < sizeof(EFI_COMMON_SECTION_HEADER) + sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER)) {
    return VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES;
  }
  VARIABLE_MTRR_BOARD_MAP_HEADER header{};
  std::memcpy(&header, section.data() + sizeof(EFI_COMMON_SECTION_HEADER), sizeof header);
  return header.ReserveRanges;
}

enum class List {
  kRam,             // the handoff HOB, RAM [0, 2G)
  kRamFrom1M,       // RAM [1M, 2G): below 1M undescribed
  kCutShort,        // a HOB of length 0 before the RAM descriptor
  kZeroLengthRam,   // an MMIO window [3G, 4G) with a zero-length RAM descriptor at 0xC0001234 in it, RAM [0, 2G)
  kTooManyRegions,  // one descriptor more than the map holds
};

VOID BuildList(List list, HobListBuilder *hobs) {
  hobs->addHandoff();
  UINTN cut = 0;
  constexpr UINT32 kWriteBack = EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
  switch (list) {
    case List::kRam:
      hobs->addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0, 2 * kGiB);
      break;
    case List::kRamFrom1M:
      hobs->addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0x100000, 2 * kGiB - 0x100000);
      break;
    case List::kCutShort:
      cut = hobs->size();
      hobs->addHob(EFI_HOB_TYPE_CPU, 16).addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0, 2 * kGiB);
      break;
    case List::kZeroLengthRam:
      hobs->addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, 0, 3 * kGiB, kGiB)
          .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0xC0001234, 0)
          .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0, 2 * kGiB);
      break;
    case List::kTooManyRegions:
      hobs->addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBack, 0, 2 * kGiB);
      for (UINTN i = 0; i < kMaxBootMapDescriptors; i++) {
        hobs->addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, 0, 0xC0000000 + i * 0x2000, 0x1000);
      }
      break;
  }
  hobs->addEnd();
  if (cut != 0) {
    const_cast<EFI_HOB_GENERIC_HEADER *>(hobs->at(cut))->HobLength = 0;
  }
}

struct Range {
  UINT64 base;
  UINT64 size;
  UINT8 type = MTRR_CACHE_UNCACHEABLE;
};

constexpr UINT64 kOvmfDefType = MTRR_DEF_TYPE_ENABLE | MTRR_DEF_TYPE_FIXED_ENABLE | MTRR_CACHE_WRITE_BACK;

struct PeimCase {
  const char *name;
  List list = List::kRam;
  std::vector<UINT8> board = BoardSection();  // the RAW section; empty for none
  bool published = true;
  std::vector<Range> ranges = {{2 * kGiB, 2 * kGiB}, {32 * kGiB, 32 * kGiB}};  // the record's
  int validRanges = -1;  // at least 0: only how many ranges the record holds is checked
  UINT32 physBits = 40;  // CPUID 0x80000008's width; 0: the processor has no such leaf (36 bits)
  UINT32 maxExtendedLeaf = 0x80000008;
  UINT64 mtrrcap = 0x508;
  UINT64 defType = kOvmfDefType;
  bool signature = true;  // the services table's signature right
  int failAllocation = -1;
  EFI_PHYSICAL_ADDRESS given = kFromThePool;
  EFI_STATUS createStatus = EFI_SUCCESS;
  // CPUID from the fields above, single-stepping the PEIM; else the host's
  // CPUID, unstepped, for a case that publishes nothing anyway.
  bool described = true;
};

// By name in the test's output, not as bytes.
void PrintTo(const PeimCase &c, std::ostream *out) { *out << c.name; }

class Peim : public ::testing::TestWithParam<PeimCase> {};

TEST_P(Peim, PublishesThePlanOrNothingAndNeverFails) {
  const PeimCase &c = GetParam();
  const std::string why = VirtualCpu::Unsupported();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string error;
  const std::unique_ptr<PeImage> image = PeImage::LoadFile(VARIABLE_MTRR_PEIM_EMULATED_PATH, &error);
  ASSERT_NE(image, nullptr) << VARIABLE_MTRR_PEIM_EMULATED_PATH << ": " << error;

  const UINT32 bits = c.maxExtendedLeaf >= CPUID_ADDRESS_SIZE_LEAF ? c.physBits : 36;
  const UINT64 addressMask = ((1ULL << bits) - 1) & MTRR_PHYS_ADDRESS_MASK;
  static FakePei pei;
  pei = FakePei{};
  pei.services = &pei.table;
  gPei = &pei;
  pei.table.Hdr.Signature = c.signature ? PEI_SERVICES_SIGNATURE : PEI_SERVICES_SIGNATURE + 1;
  pei.table.GetHobList = GetHobList;
  pei.table.AllocatePages = AllocatePages;
  pei.table.CreateHob = CreateHob;
  pei.table.FfsFindSectionData = FindSectionData;
  pei.failAllocation = c.failAllocation;
  pei.given = c.given;
  pei.createStatus = c.createStatus;
  pei.section = c.board;
  HobListBuilder hobs(pei.hobs, sizeof pei.hobs);
  BuildList(c.list, &hobs);
  ASSERT_FALSE(hobs.overflowed());

  // OVMF's at PEI: WB default with the fixed ranges on, [2G, 4G) UC.
  if (!c.described) {
    CPUID_REGISTERS version{};
    CpuIdentify(CPUID_VERSION_LEAF, &version);
    if ((version.RegEdx & CPUID_VERSION_EDX_MTRR) == 0) {
      GTEST_SKIP() << "this host's CPUID reports no MTRRs: the PEIM would publish nothing";
    }
  }
  VirtualCpu cpu;
  cpu.describeCpu = c.described;
  cpu.cpuid[CPUID_VERSION_LEAF].edx = CPUID_VERSION_EDX_MTRR;
  cpu.cpuid[CPUID_MAX_EXTENDED_LEAF].eax = c.maxExtendedLeaf;
  cpu.cpuid[CPUID_ADDRESS_SIZE_LEAF].eax = 48U << 8 | c.physBits;
  cpu.msrs[MSR_IA32_MTRRCAP] = c.mtrrcap;
  cpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = c.defType;
  const UINT32 vcnt = static_cast<UINT32>(c.mtrrcap & 0xFF);
  for (UINT32 range = 0; range < vcnt; range++) {
    cpu.msrs[MsrIa32MtrrPhysBase(range)] = range == 0 ? 2 * kGiB : 0;
    cpu.msrs[MsrIa32MtrrPhysMask(range)] = range == 0 ? (~(2 * kGiB - 1) & addressMask) | MTRR_PHYSMASK_VALID : 0;
  }
  const std::map<uint32_t, uint64_t> before = cpu.msrs;
  EFI_STATUS status = 0xBAD;
  const auto entry = reinterpret_cast<PeimEntry>(image->entryPoint());
  VirtualCpu::RunLimit limit;
  limit.steps = 50'000'000;
  ASSERT_TRUE(cpu.run([&] { status = entry(kFileHandle, &pei.services); }, limit)) << ::testing::PrintToString(cpu.log);
  gPei = nullptr;

  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(cpu.msrs, before) << "the PEIM wrote an MSR";
  for (const CpuEvent &event : cpu.log) {
    EXPECT_TRUE(event.op == CpuOp::Rdmsr || event.op == CpuOp::Rdtsc) << event;
  }
  const auto reads =
      std::count_if(cpu.log.begin(), cpu.log.end(), [](const CpuEvent &e) { return e.op == CpuOp::Rdmsr; });
  // IA32_MTRRCAP, IA32_MTRR_DEF_TYPE and each range's base and mask; none without the services.
  EXPECT_EQ(reads, c.signature ? 2 + 2 * vcnt : 0);
  EXPECT_EQ(pei.creates, c.published || c.createStatus != EFI_SUCCESS ? 1 : 0);
  const UINT32 budget = vcnt - ReserveOf(c.board);
  if (c.published) {
    // The map's pages, then the scratch the planner asks for that map, no more.
    ASSERT_EQ(pei.allocations.size(), 2u);
    EXPECT_EQ(pei.allocations[0], (sizeof(BootMemoryMap) + 4095) / 4096);
    const auto *map = reinterpret_cast<const BootMemoryMap *>(pei.pages);
    EXPECT_EQ(pei.allocations[1], (BootMapScratchSize(*map, budget) + 4095) / 4096);
  }
  if (!c.published) {
    return;
  }
  EXPECT_EQ(pei.createdType, EFI_HOB_TYPE_GUID_EXTENSION);
  ASSERT_EQ(pei.createdLength, VARIABLE_MTRR_SETTINGS_HOB_LENGTH);
  const auto *hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(pei.created);
  EXPECT_TRUE(GuidsEqual(&hob->Name, &kSettingsGuid));
  VARIABLE_MTRR_SETTINGS settings{};
  std::memcpy(&settings, hob + 1, sizeof settings);
  EXPECT_EQ(settings.HeaderWord, 0u);
  if (c.validRanges >= 0) {
    int valid = 0;
    for (UINT32 slot = 0; slot < VARIABLE_MTRR_SETTINGS_SLOTS; slot++) {
      valid += (settings.PhysMask[slot] & MTRR_PHYSMASK_VALID) != 0 ? 1 : 0;
    }
    EXPECT_EQ(valid, c.validRanges);
    return;
  }
  for (UINT32 slot = 0; slot < VARIABLE_MTRR_SETTINGS_SLOTS; slot++) {
    if (slot < c.ranges.size()) {
      const Range &range = c.ranges[slot];
      EXPECT_EQ(settings.PhysBase[slot], range.base | range.type) << "slot " << slot;
      EXPECT_EQ(settings.PhysMask[slot], (~(range.size - 1) & addressMask) | MTRR_PHYSMASK_VALID) << "slot " << slot;
    } else {
      EXPECT_EQ(settings.PhysBase[slot], 0u) << "slot " << slot;
      EXPECT_EQ(settings.PhysMask[slot], 0u) << "slot " << slot;
    }
  }
}

PeimCase Case(const char *name) { return PeimCase{name}; }

template <typename Change>
PeimCase Case(const char *name, Change change) {
  PeimCase c{name};
  change(c);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Peim,
    ::testing::Values(Case("PublishesTheHoleAndTheBoardsWindow"),
                      Case("WithoutABoardMapTheHoleAlone",
                           [](PeimCase &c) {
                             c.board.clear();
                             c.ranges = {{2 * kGiB, 2 * kGiB}};
                           }),
                      // Leaf 0x80000008 is there when the highest extended leaf is exactly it.
                      Case("TheWidthFromLeaf0x80000008AtTheTop", [](PeimCase &c) { c.physBits = 39; }),
                      Case("WithoutLeaf0x80000008ThirtySixBits",
                           [](PeimCase &c) {
                             c.maxExtendedLeaf = 0x80000007;
                             c.ranges = {{2 * kGiB, 2 * kGiB}, {32 * kGiB, 32 * kGiB}};
                           }),
                      // Below 1M undescribed: the fixed ranges decide it only when they are on.
                      Case("FixedRangesOnLeaveBelow1MToThem", [](PeimCase &c) { c.list = List::kRamFrom1M; }),
                      Case("FixedRangesOffPlanBelow1M",
                           [](PeimCase &c) {
                             c.list = List::kRamFrom1M;
                             c.defType = MTRR_DEF_TYPE_ENABLE | MTRR_CACHE_WRITE_BACK;
                             c.ranges = {{0, 0x100000}, {2 * kGiB, 2 * kGiB}, {32 * kGiB, 32 * kGiB}};
                           }),
                      Case("NoFixedRangesInMtrrcapPlanBelow1M",
                           [](PeimCase &c) {
                             c.list = List::kRamFrom1M;
                             c.mtrrcap = 0x408;
                             c.ranges = {{0, 0x100000}, {2 * kGiB, 2 * kGiB}, {32 * kGiB, 32 * kGiB}};
                           }),
                      // One range: the fit makes RAM UC to cover the hole and the window in one.
                      Case("OneRangeInMtrrcapFitsOne",
                           [](PeimCase &c) {
                             c.mtrrcap = 0x501;
                             c.ranges = {{0, 64 * kGiB}};
                           }),
                      Case("ABoardSectionOf256BytesOrMore",
                           [](PeimCase &c) {
                             c.board = LargeBoardSection();
                             c.ranges = {{2 * kGiB, 2 * kGiB},
                                         {16 * kGiB, 8 * kGiB, MTRR_CACHE_WRITE_COMBINING},
                                         {24 * kGiB, 2 * kGiB, MTRR_CACHE_WRITE_COMBINING}};
                           }),
                      // The zero-length RAM descriptor at 0xC0001234 in the MMIO window adds nothing.
                      Case("AZeroLengthDescriptorInAWindowAddsNothing",
                           [](PeimCase &c) { c.list = List::kZeroLengthRam; }),
                      Case("ACutShortListPublishesNothing",
                           [](PeimCase &c) {
                             c.list = List::kCutShort;
                             c.published = false;
                           }),
                      Case("MoreDescriptorsThanTheMapHoldsPublishNothing",
                           [](PeimCase &c) {
                             c.list = List::kTooManyRegions;
                             c.published = false;
                             c.described = false;
                           }),
                      Case("ABoardSectionFourBytesShortPublishesNothing",
                           [](PeimCase &c) {
                             c.board = BoardSection({{32 * kGiB, 32 * kGiB, MTRR_CACHE_UNCACHEABLE, 0}}, 4);
                             c.published = false;
                           }),
                      Case("ABoardMapOfAnUndefinedTypePublishesNothing",
                           [](PeimCase &c) {
                             c.board = BoardSection({{32 * kGiB, 32 * kGiB, 2, 0}});
                             c.published = false;
                           }),
                      // The planner refuses a default type that is no memory type.
                      Case("APlannerRefusalPublishesNothing",
                           [](PeimCase &c) {
                             c.defType = MTRR_DEF_TYPE_ENABLE | MTRR_DEF_TYPE_FIXED_ENABLE | 2;
                             c.published = false;
                           }),
                      Case("NoPagesForTheMapPublishesNothing",
                           [](PeimCase &c) {
                             c.failAllocation = 0;
                             c.published = false;
                           }),
                      Case("NoPagesForScratchPublishesNothing",
                           [](PeimCase &c) {
                             c.failAllocation = 1;
                             c.published = false;
                           }),
                      Case("PagesAtZeroAreNoPages",
                           [](PeimCase &c) {
                             c.given = 0;
                             c.published = false;
                           }),
                      Case("PagesThatWrapAreNoPages",
                           [](PeimCase &c) {
                             c.given = ~static_cast<uintptr_t>(0) & ~0xFFFULL;
                             c.published = false;
                           }),
                      Case("CreateHobRefusedPublishesNothing",
                           [](PeimCase &c) {
                             c.createStatus = EFI_OUT_OF_RESOURCES;
                             c.published = false;
                           }),
                      // A map that needs every range: the plan leaves the board's
                      // reserve-ranges free for the firmware's window after the driver.
                      Case("AMapOfEightRangesTakesAllWithNoReserve",
                           [](PeimCase &c) {
                             c.board = EightRangeBoardSection(0);
                             c.validRanges = 8;
                           }),
                      Case("AReserveOfOneLeavesOneFree",
                           [](PeimCase &c) {
                             c.board = EightRangeBoardSection(1);
                             c.validRanges = 7;
                           }),
                      Case("AReserveOfThreeLeavesThreeFree",
                           [](PeimCase &c) {
                             c.board = EightRangeBoardSection(3);
                             c.validRanges = 5;
                           }),
                      Case("AReserveOfEveryRangePublishesNothing",
                           [](PeimCase &c) {
                             c.board = EightRangeBoardSection(8);
                             c.published = false;
                           }),
                      Case("NoPeiServicesNothingAtAll",
                           [](PeimCase &c) {
                             c.signature = false;
                             c.published = false;
                           })),
    [](const ::testing::TestParamInfo<PeimCase> &info) { return std::string(info.param.name); });

}  // namespace
