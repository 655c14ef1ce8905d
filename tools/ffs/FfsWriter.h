// The driver as PI 1.8, vol. 3 packages it for a firmware dispatcher:
// one FFS file of type EFI_FV_FILETYPE_DRIVER (a TRUE dependency expression,
// the PE32 image, the user-interface name) and a firmware volume holding it.
// Every byte follows from the inputs, so the same image gives the same files.
#ifndef TOOLS_FFS_FFS_WRITER_H_
#define TOOLS_FFS_FFS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FfsFile.h"
#include "firmware/FfsSection.h"
#include "firmware/FirmwareVolume.h"

namespace fv {

// The volume's block size; the volume is a whole number of blocks.
constexpr uint32_t kBlockSize = 4096;

// The attributes of a readable, memory-mapped volume with erase polarity 1
// and 8-byte alignment.
constexpr EFI_FVB_ATTRIBUTES_2 kVolumeAttributes = EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP |
                                                   EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                                                   EFI_FVB2_ERASE_POLARITY | (3u << EFI_FVB2_ALIGNMENT_SHIFT);

// The header and the terminating block map entry.
constexpr size_t kVolumeHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);

// The FFS file: DXE_DEPEX (TRUE, END), PE32 (pe32's bytes), USER_INTERFACE
// (uiName, ASCII). std::invalid_argument when a section or the file would
// not fit a 24-bit size, or uiName is not printable ASCII.
std::vector<uint8_t> DriverFile(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName);

// One section: its common header (Size counting the header) and body.
// std::invalid_argument when it is more than the 24-bit size holds.
std::vector<uint8_t> Section(EFI_SECTION_TYPE type, const std::vector<uint8_t> &body);

// The driver's FFS file as DriverFile writes it, but with the dependency
// expression PUSH afterProtocol, END: the DXE dispatcher starts it once that
// protocol is installed. std::invalid_argument as DriverFile.
std::vector<uint8_t> DriverFileAfter(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName,
                                     const EFI_GUID &afterProtocol);

// A PEIM's FFS file, of type EFI_FV_FILETYPE_PEIM: PEI_DEPEX (PUSH afterPpi,
// END: dispatched once that PPI is installed), RAW (raw's bytes, then zeros
// up to where the image's bytes start kPeimImageAlignment-aligned in the
// file, so that a volume can hold it where it runs in place), PE32 (pe32's
// bytes), USER_INTERFACE (uiName). std::invalid_argument as DriverFile.
constexpr size_t kPeimImageAlignment = 64;  // the section alignment of the firmware's own PEIMs
std::vector<uint8_t> PeimFile(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName,
                              const EFI_GUID &afterPpi, const std::vector<uint8_t> &raw);

// A volume of the EFI_FIRMWARE_FILE_SYSTEM2_GUID file system holding file
// (an FFS file as DriverFile writes it) right after its header, the rest 0xFF.
std::vector<uint8_t> FirmwareVolume(const std::vector<uint8_t> &file);

// The sums the checksums make zero.
uint8_t Sum8(const uint8_t *bytes, size_t size);
uint16_t Sum16(const uint8_t *bytes, size_t size);  // little-endian words; size even

// A 24-bit little-endian size field, read and written; size at most
// FFS_MAX_SIZE_24 (the caller says what is too large).
uint32_t Size24(const uint8_t (&size)[3]);
void SetSize24(uint8_t *field, size_t size);

// The rules of a file in a volume (PI 1.8, vol. 3, 3.2.3). The State byte of
// a file written in full, stored inverted under erase polarity 1.
uint8_t WrittenState(bool erasedOnes);
// Whether the header's checksum holds: its headerSize bytes sum to zero
// with State and IntegrityCheck.Checksum.File taken as zero.
bool HeaderChecksumHolds(const uint8_t *file, size_t headerSize);
// Both checksums of the file at file[0, size) whose header (headerSize
// bytes) and data are in place: the data's only with FFS_ATTRIB_CHECKSUM,
// FFS_FIXED_CHECKSUM otherwise. State is kept.
void SealFile(uint8_t *file, size_t headerSize, size_t size);

}  // namespace fv

#endif  // TOOLS_FFS_FFS_WRITER_H_
