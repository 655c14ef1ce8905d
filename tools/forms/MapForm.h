// The map form: the memory type each region should have, START SIZE TYPE
// lines in the text form's words, read and resolved to the spans plan takes.
#ifndef TOOLS_FORMS_MAP_FORM_H_
#define TOOLS_FORMS_MAP_FORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/forms/TextForm.h"
#include "tools/record/Plan.h"

namespace mtrr {

struct MapText : TextSettings {
  std::vector<Region> regions;  // in line order: a later one wins where they overlap
  // A board's map's, for the publisher PEIM (make-ffs --board); plan reads
  // and leaves them: "reserve-ranges N", the variable ranges the PEIM's plan
  // leaves free for what the firmware adds after the driver, and
  // "holds-for-phys-bits W...", the widths (N or N-M) the map holds at.
  std::optional<unsigned> reserveRanges;
  std::vector<unsigned> holdsFor;  // ascending; empty: no such line
};

// Untrusted. Parses a map: the text form's comments, phys-bits,
// default-type, reserve-ranges and holds-for-phys-bits lines, and region
// lines with a 4K-aligned start and a size of whole 4K pages.
MapText ParseMap(std::string_view text, const std::string &file);

// Untrusted. The width and default type from the options and the file (they
// must agree, and one of them must be there), regions checked against the
// top of the address space, later lines painted over earlier ones.
RequestedMap ResolveMap(const MapText &map, std::optional<unsigned> physBits, std::optional<uint8_t> defaultType);

}  // namespace mtrr

#endif  // TOOLS_FORMS_MAP_FORM_H_
