// The archive a producer links alone (libpublisher.a for IA-32 and for the
// image's toolchain): the publisher with the planner and the HOB walk it
// calls, in one translation unit so that its one object needs nothing from
// outside. The host tests link the pieces as separate libraries instead.
#include "firmware/FirmwareTables.cpp"
#include "planner/ExactPlan.cpp"
#include "planner/FitPlan.cpp"
#include "planner/Painting.cpp"
#include "planner/ScratchLayout.cpp"
#include "planner/VariableMtrrPlanner.cpp"
#include "publisher/BoardMap.cpp"
#include "publisher/BootMemoryMap.cpp"
#include "publisher/VariableMtrrPublisher.cpp"
