#pragma once
// The lines the firmware test application (harness/app) prints for make run
// and the flash boots, and mtrr-settings verify reads: "run: KEY FIELDS", one
// a line, KEY and its FIELDS as below. Freestanding: the application
// includes it too. The harness's scripts read them through harness/lib.sh's
// run_value.

namespace RunConsole {

constexpr char kPrefix[] = "run: ";

constexpr char kPhysicalAddressWidth[] = "physical-address-width";  // N (bits)
constexpr char kMtrrCap[] = "mtrrcap";                              // V (IA32_MTRRCAP)
constexpr char kDefType[] = "def-type";                             // V (IA32_MTRR_DEF_TYPE as found)
constexpr char kDefTypeForRun[] = "def-type-for-run";               // V (as set for the run)
constexpr char kPayload[] = "payload";                              // N (bytes of the settings payload)
constexpr char kStatus[] = "status";                                // NAME (what StartImage returned)
constexpr char kBefore[] = "before";                                // I BASE MASK, one per variable range
constexpr char kAfter[] = "after";                                  // I BASE MASK
constexpr char kProcessors[] = "processors";                        // N enabled M
constexpr char kApBefore[] = "ap-before";                           // P I BASE MASK, or P status NAME
constexpr char kAp[] = "ap";                                        // P I BASE MASK, or P status NAME
constexpr char kWarning[] = "warning:";                             // TEXT
constexpr char kSettingsHob[] = "settings HOB";                     // N bytes of payload at ADDRESS
constexpr char kNoSettingsHob[] = "no settings HOB in the firmware's HOB list";
constexpr char kDriverDispatched[] = "driver dispatched from flash:";  // N loaded images of its file
constexpr char kSecureBoot[] = "secure boot";                          // on|off
constexpr char kFinished[] = "finished";                               // always last

}  // namespace RunConsole
