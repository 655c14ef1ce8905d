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
#include "publisher/BoardMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/linux/PeImage.h"
#include "tests/support/linux/VirtualCpu.h"

namespace {

using PeimEntry = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// Runs the PEIM once for each PeimCase against fake PEI services and compares what it published
// with the plan expected. The service functions receive no context of their own, so they reach the
// current FakePei through gPei, which must be set before the entry point runs. The test fills the
// service table, HOB list, optional board section and MSRs, enters the image, then checks the
// event log, the call counts and finally the bytes left in the created HOB.
constexpr UINT64 kGiB = 1ULL << 30;
// Only compared, in FindSectionData, and never dereferenced here.
auto *const kFileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(0x5EED);

// What the PEI services give the PEIM and what it asks of them.
struct FakePei {
  EFI_PEI_SERVICES table{};
  // The entry point takes a pointer to the table's pointer, so that pointer needs an address of
  // its own. It refers to this same object: a copied FakePei would still point at the original's
  // table.
  const EFI_PEI_SERVICES *services = &table;
  alignas(8) UINT8 hobs[1024]{};
  alignas(8) UINT8 created[1024]{};
  std::vector<UINT8> section;  // a RAW section, header first; empty for none
  alignas(4096) UINT8 pages[16 * 4096]{};
  EFI_STATUS allocateStatus = EFI_SUCCESS;
  int allocations = 0;
  EFI_STATUS createStatus = EFI_SUCCESS;
  int creates = 0;
  UINT16 createdType = 0;
  UINT16 createdLength = 0;
};
// The services use it without a null check, so it is valid only from its setting in the test until
// the run is over.
FakePei *gPei = nullptr;

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **, VOID **list) {
  *list = gPei->hobs;
  return EFI_SUCCESS;
}

// Counts the call before judging it, so refused requests are seen too. A failure set by the case
// takes precedence; otherwise a wrong memory type or more than 16 pages gives
// EFI_OUT_OF_RESOURCES. Every success hands out the same pages, so two allocations would overlap.
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, UINT32 type, UINTN count, EFI_PHYSICAL_ADDRESS *memory) {
  gPei->allocations++;
  if (gPei->allocateStatus != EFI_SUCCESS || type != EfiBootServicesData || count * 4096 > sizeof(gPei->pages)) {
    return gPei->allocateStatus != EFI_SUCCESS ? gPei->allocateStatus : EFI_OUT_OF_RESOURCES;
  }
  *memory = reinterpret_cast<uintptr_t>(gPei->pages);
  return EFI_SUCCESS;
}

// Fills in the generic header alone and leaves the rest to the caller. The buffer is reused, so a
// second HOB would overwrite the first; the count in creates would show it.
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

// A RAW section holding a board map, by default one window, [32G, 64G) UC:
// within any width the processor may have (36 bits and up).
std::vector<UINT8> BoardSection(UINT32 reserve = 1, const std::vector<VARIABLE_MTRR_BOARD_REGION> &regions = {
                                                        {32 * kGiB, 32 * kGiB, MTRR_CACHE_UNCACHEABLE, 0}}) {
  const VARIABLE_MTRR_BOARD_MAP_HEADER header{
      VARIABLE_MTRR_BOARD_MAP_SIGNATURE, static_cast<UINT32>(regions.size()), 40, BoardMapWidthBit(40), reserve, 0};
  std::vector<UINT8> section(sizeof(EFI_COMMON_SECTION_HEADER) + sizeof header +
                             regions.size() * sizeof(VARIABLE_MTRR_BOARD_REGION));
  const auto size = static_cast<UINT32>(section.size());
  section[0] = static_cast<UINT8>(size);
  section[1] = static_cast<UINT8>(size >> 8);
  section[2] = static_cast<UINT8>(size >> 16);
  section[3] = EFI_SECTION_RAW;
  std::memcpy(section.data() + 4, &header, sizeof header);
  std::memcpy(section.data() + 4 + sizeof header, regions.data(), regions.size() * sizeof(regions[0]));
  return section;
}

// The width the PEIM takes on this host (CPUID runs as it is).
UINT32 HostPhysAddressBits() {
  // The highest extended leaf is asked for first, because the address size leaf may not exist.
  // RegEax is then cleared so that, without that leaf, the maximum leaf number is not taken for a
  // width.
  CPUID_REGISTERS registers{};
  CpuIdentify(CPUID_MAX_EXTENDED_LEAF, &registers);
  const UINT32 maxLeaf = registers.RegEax;
  registers.RegEax = 0;
  if (maxLeaf >= CPUID_ADDRESS_SIZE_LEAF) {
    CpuIdentify(CPUID_ADDRESS_SIZE_LEAF, &registers);
  }
  return PhysAddressBitsFromCpuid(maxLeaf, registers.RegEax);
}

// The fields from signature to createStatus shape the run, while published and ranges say what
// must come of it. The order of ranges is the order of the record's slots.
struct PeimCase {
  const char *name;
  bool signature;  // the services table's signature right
  bool board;      // a RAW section with the board map
  EFI_STATUS allocateStatus;
  EFI_STATUS createStatus;
  bool published;
  std::vector<std::pair<UINT64, UINT64>> ranges;  // UC ranges (base, size) the record holds
};

// Why the PEIM cannot be run here ("" when it can).
std::string CannotRunPeim() {
  const std::string why = VirtualCpu::Unsupported();
  if (!why.empty()) {
    return why;
  }
  CPUID_REGISTERS version{};
  CpuIdentify(CPUID_VERSION_LEAF, &version);
  if ((version.RegEdx & CPUID_VERSION_EDX_MTRR) == 0) {
    return "this host's CPUID reports no MTRRs: the PEIM would publish nothing";
  }
  return "";
}

// Runs the PEIM on pei (its services filled in here) over 2 GiB of system
// memory and OVMF's MTRRs at PEI; false when it faulted.
// before gets the MSRs it starts with.
bool RunPeim(FakePei &pei, VirtualCpu &cpu, EFI_STATUS *status, std::map<uint32_t, uint64_t> *before,
             bool signature = true) {
  std::string error;
  const std::unique_ptr<PeImage> image = PeImage::LoadFile(VARIABLE_MTRR_PEIM_EMULATED_PATH, &error);
  EXPECT_NE(image, nullptr) << VARIABLE_MTRR_PEIM_EMULATED_PATH << ": " << error;
  if (image == nullptr) {
    return false;
  }
  const UINT64 addressMask = ((1ULL << HostPhysAddressBits()) - 1) & MTRR_PHYS_ADDRESS_MASK;
  pei.table.Hdr.Signature = signature ? PEI_SERVICES_SIGNATURE : PEI_SERVICES_SIGNATURE + 1;
  pei.table.GetHobList = GetHobList;
  pei.table.AllocatePages = AllocatePages;
  pei.table.CreateHob = CreateHob;
  pei.table.FfsFindSectionData = FindSectionData;
  HobListBuilder hobs(pei.hobs, sizeof pei.hobs);
  hobs.addHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE, 0, 2 * kGiB)
      .addEnd();
  EXPECT_FALSE(hobs.overflowed());
  // OVMF's at PEI: WB default with the fixed ranges on, [2G, 4G) UC.
  cpu.msrs[MSR_IA32_MTRRCAP] = 0x508;
  cpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = MTRR_DEF_TYPE_ENABLE | MTRR_DEF_TYPE_FIXED_ENABLE | MTRR_CACHE_WRITE_BACK;
  for (UINT32 range = 0; range < 8; range++) {
    cpu.msrs[MsrIa32MtrrPhysBase(range)] = range == 0 ? 2 * kGiB : 0;
    cpu.msrs[MsrIa32MtrrPhysMask(range)] = range == 0 ? (~(2 * kGiB - 1) & addressMask) | MTRR_PHYSMASK_VALID : 0;
  }
  *before = cpu.msrs;
  gPei = &pei;
  const auto entry = reinterpret_cast<PeimEntry>(image->entryPoint());
  const bool ran = cpu.run([&] { *status = entry(kFileHandle, &pei.services); });
  gPei = nullptr;
  return ran;
}

class Peim : public ::testing::TestWithParam<PeimCase> {};

TEST_P(Peim, PublishesThePlanOrNothingAndNeverFails) {
  const PeimCase &c = GetParam();
  const std::string why = CannotRunPeim();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const UINT32 bits = HostPhysAddressBits();
  const UINT64 addressMask = ((1ULL << bits) - 1) & MTRR_PHYS_ADDRESS_MASK;
  FakePei pei;
  pei.allocateStatus = c.allocateStatus;
  pei.createStatus = c.createStatus;
  if (c.board) {
    pei.section = BoardSection();
  }
  VirtualCpu cpu;
  std::map<uint32_t, uint64_t> before;
  EFI_STATUS status = 0xBAD;
  ASSERT_TRUE(RunPeim(pei, cpu, &status, &before, c.signature)) << ::testing::PrintToString(cpu.log);

  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(cpu.msrs, before) << "the PEIM wrote an MSR";
  for (const CpuEvent &event : cpu.log) {
    EXPECT_TRUE(event.op == CpuOp::Rdmsr || event.op == CpuOp::Rdtsc) << event;
  }
  const auto reads =
      std::count_if(cpu.log.begin(), cpu.log.end(), [](const CpuEvent &e) { return e.op == CpuOp::Rdmsr; });
  // IA32_MTRRCAP, IA32_MTRR_DEF_TYPE and the 8 ranges' base and mask; none without the services.
  EXPECT_EQ(reads, c.signature ? 18 : 0);
  EXPECT_EQ(pei.allocations, c.signature ? 1 : 0);
  EXPECT_EQ(pei.creates, c.signature && c.allocateStatus == EFI_SUCCESS ? 1 : 0);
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
  for (UINT32 slot = 0; slot < VARIABLE_MTRR_SETTINGS_SLOTS; slot++) {
    if (slot < c.ranges.size()) {
      const auto &[base, size] = c.ranges[slot];
      EXPECT_EQ(settings.PhysBase[slot], base | MTRR_CACHE_UNCACHEABLE) << "slot " << slot;
      EXPECT_EQ(settings.PhysMask[slot], (~(size - 1) & addressMask) | MTRR_PHYSMASK_VALID) << "slot " << slot;
    } else {
      EXPECT_EQ(settings.PhysBase[slot], 0u) << "slot " << slot;
      EXPECT_EQ(settings.PhysMask[slot], 0u) << "slot " << slot;
    }
  }
}

// The names become part of the test names, so they must be distinct and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Peim,
    ::testing::Values(
        PeimCase{"PublishesTheHoleAndTheBoardsWindow",
                 true,
                 true,
                 EFI_SUCCESS,
                 EFI_SUCCESS,
                 true,
                 {{2 * kGiB, 2 * kGiB}, {32 * kGiB, 32 * kGiB}}},
        PeimCase{"WithoutABoardMapTheHoleAlone", true, false, EFI_SUCCESS, EFI_SUCCESS, true, {{2 * kGiB, 2 * kGiB}}},
        PeimCase{"NoPagesForScratchPublishesNothing", true, true, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false, {}},
        PeimCase{"CreateHobRefusedPublishesNothing", true, true, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, false, {}},
        PeimCase{"NoPeiServicesNothingAtAll", false, true, EFI_SUCCESS, EFI_SUCCESS, false, {}}),
    [](const ::testing::TestParamInfo<PeimCase> &info) { return std::string(info.param.name); });

// A board's map that needs every variable range: the plan leaves its
// reserve-ranges free (the firmware's window after the driver needs one),
// fitting the rest; with none left free it takes all eight.
TEST(PeimReserve, LeavesTheBoardsReserveFree) {
  const std::string why = CannotRunPeim();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  // Seven WT pages apart, beside the [2G, 4G) hole: eight ranges exactly.
  std::vector<VARIABLE_MTRR_BOARD_REGION> pages;
  for (UINT64 page = 0; page < 7; page++) {
    pages.push_back({8 * kGiB + page * 0x10000, 0x1000, MTRR_CACHE_WRITE_THROUGH, 0});
  }
  for (const UINT32 reserve : {0u, 1u, 3u}) {
    FakePei pei;
    pei.section = BoardSection(reserve, pages);
    VirtualCpu cpu;
    std::map<uint32_t, uint64_t> before;
    EFI_STATUS status = 0xBAD;
    ASSERT_TRUE(RunPeim(pei, cpu, &status, &before)) << ::testing::PrintToString(cpu.log);
    ASSERT_EQ(pei.creates, 1) << "reserve " << reserve;
    VARIABLE_MTRR_SETTINGS settings{};
    std::memcpy(&settings, reinterpret_cast<const EFI_HOB_GUID_TYPE *>(pei.created) + 1, sizeof settings);
    UINT32 valid = 0;
    for (UINT32 slot = 0; slot < VARIABLE_MTRR_SETTINGS_SLOTS; slot++) {
      valid += (settings.PhysMask[slot] & MTRR_PHYSMASK_VALID) != 0 ? 1 : 0;
    }
    EXPECT_EQ(valid, 8 - reserve) << "reserve " << reserve;
  }
  // Every range left free: nothing to plan in, nothing published.
  FakePei pei;
  pei.section = BoardSection(8, pages);
  VirtualCpu cpu;
  std::map<uint32_t, uint64_t> before;
  EFI_STATUS status = 0xBAD;
  ASSERT_TRUE(RunPeim(pei, cpu, &status, &before)) << ::testing::PrintToString(cpu.log);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(pei.creates, 0);
}

}  // namespace
