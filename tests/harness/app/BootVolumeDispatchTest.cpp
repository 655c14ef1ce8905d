// The test application's files on its boot volume and its calls to the
// firmware's dispatcher, against a fake file system and fake DXE services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "harness/app/BootVolume.h"
#include "harness/app/Dispatch.h"
#include "tests/support/HobListBuilder.h"

namespace {

// Named objects, because GuidsEqual and addTable need a GUID they can refer to, which the
// initializer macros alone are not.
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kSimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID kDxeServicesGuid = DXE_SERVICES_TABLE_GUID;

using Bytes = std::vector<UINT8>;

// A volume of named files; every handle opened on it, and whether it is open.
struct FakeFile {
  EFI_FILE_PROTOCOL protocol;  // first: the handle is its address
  std::u16string name;         // empty for the root
  size_t position = 0;
  bool open = true;
};

// All state is static because the firmware interfaces are plain function pointers, which can't
// carry a test object. It therefore outlives each test, and the fixture's SetUp has to clear it.
struct FakeVolume {
  static inline std::map<std::u16string, Bytes> files;
  // A deque, because push_back leaves references to its elements valid. The code under test holds
  // pointers into these elements while more files are opened; a vector could move them.
  static inline std::deque<FakeFile> handles;
  static inline EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fileSystem{};
  static inline EFI_LOADED_IMAGE_PROTOCOL self{};

  static FakeFile &Handle(EFI_FILE_PROTOCOL *file) { return *reinterpret_cast<FakeFile *>(file); }
  static EFI_FILE_PROTOCOL *NewHandle(const std::u16string &name) {
    // Value-initialization leaves the protocol members not set below null, so the code under test
    // can use only these six file calls. Calling another one would jump through a null pointer.
    handles.push_back(FakeFile{});
    FakeFile &file = handles.back();
    file.name = name;
    file.protocol.Open = Open;
    file.protocol.Close = Close;
    file.protocol.Delete = Delete;
    file.protocol.Read = Read;
    file.protocol.Write = Write;
    file.protocol.Flush = Flush;
    return &file.protocol;
  }

  // The root gets a handle like any file, so it too must be closed before TearDown looks.
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **root) {
    *root = NewHandle(u"");
    return EFI_SUCCESS;
  }
  // The handle opened from is ignored and the path as a whole is the key, so reading and writing
  // must spell it alike. Opening an existing file keeps its contents, even with the create flag;
  // only a missing one starts empty.
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **handle, const CHAR16 *name, UINT64 mode,
                                UINT64) {
    const std::u16string path(reinterpret_cast<const char16_t *>(name));
    if (files.count(path) == 0) {
      if ((mode & EFI_FILE_MODE_CREATE) == 0) {
        return EFI_NOT_FOUND;
      }
      files[path] = {};
    }
    *handle = NewHandle(path);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *file) {
    Handle(file).open = false;
    return EFI_SUCCESS;
  }
  // Deleting also closes the handle, as the UEFI call does, so a caller must not close it again or
  // use it. Another handle still open on that name would make files.at throw on its next read or
  // write.
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *file) {
    files.erase(Handle(file).name);
    return Close(file);
  }
  // The size goes in as the buffer's capacity and comes out as the bytes copied. With 10 bytes
  // left and room for 200 it becomes 10; at the end of the file it becomes 0, still with success.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *file, UINTN *size, VOID *buffer) {
    FakeFile &handle = Handle(file);
    const Bytes &data = files.at(handle.name);
    *size = std::min<UINTN>(*size, data.size() - handle.position);
    std::memcpy(buffer, data.data() + handle.position, *size);
    handle.position += *size;
    return EFI_SUCCESS;
  }
  // Writing can lengthen a file but never shortens it. Ten bytes written at the start of a
  // 100-byte file leave 90 old bytes behind them, which is how the rewrite test notices a file
  // that was not emptied first.
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *file, UINTN *size, const VOID *buffer) {
    FakeFile &handle = Handle(file);
    Bytes &data = files.at(handle.name);
    data.resize(std::max(data.size(), handle.position + *size));
    std::memcpy(data.data() + handle.position, buffer, *size);
    handle.position += *size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

  // The handle is not looked at: the loaded image and the file system are found on whatever handle
  // is asked.
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, const EFI_GUID *protocol, VOID **interface) {
    if (GuidsEqual(protocol, &kLoadedImageGuid)) {
      *interface = &self;
    } else if (GuidsEqual(protocol, &kSimpleFileSystemGuid)) {
      *interface = &fileSystem;
    } else {
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  }
};

// DXE services whose calls are seen, and pages that stay allocated.
struct FakeDispatcher {
  // SetUp does not reset these two statuses, so a test whose result depends on them has to set
  // both in each case.
  static inline EFI_STATUS processStatus = EFI_SUCCESS;
  static inline EFI_STATUS dispatchStatus = EFI_SUCCESS;
  static inline Bytes processed;  // the volume ProcessFirmwareVolume was given
  static inline UINTN dispatchCalls = 0;
  static inline std::vector<void *> pages;

  // Page alignment is kept because code may rely on what the real call promises; aligned_alloc
  // also wants a size that is a multiple of the alignment, which whole pages give. The pages are
  // remembered here and freed in TearDown.
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, UINT32, UINTN count, EFI_PHYSICAL_ADDRESS *memory) {
    pages.push_back(std::aligned_alloc(EFI_PAGE_SIZE, count * EFI_PAGE_SIZE));
    *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(pages.back());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *volume, UINTN size, EFI_HANDLE *handle) {
    const auto *bytes = static_cast<const UINT8 *>(volume);
    // The bytes are copied, so a test can compare them after the caller's buffer is gone.
    processed.assign(bytes, bytes + size);
    *handle = processStatus == EFI_SUCCESS ? reinterpret_cast<EFI_HANDLE>(0x5000) : nullptr;
    return processStatus;
  }
  static EFI_STATUS EFIAPI Dispatch() {
    dispatchCalls++;
    return dispatchStatus;
  }
};

class BootVolumeAndDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    bootServices.HandleProtocol = FakeVolume::HandleProtocol;
    bootServices.AllocatePages = FakeDispatcher::AllocatePages;
    // The system table gets its boot services before it is handed to InitializeModuleGlobals.
    fixture.systemTable.BootServices = &bootServices;
    ASSERT_EQ(InitializeModuleGlobals(nullptr, &fixture.systemTable), EFI_SUCCESS);
    // The call above was given a null image handle, so one is set by hand. Its value doesn't
    // matter, as the fake HandleProtocol ignores it.
    mImageHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
    FakeVolume::files.clear();
    FakeVolume::handles.clear();
    FakeVolume::fileSystem.OpenVolume = FakeVolume::OpenVolume;
    FakeDispatcher::processed.clear();
    FakeDispatcher::dispatchCalls = 0;
    // The services are filled in but not listed in the system table. Each test adds them itself,
    // which lets one of them try a system without them.
    services.Hdr.Signature = DXE_SERVICES_SIGNATURE;
    services.ProcessFirmwareVolume = FakeDispatcher::ProcessFirmwareVolume;
    services.Dispatch = FakeDispatcher::Dispatch;
  }
  void TearDown() override {
    // Handles stay in the list after closing, so this covers every one opened during the test, the
    // root's included.
    for (const FakeFile &file : FakeVolume::handles) {
      EXPECT_FALSE(file.open) << "a handle left open on '" << std::string(file.name.begin(), file.name.end()) << "'";
    }
    for (void *page : FakeDispatcher::pages) {
      std::free(page);
    }
    FakeDispatcher::pages.clear();
  }

  EFI_BOOT_SERVICES bootServices{};
  SystemTableFixture fixture;
  DXE_SERVICES services{};
};

TEST_F(BootVolumeAndDispatch, AFileRewrittenHoldsExactlyTheNewBytes) {
  const std::u16string name = u"\\mtrr-results.txt";
  struct Case {
    const char *what;
    bool exists;
    Bytes old;
  };
  const Case cases[] = {
      {"a new file", false, {}},
      {"over a longer one", true, Bytes(100, 'x')},
      {"over a shorter one", true, Bytes(3, 'x')},
      {"over an empty one", true, {}},
  };
  const Bytes written = {'1', ' ', 'p', 'a', 's', 's', 'e', 'd', '\r', '\n'};
  // Each case starts from an empty volume, so nothing written by the one before is left under the
  // same name.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeVolume::files.clear();
    if (c.exists) {
      FakeVolume::files[name] = c.old;
    }
    ASSERT_EQ(WriteBootFile(reinterpret_cast<const CHAR16 *>(name.c_str()), written.data(), written.size()),
              EFI_SUCCESS);
    EXPECT_EQ(FakeVolume::files[name], written);
    // The buffer is larger than any file here, so leftover bytes would be read back too. The size
    // returned is what trims it to the file's real length.
    Bytes read(200);
    UINTN size = read.size();
    ASSERT_EQ(ReadBootFile(reinterpret_cast<const CHAR16 *>(name.c_str()), read.data(), &size), EFI_SUCCESS);
    read.resize(size);
    EXPECT_EQ(read, written);
  }
}

TEST_F(BootVolumeAndDispatch, DxeServicesAreTakenOnlyWithTheirSignature) {
  struct Case {
    const char *what;
    UINT64 signature;
    bool inTable;
    bool found;
  };
  const Case cases[] = {
      {"no DXE services table", DXE_SERVICES_SIGNATURE, false, false},
      {"the table with its signature", DXE_SERVICES_SIGNATURE, true, true},
      {"the table with another signature", 0x5453595320494249ULL, true, false},
      {"the table with its signature off by one bit", DXE_SERVICES_SIGNATURE ^ 1, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own system table, so services listed by an earlier case can't be found by
    // a later one.
    SystemTableFixture table;
    table.systemTable.BootServices = &bootServices;
    services.Hdr.Signature = c.signature;
    if (c.inTable) {
      ASSERT_TRUE(table.addTable(kDxeServicesGuid, &services));
    }
    // SetUp pointed the module's globals at the fixture's table; this second call moves them to
    // this case's table.
    ASSERT_EQ(InitializeModuleGlobals(nullptr, &table.systemTable), EFI_SUCCESS);
    EXPECT_EQ(LocateDxeServices(), c.found ? &services : nullptr);
    const UINT8 volume[16] = {1, 2, 3};
    VolumeDispatch result{};
    EXPECT_EQ(DispatchDriverVolume(volume, sizeof(volume), &result), c.found ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(FakeDispatcher::dispatchCalls, c.found ? 1U : 0U) << "the dispatcher called through the table";
    FakeDispatcher::dispatchCalls = 0;
  }
}

TEST_F(BootVolumeAndDispatch, ARefusedVolumeReportsProcessFirmwareVolumesStatus) {
  ASSERT_TRUE(fixture.addTable(kDxeServicesGuid, &services));
  struct Case {
    const char *what;
    EFI_STATUS process;
    EFI_STATUS dispatch;
    EFI_STATUS outcome;
  };
  // A ProcessFirmwareVolume error wins over whatever the dispatcher said; only when the volume was
  // taken does the dispatcher's status decide. The last case shows why: a success there belongs to
  // some other volume's driver.
  const Case cases[] = {
      {"taken and dispatched", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {"taken, no driver started", EFI_SUCCESS, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"refused, nothing to dispatch", EFI_VOLUME_CORRUPTED, EFI_NOT_FOUND, EFI_VOLUME_CORRUPTED},
      {"refused while another volume's driver was dispatched", EFI_VOLUME_CORRUPTED, EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
  };
  // A zero byte in the middle would expose a copy that treats the volume as a string.
  const Bytes volume = {0x5A, 0xA5, 0x00, 0xFF, 0x42};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDispatcher::processStatus = c.process;
    FakeDispatcher::dispatchStatus = c.dispatch;
    VolumeDispatch result{};
    // The call itself succeeds even when the volume is refused, since the services were there to
    // be called. The refusal is in the result, and Dispatch still runs after it: the third case
    // expects its EFI_NOT_FOUND.
    ASSERT_EQ(DispatchDriverVolume(volume.data(), volume.size(), &result), EFI_SUCCESS);
    EXPECT_EQ(FakeDispatcher::processed, volume) << "the volume handed over as read";
    EXPECT_EQ(result.ProcessStatus, c.process);
    EXPECT_EQ(result.DispatchStatus, c.dispatch);
    EXPECT_EQ(VolumeDispatchStatus(result), c.outcome);
  }
}

}  // namespace
