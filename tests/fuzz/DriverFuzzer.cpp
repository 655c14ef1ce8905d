// Differential fuzzer of the driver and its HOB walks. Each input becomes a
// well-formed configuration table, up to two HOB lists and an IA32_MTRRCAP
// value; the entry point (on the recording fake processor), FindGuidHob and
// NextHobOfType are run over them and compared with a plain model of the rules
// that works on the fuzzer's own description of what it built, never on the
// memory the code under test reads. Any difference aborts.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrDriver.h"
#include "tests/fuzz/ByteReader.h"
#include "tests/fuzz/DriverFuzzInput.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"
#include "tests/support/host/FakeCpu.h"

// The fuzzer's own loops give no coverage signal worth having and would
// dominate the run time; coverage comes from the code under test.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace {

[[noreturn]] void Fail(const char *what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "driver fuzzer: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

void Check(bool ok, const char *what, long long a = 0, long long b = 0) {
  if (!ok) {
    Fail(what, a, b);
  }
}

EFI_GUID WithByte(const EFI_GUID &guid, int byte, UINT8 value) {
  EFI_GUID copy = guid;
  reinterpret_cast<UINT8 *>(&copy)[byte] = value;
  return copy;
}

using driver_fuzz::kNameCount;
using driver_fuzz::kSettingsName;

// The HOB names of the input form, all distinct, so that the model can
// compare names by index.
struct NameSet {
  EFI_GUID guids[kNameCount];
  NameSet() {
    guids[kSettingsName] = kSettingsGuid;
    for (int byte = 0; byte < 16; byte++) {
      guids[driver_fuzz::kNearMiss + byte] = WithByteFlipped(kSettingsGuid, byte, byte % 2 == 0 ? 0x01 : 0x80);
    }
    guids[driver_fuzz::kHobListName] = kHobListGuid;
    guids[18] = EFI_GUID{};
    guids[19] = WithByte(WithByte(kSettingsGuid, 0, 0x37), 15, 0xF9);
  }
};

// Configuration-table names: the HOB list GUID, near misses of it, others.
constexpr int kConfigNameCount = 6;

struct ConfigNameSet {
  EFI_GUID guids[kConfigNameCount];
  ConfigNameSet() {
    guids[0] = kHobListGuid;
    guids[1] = WithByte(kHobListGuid, 0, 0x4D);
    guids[2] = WithByte(kHobListGuid, 15, 0x4C);
    guids[3] = WithByte(kHobListGuid, 7, 0x10);
    guids[4] = kSettingsGuid;
    guids[5] = EFI_GUID{};
  }
};

const NameSet &Names() {
  static const NameSet names;
  return names;
}

const ConfigNameSet &ConfigNames() {
  static const ConfigNameSet names;
  return names;
}

// Types a non-GUID HOB may have: the PI types, unused, and values no PI type
// has (0x0008, 0x000D, 0x0000).
constexpr UINT16 kOtherTypes[] = {EFI_HOB_TYPE_HANDOFF,
                                  EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                  EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                  EFI_HOB_TYPE_FV,
                                  EFI_HOB_TYPE_CPU,
                                  EFI_HOB_TYPE_MEMORY_POOL,
                                  0x0008,
                                  EFI_HOB_TYPE_FV2,
                                  EFI_HOB_TYPE_LOAD_PEIM_UNUSED,
                                  EFI_HOB_TYPE_UEFI_CAPSULE,
                                  EFI_HOB_TYPE_FV3,
                                  0x000D,
                                  EFI_HOB_TYPE_UNUSED,
                                  0x0000};

UINT16 OtherType(UINT8 byte) {
  constexpr size_t kCount = sizeof kOtherTypes / sizeof kOtherTypes[0];
  return byte < kCount ? kOtherTypes[byte] : static_cast<UINT16>(0x0100 + byte);
}

// What the fuzzer put in a HOB list, in list order. The end-of-list HOB is
// one entry; HOBs after it lie in the buffer but are not part of the list.
struct ModelHob {
  UINT16 type = 0;
  UINT16 length = 0;
  int name = -1;                // GUID HOBs only
  size_t payloadSize = 0;       // GUID HOBs only
  std::vector<uint8_t> filled;  // the payload's first bytes; the rest is zero
  size_t offset = 0;
};

struct ModelList {
  std::vector<ModelHob> hobs;
  size_t endIndex = 0;  // the end-of-list HOB
  UINT8 *storage = nullptr;
  const UINT8 *base() const { return storage; }
  const EFI_HOB_GENERIC_HEADER *at(size_t index) const {
    return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(base() + hobs[index].offset);
  }
};

// The first list can hold a HOB of the largest length; the second one, there
// to tell which HOB list entry the driver takes, is kept small.
struct ListBounds {
  size_t hobs;
  size_t bytes;
  UINT64 *buffer;  // bytes long, reused by every run
};
alignas(8) UINT64 gFirstBuffer[72 * 1024 / 8];
alignas(8) UINT64 gSecondBuffer[4 * 1024 / 8];
const ListBounds kFirstList = {48, sizeof gFirstBuffer, gFirstBuffer};
const ListBounds kSecondList = {16, sizeof gSecondBuffer, gSecondBuffer};
constexpr UINT16 kMaxHobLength = 0xFFF8;

// Every byte the driver may read: the header word and all base and mask slots.
constexpr size_t kFilledBytes = sizeof(VARIABLE_MTRR_SETTINGS);

// Distinct, seed-determined slot values.
NO_COVERAGE void FillPayload(std::vector<uint8_t> &payload, uint64_t seed) {
  for (size_t offset = 0; offset < payload.size(); offset += 8) {
    uint64_t x = seed + offset;
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::memcpy(&payload[offset], &x, 8);
  }
}

// One HOB list of the input form (DriverFuzzInput.h).
ModelList ReadList(ByteReader &in, ListBounds bounds) {
  ModelList list;
  list.hobs.reserve(bounds.hobs + 1);
  const size_t count = in.u8() % (bounds.hobs + 1);
  size_t bytes = 0;
  bool ended = false;
  auto add = [&](ModelHob hob) {
    const bool isEnd = hob.type == EFI_HOB_TYPE_END_OF_HOB_LIST;
    if (!isEnd && bytes + hob.length + (ended ? 0 : sizeof(EFI_HOB_GENERIC_HEADER)) > bounds.bytes) {
      return;  // too large: the end HOB must still fit
    }
    hob.offset = bytes;
    bytes += hob.length;
    list.hobs.push_back(std::move(hob));
  };
  for (size_t i = 0; i < count && !in.empty(); i++) {
    const UINT8 op = in.u8();
    const bool wide = (op & driver_fuzz::kWide) != 0;
    ModelHob hob;
    switch (op & driver_fuzz::kKindMask) {
      case driver_fuzz::kGuid: {
        hob.type = EFI_HOB_TYPE_GUID_EXTENSION;
        hob.name = in.u8() % kNameCount;
        const unsigned maxSlots = (kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) / 8;
        const unsigned slots = wide ? in.u16() % (maxSlots + 1) : in.u8();
        hob.length = static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + 8 * slots);
        hob.payloadSize = 8 * slots;
        hob.filled.resize(hob.payloadSize < kFilledBytes ? hob.payloadSize : kFilledBytes);
        FillPayload(hob.filled, in.u64());
        break;
      }
      case driver_fuzz::kEnd:
        if (!ended) {
          ended = true;
          list.endIndex = list.hobs.size();
          hob.type = EFI_HOB_TYPE_END_OF_HOB_LIST;
          hob.length = sizeof(EFI_HOB_GENERIC_HEADER);
          break;
        }
        [[fallthrough]];
      default: {
        hob.type = OtherType(in.u8());
        const unsigned units = wide ? in.u16() % (kMaxHobLength / 8) : in.u8();
        hob.length = static_cast<UINT16>(8 * (1 + units));
        break;
      }
    }
    add(std::move(hob));
  }
  if (!ended) {
    list.endIndex = list.hobs.size();
    ModelHob end;
    end.type = EFI_HOB_TYPE_END_OF_HOB_LIST;
    end.length = sizeof(EFI_HOB_GENERIC_HEADER);
    end.offset = bytes;
    bytes += end.length;
    list.hobs.push_back(end);
  }

  // Whatever lies past the last HOB is poisoned, so that reading it is caught.
  ASAN_UNPOISON_MEMORY_REGION(bounds.buffer, bounds.bytes);
  list.storage = reinterpret_cast<UINT8 *>(bounds.buffer);
  HobListBuilder builder(bounds.buffer, bytes);
  for (const ModelHob &hob : list.hobs) {
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION) {
      builder.addGuidHob(Names().guids[hob.name], nullptr, static_cast<UINT16>(hob.payloadSize));
      if (!hob.filled.empty()) {
        std::memcpy(list.storage + hob.offset + 24, hob.filled.data(), hob.filled.size());
      }
    } else {
      builder.addHob(hob.type, hob.length);
    }
  }
  Check(!builder.overflowed() && builder.size() == bytes, "HOB list does not fill its buffer exactly");
  ASAN_POISON_MEMORY_REGION(list.storage + bytes, bounds.bytes - bytes);
  return list;
}

uint64_t PayloadWord(const ModelHob &hob, size_t offset) {
  uint64_t value = 0;
  if (offset + 8 <= hob.filled.size()) {
    std::memcpy(&value, &hob.filled[offset], 8);
  }
  return value;
}

// NextHobOfType as the rules state it, over indices.
NO_COVERAGE size_t ModelNextHobOfType(const ModelList &list, UINT16 type, size_t start) {
  for (size_t k = start; list.hobs[k].type != EFI_HOB_TYPE_END_OF_HOB_LIST; k++) {
    if (list.hobs[k].type == type) {
      return k;
    }
  }
  return start;
}

struct ModelFindResult {
  bool found = false;
  size_t cursor = 0;  // index of the HOB the cursor points at afterwards
  size_t match = 0;
};

// FindGuidHob's literal algorithm: a fresh type scan from every position the
// cursor moves to.
ModelFindResult ModelFindGuidHob(const ModelList &list, size_t cursor, int name) {
  for (;;) {
    if (list.hobs[cursor].type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return {false, cursor, 0};
    }
    const size_t candidate = ModelNextHobOfType(list, EFI_HOB_TYPE_GUID_EXTENSION, cursor);
    const ModelHob &hob = list.hobs[candidate];
    cursor = candidate + 1;  // HOBs are contiguous: past the candidate is the next one
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION && hob.name == name) {
      return {true, cursor, candidate};
    }
  }
}

NO_COVERAGE void CheckNextHobOfType(const ModelList &list, const UINT16 (&types)[3]) {
  Check(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, nullptr) == nullptr, "NextHobOfType(null) is not null");
  for (size_t start = 0; start <= list.endIndex; start++) {
    for (UINT16 type : types) {
      const EFI_HOB_GENERIC_HEADER *got = NextHobOfType(type, list.at(start));
      const size_t expected = ModelNextHobOfType(list, type, start);
      Check(got == list.at(expected), "NextHobOfType returned another HOB", static_cast<long long>(start), type);
    }
  }
}

constexpr UINTN kSizeSentinel = 0x5A5A5A5A5A5A5A5AULL;
const VOID *const kDataSentinel = reinterpret_cast<const VOID *>(0x7E57DA7A);

// Calls FindGuidHob from one cursor until it reports EFI_NOT_FOUND, and once
// more after that; before each call, a call without Data must be refused.
void CheckFindGuidHob(const ModelList &list, int name, UINT8 sizeMask) {
  const EFI_GUID guid = Names().guids[name];
  const EFI_HOB_GENERIC_HEADER *cursor = list.at(0);
  size_t modelCursor = 0;
  for (unsigned call = 0;; call++) {
    Check(call <= list.hobs.size() + 1, "FindGuidHob keeps finding HOBs", call);
    const bool wantSize = (sizeMask >> (call % 8) & 1) == 0;

    UINTN size = kSizeSentinel;
    const EFI_HOB_GENERIC_HEADER *const before = cursor;
    Check(FindGuidHob(&cursor, &guid, nullptr, &size) == EFI_INVALID_PARAMETER, "null Data not refused");
    Check(cursor == before && size == kSizeSentinel, "null Data moved the cursor or wrote DataSize");

    const VOID *data = kDataSentinel;
    const EFI_STATUS status = FindGuidHob(&cursor, &guid, &data, wantSize ? &size : nullptr);
    const ModelFindResult expected = ModelFindGuidHob(list, modelCursor, name);
    Check(status == (expected.found ? EFI_SUCCESS : EFI_NOT_FOUND), "FindGuidHob status", call,
          static_cast<long long>(status));
    Check(cursor == list.at(expected.cursor), "FindGuidHob cursor", call, static_cast<long long>(expected.cursor));
    if (expected.found) {
      const ModelHob &hob = list.hobs[expected.match];
      Check(data == list.base() + hob.offset + 24, "FindGuidHob Data", call);
      Check(size == (wantSize ? hob.payloadSize : kSizeSentinel), "FindGuidHob DataSize", call);
    } else {
      Check(data == kDataSentinel && size == kSizeSentinel, "FindGuidHob wrote out-parameters on EFI_NOT_FOUND");
      if (modelCursor == expected.cursor) {
        return;  // a repeated call on the end HOB stays there
      }
    }
    modelCursor = expected.cursor;
  }
}

// The processor events the entry point must cause, from the rules alone.
CpuEventLog ModelEntryLog(const ModelList *list, uint64_t mtrrcap) {
  CpuEventLog log;
  if (list == nullptr) {
    return log;
  }
  const ModelHob *settings = nullptr;
  for (size_t k = 0; k < list->endIndex && settings == nullptr; k++) {
    if (list->hobs[k].type == EFI_HOB_TYPE_GUID_EXTENSION && list->hobs[k].name == kSettingsName) {
      settings = &list->hobs[k];
    }
  }
  if (settings == nullptr) {
    return log;
  }
  const size_t payload = settings->payloadSize;
  const size_t maskSlots = payload >= 168 ? (payload - 168) / 8 : 0;
  size_t ranges = mtrrcap & 0xFF;
  ranges = ranges < 20 ? ranges : 20;
  ranges = ranges < maskSlots ? ranges : maskSlots;
  log.push_back({CpuOp::Wbinvd});
  log.push_back({CpuOp::Rdmsr, 0xFE, mtrrcap});
  for (size_t i = 0; i < ranges; i++) {
    const auto base = static_cast<uint32_t>(0x200 + 2 * i);
    log.push_back({CpuOp::Wrmsr, base + 1, 0});
    log.push_back({CpuOp::Wrmsr, base, 0});
    log.push_back({CpuOp::Wrmsr, base, PayloadWord(*settings, 8 + 8 * i)});
    log.push_back({CpuOp::Wrmsr, base + 1, PayloadWord(*settings, 168 + 8 * i)});
  }
  return log;
}

void CheckEntryPoint(ByteReader &in, const ModelList (&lists)[2], uint64_t mtrrcap) {
  SystemTableFixture fixture;
  fixture.systemTable.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(0xB007);
  fixture.systemTable.RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(0x4E4E);
  static UINT64 otherTable[4];
  const ModelList *chosen = nullptr;
  const size_t entries = in.u8() % (SystemTableFixture::kMaxEntries + 1);
  for (size_t i = 0; i < entries; i++) {
    const UINT8 kind = in.u8();
    if (kind == driver_fuzz::kFirstList || kind == driver_fuzz::kSecondList) {
      const ModelList &list = lists[kind == driver_fuzz::kFirstList ? 0 : 1];
      Check(fixture.addHobList(list.at(0)), "configuration table full");
      chosen = chosen == nullptr ? &list : chosen;
    } else {
      const int name = 1 + (kind - driver_fuzz::kOtherTable) % (kConfigNameCount - 1);
      Check(fixture.addTable(ConfigNames().guids[name], otherTable), "configuration table full");
    }
  }

  ResetFakeCpu();
  TheFakeCpu().msrs[MSR_IA32_MTRRCAP] = mtrrcap;
  const EFI_STATUS status = VariableMtrrDriverEntryPoint(reinterpret_cast<EFI_HANDLE>(0x1A6E), &fixture.systemTable);
  Check(status == EFI_SUCCESS, "entry point did not return EFI_SUCCESS", static_cast<long long>(status));
  Check(mSystemTable == &fixture.systemTable && mBootServices == fixture.systemTable.BootServices &&
            mRuntimeServices == fixture.systemTable.RuntimeServices,
        "module globals not recorded");

  const CpuEventLog &log = TheFakeCpu().log;
  for (const CpuEvent &event : log) {
    Check(event.op != CpuOp::Wrmsr || (event.index >= 0x200 && event.index <= 0x227),
          "MSR write outside the variable ranges", event.index);
  }
  const CpuEventLog expected = ModelEntryLog(chosen, mtrrcap);
  if (log != expected) {
    std::cerr << "entry point events:\n";
    for (const CpuEvent &event : log) {
      std::cerr << "  " << event << "\n";
    }
    std::cerr << "expected:\n";
    for (const CpuEvent &event : expected) {
      std::cerr << "  " << event << "\n";
    }
    Fail("entry point events differ from the model");
  }
  mSystemTable = nullptr;
  mBootServices = nullptr;
  mRuntimeServices = nullptr;
}

}  // namespace

// Input: see DriverFuzzInput.h.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  const uint64_t mtrrcap = in.u64();
  const int searched = in.u8() % kNameCount;
  const UINT16 types[3] = {EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST, OtherType(in.u8())};
  const UINT8 sizeMask = in.u8();
  const ModelList lists[2] = {ReadList(in, kFirstList), ReadList(in, kSecondList)};

  for (const ModelList &list : lists) {
    CheckNextHobOfType(list, types);
    CheckFindGuidHob(list, searched, sizeMask);
    if (searched != kSettingsName) {
      CheckFindGuidHob(list, kSettingsName, sizeMask);
    }
  }
  CheckEntryPoint(in, lists, mtrrcap);
  return 0;
}
